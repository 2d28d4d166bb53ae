#pragma once

// The ODBC headers; on Windows they need the system's types first.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
