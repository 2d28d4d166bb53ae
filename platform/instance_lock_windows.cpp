#include <windows.h>

#include <string>

#include "platform/instance_lock.hpp"
#include "text/windows_text.hpp"

namespace tav {

namespace {

HANDLE CriaMutex(const std::wstring& nome) {
    return CreateMutexW(nullptr, FALSE, nome.c_str());
}

}  // namespace

TravaInstancia::TravaInstancia(const std::string& nome, const std::string&) {
    // Global: the service (session 0) and a console run in a user's session
    // see the same object. Without the right to create global objects, the
    // session's own namespace still keeps two console runs apart.
    const std::wstring global = L"Global\\" + TextoLargo(nome) + L".instance";
    HANDLE mutex = CriaMutex(global);
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED) {
        // Either the object is another account's (the service's): then it is
        // held, or was until a moment ago; or this account may not make
        // global objects at all.
        mutex = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str());
        if (!mutex && GetLastError() == ERROR_FILE_NOT_FOUND) {
            mutex = CriaMutex(L"Local\\" + TextoLargo(nome) + L".instance");
        } else if (!mutex) {
            throw InstanciaEmExecucao("another instance of " + nome + " is running");
        }
    }
    if (!mutex) {
        throw Error("the instance lock of " + nome +
                    " cannot be made: " + TextoErroWindows(GetLastError()));
    }
    const DWORD espera = WaitForSingleObject(mutex, 0);
    if (espera != WAIT_OBJECT_0 && espera != WAIT_ABANDONED) {
        CloseHandle(mutex);
        throw InstanciaEmExecucao("another instance of " + nome + " is running");
    }
    alca_ = mutex;
}

TravaInstancia::~TravaInstancia() {
    if (alca_) {
        ReleaseMutex(static_cast<HANDLE>(alca_));
        CloseHandle(static_cast<HANDLE>(alca_));
    }
}

}  // namespace tav
