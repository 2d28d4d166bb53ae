#pragma once

// The ODBC headers, after what they need on this system first
// (system_posix/ or system_windows/, chosen by database/CMakeLists.txt).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc_prelude.hpp"
