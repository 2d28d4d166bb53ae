/*
 * Flushes a stream and its file to the disk with _commit, and replaces a file with MoveFileExW,
 * raising Error with the system's text.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/durable_file.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/windows_text.hpp"

namespace tav {

void SincronizaArquivo(std::FILE* arquivo) {
    errno = 0;
    // Either failure raises the same Error; an errno left at 0 becomes EIO.
    if (std::fflush(arquivo) != 0 || ::_commit(::_fileno(arquivo)) != 0)
        throw Error(FromSystemText(std::strerror(errno == 0 ? EIO : errno)));
}

// The system has no lighter flush than the whole file's.
void SincronizaDados(std::FILE* arquivo) {
    SincronizaArquivo(arquivo);
}

void SubstituiArquivo(const std::filesystem::path& novo, const std::filesystem::path& destino) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on the disk, so no
    // separate folder flush follows.
    if (!::MoveFileExW(novo.c_str(), destino.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw Error(TextoErroWindows(::GetLastError()));
    }
}

}  // namespace tav
