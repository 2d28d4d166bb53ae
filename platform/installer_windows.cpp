#include <windows.h>

#include <string>

#include "platform/installer.hpp"
#include "text/error.hpp"
#include "text/windows_text.hpp"

namespace tav {
namespace {

class HandleScm {
  public:
    explicit HandleScm(SC_HANDLE h) : h_(h) {}
    ~HandleScm() {
        if (h_) CloseServiceHandle(h_);
    }
    HandleScm(const HandleScm&) = delete;
    HandleScm& operator=(const HandleScm&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    SC_HANDLE h_;
};

Error ErroWindows(DWORD codigo) {
    return Error(TextoErroWindows(codigo));
}

std::wstring ChaveServico(const std::string& nome) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + TextoLargo(nome);
}

// The "Description" value, written only when the SCM has made the service's
// key: the key is never created here. Raises with the registry's text.
void ServiceAfterInstall(const DadosServico& dados) {
    HKEY chave = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ChaveServico(dados.NomeServico).c_str(), 0,
                      KEY_READ | KEY_WRITE, &chave) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring descricao = TextoLargo(dados.Descricao);
    const LONG r = RegSetValueExW(chave, L"Description", 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(descricao.c_str()),
                                  static_cast<DWORD>((descricao.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(chave);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
}

std::wstring ChaveFonteEventos(const std::string& nome) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + TextoLargo(nome);
}

// The service's own source in the Application event log, under which its
// error and warning lines are reported. Raises with the registry's text.
void RegistraFonteEventos(const DadosServico& dados) {
    HKEY chave = nullptr;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ChaveFonteEventos(dados.NomeServico).c_str(), 0,
                             nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &chave, nullptr);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
    const std::wstring arquivo = TextoLargo(dados.Executavel);
    const DWORD tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    r = RegSetValueExW(chave, L"EventMessageFile", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(arquivo.c_str()),
                       static_cast<DWORD>((arquivo.size() + 1) * sizeof(wchar_t)));
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExW(chave, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    }
    RegCloseKey(chave);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
}

void RemoveFonteEventos(const DadosServico& dados) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ChaveFonteEventos(dados.NomeServico).c_str());
}

// What the SCM leaves of the key goes too; the outcome is not examined.
void ServiceAfterUninstall(const DadosServico& dados) {
    RemoveFonteEventos(dados);
    HKEY chave = nullptr;
    const std::wstring caminho = ChaveServico(dados.NomeServico);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, caminho.c_str(), 0, KEY_READ, &chave) != ERROR_SUCCESS) {
        return;
    }
    RegCloseKey(chave);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, caminho.c_str());
}

}  // namespace

void InstalaServico(const DadosServico& dados) {
    HandleScm scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) throw ErroWindows(GetLastError());
    const std::wstring nome = TextoLargo(dados.NomeServico);
    const std::wstring exibicao = TextoLargo(dados.NomeExibicao);
    const std::wstring comando = L"\"" + TextoLargo(dados.Executavel) + L"\"";
    HandleScm servico(CreateServiceW(scm.get(), nome.c_str(), exibicao.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, comando.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    if (!servico) throw ErroWindows(GetLastError());
    try {
        ServiceAfterInstall(dados);
        RegistraFonteEventos(dados);
    } catch (...) {
        RemoveFonteEventos(dados);
        DeleteService(servico.get());
        throw;
    }
}

void DesinstalaServico(const DadosServico& dados) {
    HandleScm scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) throw ErroWindows(GetLastError());
    HandleScm servico(OpenServiceW(scm.get(), TextoLargo(dados.NomeServico).c_str(), DELETE));
    if (!servico) throw ErroWindows(GetLastError());
    if (!DeleteService(servico.get())) throw ErroWindows(GetLastError());
    ServiceAfterUninstall(dados);
}

std::string NotaInstalacao(const DadosServico& dados) {
    return "Registered with the Service Control Manager as " + dados.NomeServico +
           "\nStart it with: sc start " + dados.NomeServico;
}

}  // namespace tav
