#pragma once

// Removal inside the service's own folders (the daily logs, the dump day
// folders) that never leaves them: a symbolic link, a junction or another
// reparse point met on the way is never followed and is left as it is.

#include <filesystem>
#include <string>
#include <vector>

namespace tav {

// True when the entry itself, not what it may point to, is a link, a junction
// or another reparse point. False too when it does not exist.
bool EhLigacao(const std::filesystem::path& caminho);

// Removes base/partes[0]/.../partes[n-1] (a file, or a folder with all it
// holds). The base is taken as given (the operator may point it anywhere);
// none of the parts below it is followed when it is a link. A link inside the
// folder stays, and with it the folders that hold it. True when the entry is
// gone.
bool RemoveSemSeguir(const std::filesystem::path& base, const std::vector<std::string>& partes);

}  // namespace tav
