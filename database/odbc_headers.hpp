#pragma once

// The ODBC headers, after what they need on this system first.

// Found in system_posix/ or system_windows/, as database/CMakeLists.txt chose.
#include "odbc_prelude.hpp"
// Only then the headers themselves.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
