#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "platform/alert_limit.hpp"
#include "platform/service_control.hpp"
#include "platform/service_host.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/windows_text.hpp"

namespace tav {
namespace {

// The SCM is told a failure ended the service through this service-specific
// exit code.
constexpr DWORD kCodigoFalha = 1;

// State of the one service this process hosts: the dispatcher's entry point
// takes no user argument.
struct Hospedagem {
    ServicoHospedado* servico = nullptr;
    std::wstring nome;
    SERVICE_STATUS_HANDLE status = nullptr;
    std::unique_ptr<ControleScm> controle;
    int codigoSaida = 0;
};
Hospedagem hospedagem;

void ReportaScm(const StatusScm& s) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(s.Estado);
    status.dwControlsAccepted =
        s.AceitaControles
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN
            : 0;
    status.dwWin32ExitCode = s.Falha ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = s.Falha;
    status.dwCheckPoint = s.Checkpoint;
    status.dwWaitHint = s.EsperaMs;
    SetServiceStatus(hospedagem.status, &status);
}

// The system's event log, under the service's name: the failure that ended
// the run loop, or a warning for the operator.
void RegistraEvento(const std::wstring& fonte, std::string_view mensagem,
                    WORD tipo = EVENTLOG_ERROR_TYPE) {
    HANDLE log = RegisterEventSourceW(nullptr, fonte.c_str());
    if (!log) return;
    const std::wstring texto = TextoLargo(mensagem);
    const wchar_t* textos[] = {texto.c_str()};
    ReportEventW(log, tipo, 0, 0, nullptr, 1, 0, textos, nullptr);
    DeregisterEventSource(log);
}

// The controls that become requests of the service's queue.
constexpr std::pair<DWORD, PedidoControle> kPedidosScm[] = {
    {SERVICE_CONTROL_STOP, PedidoControle::Parar},
    {SERVICE_CONTROL_SHUTDOWN, PedidoControle::Desligar},
    {SERVICE_CONTROL_PAUSE, PedidoControle::Pausar},
    {SERVICE_CONTROL_CONTINUE, PedidoControle::Continuar},
};

// Runs on a thread of the dispatcher: only acknowledges and queues.
DWORD WINAPI ManipulaControle(DWORD controle, DWORD, void*, void*) {
    ControleScm& scm = *hospedagem.controle;
    if (controle == SERVICE_CONTROL_INTERROGATE) {
        scm.Repete();
        return NO_ERROR;
    }
    for (const auto& [codigo, pedido] : kPedidosScm) {
        if (codigo == controle) {
            scm.Recebe(pedido);
            return NO_ERROR;
        }
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// Keeps a pending state alive while the service thread is busy: the next
// checkpoint well within every wait hint.
class Pulso {
  public:
    explicit Pulso(ControleScm& controle)
        : linha_([&controle, this](std::stop_token parar) {
              std::unique_lock trava(mutex_);
              while (!cv_.wait_for(trava, parar,
                                   std::chrono::milliseconds(ControleScm::kEsperaMs / 3),
                                   [] { return false; })) {
                  if (parar.stop_requested()) return;
                  controle.Pulsa();
              }
          }) {}

  private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::jthread linha_;
};

// The service thread: the dispatcher calls it when the SCM starts the
// service; it returns when the service has stopped.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
    if (argc > 0 && argv[0] && *argv[0]) hospedagem.nome = argv[0];
    hospedagem.controle = std::make_unique<ControleScm>(&ReportaScm);
    hospedagem.status =
        RegisterServiceCtrlHandlerExW(hospedagem.nome.c_str(), &ManipulaControle, nullptr);
    if (!hospedagem.status) {
        hospedagem.codigoSaida = 1;
        return;
    }
    ControleScm& controle = *hospedagem.controle;
    uint32_t falha = 0;
    {
        Pulso pulso(controle);
        controle.Informa(EstadoScm::Iniciando);
        try {
            hospedagem.servico->Inicia();
            controle.Informa(EstadoScm::Executando);
            hospedagem.servico->Executa(controle);
        } catch (const std::exception& erro) {
            RegistraEvento(hospedagem.nome, erro.what());
            falha = kCodigoFalha;
            hospedagem.codigoSaida = 1;
        }
    }
    // The process may be ended by the system right after this report.
    controle.Informa(EstadoScm::Parado, falha);
}

// Started from a console instead of by the SCM: the service runs there, and
// Ctrl+C, Ctrl+Break or closing the window stop it.
class FilaConsole final : public FilaControleSistema {
  public:
    FilaConsole() {
        atual_ = this;
        SetConsoleCtrlHandler(&AoControle, TRUE);
    }
    ~FilaConsole() override {
        SetConsoleCtrlHandler(&AoControle, FALSE);
        atual_ = nullptr;
    }
    std::optional<PedidoControle> Retira(bool esperar) override {
        std::unique_lock trava(mutex_);
        if (esperar) chegou_.wait(trava, [this] { return !fila_.empty(); });
        if (fila_.empty()) return std::nullopt;
        const PedidoControle pedido = fila_.front();
        fila_.pop_front();
        return pedido;
    }
    bool AguardaParada(std::chrono::milliseconds tempo) override {
        std::unique_lock trava(mutex_);
        return chegou_.wait_for(trava, tempo, [this] {
            return std::any_of(fila_.begin(), fila_.end(), EncerraServico);
        });
    }

  private:
    static BOOL WINAPI AoControle(DWORD evento) {
        FilaConsole* fila = atual_;
        if (!fila) return FALSE;
        const PedidoControle pedido = evento == CTRL_SHUTDOWN_EVENT || evento == CTRL_LOGOFF_EVENT
                                          ? PedidoControle::Desligar
                                          : PedidoControle::Parar;
        {
            std::lock_guard trava(fila->mutex_);
            fila->fila_.push_back(pedido);
        }
        fila->chegou_.notify_all();
        return TRUE;
    }

    static inline FilaConsole* atual_ = nullptr;
    std::mutex mutex_;
    std::condition_variable chegou_;
    std::deque<PedidoControle> fila_;
};

int HospedaNoConsole(ServicoHospedado& servico) {
    try {
        FilaConsole fila;
        servico.Inicia();
        servico.Executa(fila);
        return 0;
    } catch (const std::exception& falha) {
        std::cerr << ToSystemText(falha.what()) << std::endl;
        return 1;
    }
}

}  // namespace

std::unique_ptr<FilaControleSistema> FilaControleSistema::Cria(Consulta) {
    return std::make_unique<FilaConsole>();
}

bool SistemaEncerrando() {
    return GetSystemMetrics(SM_SHUTTINGDOWN) != 0;
}

bool NotificaGerenciador(std::string_view) {
    return false;  // the SCM is told through the service status instead
}

void RegistraAvisoSistema(std::string_view servico, std::string_view mensagem) {
    RegistraEvento(TextoLargo(servico), mensagem, EVENTLOG_WARNING_TYPE);
}

void RegistraAlertaSistema(std::string_view servico, GravidadeAlerta gravidade,
                           std::string_view linha) {
    // Only the service thread logs, but a control handler may report too.
    static std::mutex mutex;
    static LimiteAlertas limite(kAlertasPorMinuto);
    std::optional<uint64_t> retidos;
    {
        std::lock_guard trava(mutex);
        retidos = limite.Admite(LimiteAlertas::Relogio::now());
    }
    if (!retidos) return;
    std::string texto(linha);
    if (*retidos > 0) {
        texto += " (" + std::to_string(*retidos) +
                 " lines held back before this one; the activity log has them all)";
    }
    RegistraEvento(
        TextoLargo(servico), texto,
        gravidade == GravidadeAlerta::Erro ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE);
}

void SinalizaVida() {}

int HospedaServico(ServicoHospedado& servico) {
    hospedagem.servico = &servico;
    // An own-process service may leave the name empty; the SCM passes the
    // real one to ServiceMain.
    wchar_t vazio[] = L"";
    SERVICE_TABLE_ENTRYW tabela[] = {{vazio, &ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(tabela)) return hospedagem.codigoSaida;
    const DWORD erro = GetLastError();
    if (erro == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return HospedaNoConsole(servico);
    std::cerr << ToSystemText(TextoErroWindows(erro)) << std::endl;
    return 1;
}

}  // namespace tav
