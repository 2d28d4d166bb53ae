/*
 * Registers the program as a Windows service with the Service Control Manager and removes it
 * again. InstalaServico creates an auto-starting own-process service whose command is the quoted
 * program path, then writes its description, recovery actions and an Application event-log source;
 * if any of those steps fails, the source and the service are removed before the error is raised
 * again. DesinstalaServico deletes one service by name, and DesinstalaTodos stops and deletes
 * every Win32 service whose command is this program. HandleScm closes each SCM handle when it
 * leaves scope, so early throws never leak one.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "text/error.hpp"
#include "text/windows_text.hpp"

namespace tav {
namespace {

// Owns one SC_HANDLE and closes it on destruction; copying is deleted so that no handle is closed
// twice.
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

// The service's key under HKEY_LOCAL_MACHINE, where the SCM keeps its configuration and where
// Description and leftovers are handled.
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
    // The size counts the terminating null in bytes: a four-character description takes (4 + 1) *
    // 2 = 10 bytes.
    const LONG r = RegSetValueExW(chave, L"Description", 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(descricao.c_str()),
                                  static_cast<DWORD>((descricao.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(chave);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
}

// The description the Services console shows, and recovery as the Linux
// unit's Restart=on-failure: the SCM starts the service again 5 seconds after
// each of the first two failures of a day and a minute after later ones; a
// service that stops with an error code counts as failed too. Raises with the
// SCM's text.
void DefineRecuperacao(SC_HANDLE servico, const DadosServico& dados) {
    std::wstring descricao = TextoLargo(dados.Descricao);
    SERVICE_DESCRIPTIONW texto{descricao.data()};
    if (!ChangeServiceConfig2W(servico, SERVICE_CONFIG_DESCRIPTION, &texto))
        throw ErroWindows(GetLastError());
    SC_ACTION acoes[3] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW falhas{};
    // In seconds: 86400, one day without failure, after which the SCM counts failures from the
    // first action again.
    falhas.dwResetPeriod = 24 * 60 * 60;
    falhas.cActions = 3;
    falhas.lpsaActions = acoes;
    if (!ChangeServiceConfig2W(servico, SERVICE_CONFIG_FAILURE_ACTIONS, &falhas))
        throw ErroWindows(GetLastError());
    // A manager that does not know this refinement (ERROR_INVALID_LEVEL)
    // still restarts a service that ends without reporting it stopped.
    SERVICE_FAILURE_ACTIONS_FLAG comCodigo{TRUE};
    if (!ChangeServiceConfig2W(servico, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &comCodigo) &&
        GetLastError() != ERROR_INVALID_LEVEL)
        throw ErroWindows(GetLastError());
}

std::wstring ChaveFonteEventos(const std::string& nome) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + TextoLargo(nome);
}

// The service's own source in the Application event log, under which its
// error and warning lines are reported. Raises with the registry's text.
void RegistraFonteEventos(const DadosServico& dados) {
    HKEY chave = nullptr;
    // Opens the key if it already exists, so a repeated registration overwrites both values rather
    // than failing.
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ChaveFonteEventos(dados.NomeServico).c_str(), 0,
                             nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &chave, nullptr);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
    const std::wstring arquivo = TextoLargo(dados.Executavel);
    const DWORD tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    r = RegSetValueExW(chave, L"EventMessageFile", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(arquivo.c_str()),
                       static_cast<DWORD>((arquivo.size() + 1) * sizeof(wchar_t)));
    // Written only when EventMessageFile succeeded; r keeps the first failing code, raised only
    // after the key is closed.
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExW(chave, L"TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    }
    RegCloseKey(chave);
    if (r != ERROR_SUCCESS) throw ErroWindows(static_cast<DWORD>(r));
}

void RemoveFonteEventos(const DadosServico& dados) {
    // The result is ignored, so a missing key is no failure and this can run during rollback and
    // cleanup alike.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ChaveFonteEventos(dados.NomeServico).c_str());
}

// What the SCM leaves of the key goes too; the outcome is not examined.
void ServiceAfterUninstall(const DadosServico& dados) {
    RemoveFonteEventos(dados);
    HKEY chave = nullptr;
    const std::wstring caminho = ChaveServico(dados.NomeServico);
    // Opened only to learn whether the key still exists; when it does not, there is nothing left
    // to delete.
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
    // Quoted so that spaces in the path are not taken as the end of the program name;
    // DesinstalaTodos strips these quotes before comparing.
    const std::wstring comando = L"\"" + TextoLargo(dados.Executavel) + L"\"";
    HandleScm servico(CreateServiceW(scm.get(), nome.c_str(), exibicao.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, comando.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    if (!servico) throw ErroWindows(GetLastError());
    // A failure in any of the three steps removes the event source, which may be partly written,
    // and marks the service for deletion; the handle closes afterwards as servico leaves scope.
    try {
        ServiceAfterInstall(dados);
        DefineRecuperacao(servico.get(), dados);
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
    // Only DELETE access is requested and the service is not stopped, so a running service is
    // merely marked for deletion.
    HandleScm servico(OpenServiceW(scm.get(), TextoLargo(dados.NomeServico).c_str(), DELETE));
    if (!servico) throw ErroWindows(GetLastError());
    if (!DeleteService(servico.get())) throw ErroWindows(GetLastError());
    // Runs only after DeleteService succeeded, so a failed removal leaves the registry untouched.
    ServiceAfterUninstall(dados);
}

std::vector<std::string> DesinstalaTodos(const std::string& executavel) {
    HandleScm scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) throw ErroWindows(GetLastError());
    std::vector<BYTE> lista;
    DWORD precisa = 0, quantos = 0, retomada = 0;
    for (;;) {
        // The first call, with an empty buffer, fails with ERROR_MORE_DATA and sets precisa; the
        // buffer grows by that amount and retomada is reset so the next call reads the whole list
        // from the start. On success quantos holds the entry count.
        if (EnumServicesStatusExW(scm.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                  lista.data(), static_cast<DWORD>(lista.size()), &precisa,
                                  &quantos, &retomada, nullptr))
            break;
        if (GetLastError() != ERROR_MORE_DATA) throw ErroWindows(GetLastError());
        lista.resize(lista.size() + precisa);
        retomada = 0;
    }
    const auto* servicos = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(lista.data());
    const std::wstring programa = TextoLargo(executavel);
    std::vector<std::string> removidos;
    for (DWORD i = 0; i < quantos; ++i) {
        HandleScm servico(
            OpenServiceW(scm.get(), servicos[i].lpServiceName,
                         SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE));
        // Services this account cannot open with these rights are skipped without error.
        if (!servico) continue;
        DWORD tamanho = 0;
        // This call only reports the size needed; a size of zero means the configuration cannot be
        // read, and the service is skipped.
        QueryServiceConfigW(servico.get(), nullptr, 0, &tamanho);
        std::vector<BYTE> area(tamanho);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(area.data());
        if (tamanho == 0 || !QueryServiceConfigW(servico.get(), config, tamanho, &tamanho))
            continue;
        // The registered command is the program's path, quoted (see /INSTALL).
        std::wstring comando = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
        // Only a command wholly enclosed in quotes is unwrapped; one with arguments after the
        // closing quote keeps its quotes and never matches.
        if (comando.size() >= 2 && comando.front() == L'"' && comando.back() == L'"')
            comando = comando.substr(1, comando.size() - 2);
        // The TRUE argument makes the comparison ignore case, so paths differing only in letter
        // case still match.
        if (CompareStringOrdinal(comando.c_str(), -1, programa.c_str(), -1, TRUE) != CSTR_EQUAL)
            continue;
        // A running cycle ends before the service stops; a minute is given.
        SERVICE_STATUS estado{};
        ControlService(servico.get(), SERVICE_CONTROL_STOP, &estado);
        // 600 polls of 100 ms give the minute; a failed query ends the wait early, and deletion
        // follows whether or not the service stopped.
        for (int espera = 0; espera < 600; ++espera) {
            if (!QueryServiceStatus(servico.get(), &estado) ||
                estado.dwCurrentState == SERVICE_STOPPED)
                break;
            Sleep(100);
        }
        // A service already marked for deletion counts as removed and is still reported.
        if (!DeleteService(servico.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            throw ErroWindows(GetLastError());
        // Only the service name is filled in, the one field the cleanup reads.
        DadosServico dados;
        dados.NomeServico = TextoInterno(servicos[i].lpServiceName);
        ServiceAfterUninstall(dados);
        removidos.push_back(dados.NomeServico);
    }
    return removidos;
}

// On Windows no account is reported for an installed service; the result is always empty.
std::string ContaDoServicoInstalado(const DadosServico&) {
    return {};
}

// The text shown after a successful installation, with the command that starts the service.
std::string NotaInstalacao(const DadosServico& dados) {
    return "Registered with the Service Control Manager as " + dados.NomeServico +
           "\nStart it with: sc start " + dados.NomeServico;
}

}  // namespace tav
