// A small Service Control Manager client for the Windows test step under
// Wine, where "sc pause", "sc continue" and "sc qc" are missing:
//
//   scm_client /START|/STOP|/PAUSE|/CONTINUE <service>   waits up to 20 s for the state
//   scm_client /QUERY <service>                          prints the state
//   scm_client /CONFIG <service>                         prints what is registered
//   scm_client /MEMORY <service>                         the running service's memory (kB)
//
// Prints UTF-8 lines such as "state=PAUSED". Exit code 0 when the wanted
// state was reached, 1 otherwise.

#include <windows.h>
// after windows.h
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The line and its newline are converted to UTF-8 and written straight to the standard output
// handle. The first WideCharToMultiByte call only measures the length.
void Escreve(const std::wstring& texto) {
    const std::wstring linha = texto + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, linha.c_str(), static_cast<int>(linha.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, linha.c_str(), static_cast<int>(linha.size()), bytes.data(), n,
                        nullptr, nullptr);
    DWORD escritos = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &escritos, nullptr);
}

// Gives the word printed after "state="; any state not listed prints "?".
const wchar_t* NomeEstado(DWORD estado) {
    switch (estado) {
        case SERVICE_STOPPED:
            return L"STOPPED";
        case SERVICE_START_PENDING:
            return L"START_PENDING";
        case SERVICE_STOP_PENDING:
            return L"STOP_PENDING";
        case SERVICE_RUNNING:
            return L"RUNNING";
        case SERVICE_CONTINUE_PENDING:
            return L"CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING:
            return L"PAUSE_PENDING";
        case SERVICE_PAUSED:
            return L"PAUSED";
        default:
            return L"?";
    }
}

// GetLastError is read inside, so this must be called right after the failing call. The 1 it
// returns becomes the exit code.
int Falha(const wchar_t* oque) {
    Escreve(std::wstring(oque) + L" failed: error " + std::to_wstring(GetLastError()));
    return 1;
}

int Configuracao(SC_HANDLE servico, const std::wstring& nome) {
    DWORD tamanho = 0;
    // This call passes no buffer and serves only to learn the size the configuration needs. The
    // second call fills dados, and the strings in config point into dados.
    QueryServiceConfigW(servico, nullptr, 0, &tamanho);
    std::vector<BYTE> dados(tamanho);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(dados.data());
    if (!QueryServiceConfigW(servico, config, tamanho, &tamanho))
        return Falha(L"QueryServiceConfig");
    Escreve(L"DisplayName=" + std::wstring(config->lpDisplayName));
    Escreve(L"BinaryPath=" + std::wstring(config->lpBinaryPathName));
    Escreve(L"ServiceType=" + std::to_wstring(config->dwServiceType));
    Escreve(L"StartType=" + std::to_wstring(config->dwStartType));
    Escreve(L"ErrorControl=" + std::to_wstring(config->dwErrorControl));
    // The account name may be null; it is printed as empty.
    Escreve(L"Account=" +
            std::wstring(config->lpServiceStartName ? config->lpServiceStartName : L""));
    wchar_t descricao[512] = {};
    DWORD bytes = sizeof descricao;
    // The description is read from the service's registry key rather than through the SCM. When it
    // is missing or does not fit the 512-character buffer, that line is left out.
    const std::wstring chave = L"SYSTEM\\CurrentControlSet\\Services\\" + nome;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, chave.c_str(), L"Description", RRF_RT_REG_SZ, nullptr,
                     descricao, &bytes) == ERROR_SUCCESS) {
        Escreve(L"Description=" + std::wstring(descricao));
    }
    return 0;
}

// Gets the service's process id from the SCM, then opens that process to read its memory counters.
// Both values are printed in kB, rounded down (bytes / 1024).
int Memoria(SC_HANDLE servico) {
    SERVICE_STATUS_PROCESS status{};
    DWORD tamanho = 0;
    if (!QueryServiceStatusEx(servico, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &tamanho)) {
        return Falha(L"QueryServiceStatusEx");
    }
    HANDLE processo =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId);
    if (!processo) return Falha(L"OpenProcess");
    PROCESS_MEMORY_COUNTERS_EX contadores{};
    const BOOL ok = GetProcessMemoryInfo(
        processo, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&contadores), sizeof contadores);
    // The handle is closed before ok is checked, so it is closed on both paths.
    CloseHandle(processo);
    if (!ok) return Falha(L"GetProcessMemoryInfo");
    Escreve(L"workingset=" + std::to_wstring(contadores.WorkingSetSize / 1024) + L" private=" +
            std::to_wstring(contadores.PrivateUsage / 1024));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        Escreve(
            L"usage: scm_client /START|/STOP|/PAUSE|/CONTINUE|/QUERY|/CONFIG|/MEMORY <service>");
        // Usage errors exit with 2, which tells them apart from a failed command (1).
        return 2;
    }
    const std::wstring verbo = argv[1];
    const std::wstring nome = argv[2];
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return Falha(L"OpenSCManager");
    SC_HANDLE servico = OpenServiceW(scm, nome.c_str(),
                                     SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                         SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!servico) return Falha(L"OpenService");
    // /CONFIG and /MEMORY answer at once, without waiting for any state.
    if (_wcsicmp(verbo.c_str(), L"/CONFIG") == 0) return Configuracao(servico, nome);
    if (_wcsicmp(verbo.c_str(), L"/MEMORY") == 0) return Memoria(servico);

    SERVICE_STATUS status{};
    // A desejado of 0 means there is no state to wait for. /QUERY leaves ok TRUE and reaches the
    // loop, which then reads the state once.
    DWORD desejado = 0;
    BOOL ok = TRUE;
    if (_wcsicmp(verbo.c_str(), L"/START") == 0) {
        ok = StartServiceW(servico, 0, nullptr);
        desejado = SERVICE_RUNNING;
    } else if (_wcsicmp(verbo.c_str(), L"/STOP") == 0) {
        ok = ControlService(servico, SERVICE_CONTROL_STOP, &status);
        desejado = SERVICE_STOPPED;
    } else if (_wcsicmp(verbo.c_str(), L"/PAUSE") == 0) {
        ok = ControlService(servico, SERVICE_CONTROL_PAUSE, &status);
        desejado = SERVICE_PAUSED;
    } else if (_wcsicmp(verbo.c_str(), L"/CONTINUE") == 0) {
        ok = ControlService(servico, SERVICE_CONTROL_CONTINUE, &status);
        desejado = SERVICE_RUNNING;
    } else if (_wcsicmp(verbo.c_str(), L"/QUERY") != 0) {
        Escreve(L"unknown switch " + verbo);
        return 2;
    }
    // A command the SCM refuses ends here with its error, and no wait is made.
    if (!ok) return Falha(verbo.c_str());
    // Polls every 100 ms until the wanted state is reached or 20000 ms have passed. The unsigned
    // subtraction of tick counts stays right across their wrap-around.
    const DWORD inicio = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(servico, &status)) return Falha(L"QueryServiceStatus");
        if (!desejado || status.dwCurrentState == desejado || GetTickCount() - inicio > 20000)
            break;
        Sleep(100);
    }
    // The last status read is printed whether or not the state was reached. The checkpoint and
    // wait hint show a service stuck in a pending state.
    Escreve(L"state=" + std::wstring(NomeEstado(status.dwCurrentState)) + L" checkpoint=" +
            std::to_wstring(status.dwCheckPoint) + L" waithint=" +
            std::to_wstring(status.dwWaitHint) + L" exit=" +
            std::to_wstring(status.dwWin32ExitCode) + L"/" +
            std::to_wstring(status.dwServiceSpecificExitCode));
    CloseServiceHandle(servico);
    CloseServiceHandle(scm);
    // Exits with 1 only when a wanted state was set and not reached in time; /QUERY always gives 0
    // here.
    return desejado && status.dwCurrentState != desejado ? 1 : 0;
}
