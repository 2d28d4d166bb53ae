#pragma once

// The bridge between the operating system's service control and the service
// object. The system's requests (stop, pause, continue, shutdown) are only
// queued where they arrive; the service thread takes them between two ticks
// of its run loop, so no state of the service is ever shared between threads.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

enum class PedidoControle { Parar, Pausar, Continuar, Desligar };

// A stop or a shutdown: what ends the run loop, and a cycle between records.
inline bool EncerraServico(PedidoControle pedido) {
    return pedido == PedidoControle::Parar || pedido == PedidoControle::Desligar;
}

// The queue the service thread reads its control requests from.
class FilaControle {
  public:
    virtual ~FilaControle() = default;

    // The oldest queued request, or nothing when none is queued. With
    // esperar, blocks until one arrives: a paused service waits here.
    virtual std::optional<PedidoControle> Retira(bool esperar) = 0;

    // Whether a stop or a shutdown is queued, waiting up to tempo for one;
    // nothing is taken from the queue, so a pause queued before it is still
    // taken first. A cycle asks this between records and during its waits.
    virtual bool AguardaParada(std::chrono::milliseconds tempo) {
        (void)tempo;
        return false;
    }
};

// What the host runs on the service thread.
class ServicoHospedado {
  public:
    virtual ~ServicoHospedado() = default;

    // ServiceStart: may raise, and then the service does not start.
    virtual void Inicia() = 0;
    // ServiceExecute: returns once a request has told the service to end.
    virtual void Executa(FilaControle& fila) = 0;
};

// Runs the service under the system's service control until it ends and
// returns the process's exit code. POSIX: in the foreground, as systemd
// expects of a Type=notify unit, or in the console it was started from.
// Failures of the start or of the run loop are written to the standard
// error (the journal, under systemd) and give a non-zero code.
int HospedaServico(ServicoHospedado& servico);

// The queue fed by the system's control requests while the host runs
// (POSIX: SIGTERM and SIGINT stop, SIGTSTP pauses, SIGCONT continues; a
// blocking Retira keeps the watchdog fed (SinalizaVida); a stop
// while the system is going down is a shutdown; SIGHUP, SIGPIPE and SIGXFSZ
// are ignored while it exists, so a failed write is an error like any other
// and a closed terminal does not end a cycle). Only one may exist at a
// time. sistemaEncerrando is asked at every stop; empty: SistemaEncerrando.
class FilaControleSistema : public FilaControle {
  public:
    using Consulta = bool (*)();
    static std::unique_ptr<FilaControleSistema> Cria(Consulta sistemaEncerrando = nullptr);
};

// True while the system itself is shutting down or rebooting. POSIX: the
// process was started by systemd and `systemctl is-system-running` answers
// "stopping".
bool SistemaEncerrando();

// Tells the system's service manager about the service's state
// ("READY=1", "STOPPING=1", "STATUS=..."). POSIX: a datagram to
// $NOTIFY_SOCKET when systemd set it; otherwise nothing. True when sent.
bool NotificaGerenciador(std::string_view estado);

// A warning for the operator in the system's own log, under the service's
// name. Windows: the Application event log. POSIX: nothing, the standard
// error being the service's log there (the journal, under systemd).
void RegistraAvisoSistema(std::string_view servico, std::string_view mensagem);

enum class GravidadeAlerta { Erro, Aviso };

// An error or warning line of the activity log, in the system's own log
// under the service's source. Windows: the Application event log, at most
// kAlertasPorMinuto lines a minute, so that a long outage cannot flood it; the
// lines held back are counted and the next line let through says how many.
// POSIX: nothing, the journal reading the standard error. Never raises.
inline constexpr int kAlertasPorMinuto = 6;
void RegistraAlertaSistema(std::string_view servico, GravidadeAlerta gravidade,
                           std::string_view linha);

// The service manager's watchdog: "WATCHDOG=1" once half of the interval it
// asked for (systemd's WATCHDOG_USEC, for this process) has passed since the
// last one. Cheap enough for every record; nothing when no watchdog was asked
// for, and on Windows.
void SinalizaVida();

}  // namespace tav
