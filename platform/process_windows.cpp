#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/windows_text.hpp"

namespace tav {

std::string MotivoNaoGravavel(const std::string&) {
    return {};
}

std::string ContaDaPastaSeRoot(const std::string&) {
    return {};
}

std::string CaminhoExecutavel() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw Error(TextoErroWindows(GetLastError()));
        if (n < buf.size()) return Utf16ToCp1252(std::u16string(buf.begin(), buf.begin() + n));
        buf.resize(buf.size() * 2);  // cut to the buffer: try again with more room
    }
}

char SeparadorPastas() {
    return '\\';
}

bool EhSeparadorPastas(char c) {
    return c == '\\' || c == '/';
}

bool LegivelPorTodos(const std::string&) {
    return false;
}

DonoTrava ConsultaTrava(const std::string& nome, const std::string&) {
    // The mutex lives while its holder does; access denied means it is
    // another account's (the service's), and so there too.
    DonoTrava dono;
    for (const wchar_t* espaco : {L"Global\\", L"Local\\"}) {
        const std::wstring completo = espaco + TextoLargo(nome) + L".instance";
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, completo.c_str());
        if (mutex) {
            CloseHandle(mutex);
            dono.Ativo = true;
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            dono.Ativo = true;
        }
        if (dono.Ativo) break;
    }
    return dono;
}

void RestringeArquivosNovos() {}

}  // namespace tav
