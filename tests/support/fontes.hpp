#pragma once

// Where the repository's own files are, for tests that read them (the sample
// configuration, the site database simulator): the source folder the build
// was configured from, so that a build folder anywhere finds them.

#include <filesystem>

namespace tav::teste {

// The repository's top folder, as CMake's configure step gave it.
std::filesystem::path RaizFontes();

}  // namespace tav::teste
