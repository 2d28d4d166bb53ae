#pragma once

// What the ODBC headers need before them on Windows: the system's own types
// (HWND, WCHAR, DWORD), which they use without including.

#include <windows.h>
