#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/codepage.hpp"

namespace tav {

std::string ToSystemText(std::string_view cp1252) {
    return Cp1252ToUtf8(cp1252);
}

std::string FromSystemText(std::string_view system) {
    if (auto text = Utf8ToCp1252(system)) return *std::move(text);
    return std::string(system);  // not UTF-8: take the bytes as Windows-1252
}

bool IsValidSystemText(std::string_view system) {
    return IsValidUtf8(system);
}

std::filesystem::path ToSystemPath(std::string_view cp1252) {
    return std::filesystem::path(ToSystemText(cp1252));
}

std::FILE* AbreArquivo(std::string_view caminho, const char* modo) {
    return std::fopen(ToSystemText(caminho).c_str(), modo);
}

std::FILE* AbreArquivoProprio(std::string_view caminho, const char* modo) {
    const bool acrescenta = std::strchr(modo, 'a') != nullptr;
    // Owner only, as every file the service makes; a link in the file's
    // place is refused (ELOOP), never written through.
    const int fd =
        open(ToSystemText(caminho).c_str(),
             O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (acrescenta ? O_APPEND : O_TRUNC),
             S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, acrescenta ? "ab" : "wb");
    if (!f) {
        const int codigo = errno;
        close(fd);
        errno = codigo;
    }
    return f;
}

bool RecuaArquivo(std::FILE* arquivo, long long tamanho) {
    return ftruncate(fileno(arquivo), static_cast<off_t>(tamanho)) == 0;
}

}  // namespace tav
