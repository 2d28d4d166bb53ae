#pragma once

// What the ODBC headers need before them here: nothing, unixODBC's stand
// alone. odbc_headers.hpp finds this file or the Windows one by the include
// folder database/CMakeLists.txt gives for the build's system.
