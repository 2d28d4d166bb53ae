/*
 * On Linux the driver is always FreeTDS, by name.
 */
#include "database/odbc.hpp"

namespace tav {

std::string DriverOdbcPadrao() {
    return "FreeTDS";
}

}  // namespace tav
