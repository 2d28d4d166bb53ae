#pragma once

// Windows only: the system's error texts and wide strings for the API, from
// and to the internal Windows-1252 texts.

#include <windows.h>

#include <string>
#include <string_view>

#include "text/codepage.hpp"

namespace tav {

inline std::wstring TextoLargo(std::string_view cp1252) {
    const std::u16string texto = Cp1252ToUtf16(cp1252);
    return std::wstring(texto.begin(), texto.end());
}

inline std::string TextoInterno(std::wstring_view largo) {
    return Utf16ToCp1252(
        std::u16string_view(reinterpret_cast<const char16_t*>(largo.data()), largo.size()));
}

// The system's text for an error code, without the closing line break; from
// the given module's messages (WinHTTP's) first when there is one. Falls back
// to "Error <code>" when neither has a text.
inline std::string TextoErroWindows(DWORD codigo, HMODULE modulo = nullptr) {
    const auto formata = [codigo](DWORD origem, HMODULE de) {
        wchar_t* texto = nullptr;
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | origem | FORMAT_MESSAGE_IGNORE_INSERTS,
                           de, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
        std::wstring largo(texto ? texto : L"", texto ? n : 0);
        if (texto) LocalFree(texto);
        while (!largo.empty() &&
               (largo.back() == L'\r' || largo.back() == L'\n' || largo.back() == L' ')) {
            largo.pop_back();
        }
        return largo;
    };
    std::wstring largo;
    if (modulo) largo = formata(FORMAT_MESSAGE_FROM_HMODULE, modulo);
    if (largo.empty()) largo = formata(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
    if (largo.empty()) return "Error " + std::to_string(codigo);
    return TextoInterno(largo);
}

}  // namespace tav
