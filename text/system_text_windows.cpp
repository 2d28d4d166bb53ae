#include <cstdio>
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
    const std::u16string wide = Cp1252ToUtf16(cp1252);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::FILE* AbreArquivo(std::string_view caminho, const char* modo) {
    const std::wstring wmodo(modo, modo + std::char_traits<char>::length(modo));
    return _wfopen(ToSystemPath(caminho).c_str(), wmodo.c_str());
}

}  // namespace tav
