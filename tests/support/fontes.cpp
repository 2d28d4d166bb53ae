#include "tests/support/fontes.hpp"

namespace tav::teste {

// Set by tests/CMakeLists.txt; __FILE__ would not do, it is relative under a
// compiler cache with a base directory.
std::filesystem::path RaizFontes() {
    return TAV_SOURCE_DIR;
}

}  // namespace tav::teste
