#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

std::string TextoDoErro(DWORD codigo) {
    wchar_t* texto = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    std::u16string w(texto, texto + n);
    if (texto) LocalFree(texto);
    while (!w.empty() && (w.back() == u'\r' || w.back() == u'\n' || w.back() == u' ')) w.pop_back();
    return Utf16ToCp1252(w);
}

}  // namespace

std::string ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw Error(TextoDoErro(GetLastError()));
        if (n < buf.size()) return Utf16ToCp1252(std::u16string(buf.begin(), buf.begin() + n));
        buf.resize(buf.size() * 2);  // cut to the buffer: try again with more room
    }
}

char PathSeparator() {
    return '\\';
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace tav
