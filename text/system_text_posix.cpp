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

}  // namespace tav
