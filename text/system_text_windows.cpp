/*
 * Windows side of the system-text layer: internal Windows-1252 text goes unchanged to the narrow C
 * runtime, paths go through UTF-16 to the wide calls, and a file the service makes is opened only
 * once a reparse point in its place has been refused.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/codepage.hpp"

namespace tav {

std::string ToSystemText(std::string_view cp1252) {
    return std::string(cp1252);
}
std::string FromSystemText(std::string_view system) {
    return std::string(system);
}

bool IsValidSystemText(std::string_view) {
    return true;
}

std::filesystem::path ToSystemPath(std::string_view cp1252) {
    // Widened through UTF-16 so that any Windows-1252 character in a path survives, whatever the
    // process's ANSI code page.
    const std::u16string wide = Cp1252ToUtf16(cp1252);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::FILE* AbreArquivo(std::string_view caminho, const char* modo) {
    const std::wstring wmodo(modo, modo + std::char_traits<char>::length(modo));
    return _wfopen(ToSystemPath(caminho).c_str(), wmodo.c_str());
}

std::FILE* AbreArquivoProprio(std::string_view caminho, const char* modo) {
    // A link (a reparse point) in the file's place is refused, never
    // written through.
    const std::filesystem::path nome = ToSystemPath(caminho);
    const DWORD atributos = GetFileAttributesW(nome.c_str());
    // A path whose attributes cannot be read, such as one not yet created, goes on to _wfopen,
    // which creates it or reports the failure.
    if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = EACCES;
        return nullptr;
    }
    const bool acrescenta = std::strchr(modo, 'a') != nullptr;
    return _wfopen(nome.c_str(), acrescenta ? L"ab" : L"wb");
}

bool RecuaArquivo(std::FILE* arquivo, long long tamanho) {
    return _chsize_s(_fileno(arquivo), tamanho) == 0;
}

}  // namespace tav
