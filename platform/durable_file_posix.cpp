/*
 * Flushes files to the disk and replaces files by rename, turning each failing errno into an Error
 * that carries the system's text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/durable_file.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

[[noreturn]] void ErroDoSistema(int codigo) {
    // An errno of 0 after a failed call becomes EIO, so the message is never the text for success.
    throw Error(FromSystemText(std::strerror(codigo == 0 ? EIO : codigo)));
}

}  // namespace

void SincronizaArquivo(std::FILE* arquivo) {
    errno = 0;
    if (std::fflush(arquivo) != 0) ErroDoSistema(errno);
    if (::fsync(::fileno(arquivo)) != 0) ErroDoSistema(errno);
}

void SincronizaDados(std::FILE* arquivo) {
    errno = 0;
    if (std::fflush(arquivo) != 0) ErroDoSistema(errno);
    if (::fdatasync(::fileno(arquivo)) != 0) ErroDoSistema(errno);
}

void SubstituiArquivo(const std::filesystem::path& novo, const std::filesystem::path& destino) {
    if (::rename(novo.c_str(), destino.c_str()) != 0) ErroDoSistema(errno);
    // The new name itself lives in the folder.
    std::filesystem::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = ".";
    // A rename changes only the folder's entries, so the folder itself is flushed for the new name
    // to survive a crash.
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ErroDoSistema(errno);
    const int resultado = ::fsync(fd);
    // errno is saved before close, which could overwrite it.
    const int codigo = errno;
    ::close(fd);
    if (resultado != 0) ErroDoSistema(codigo);
}

}  // namespace tav
