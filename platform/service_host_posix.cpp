/*
 * Hosts the service as a foreground POSIX process. Control signals become queued requests through
 * a self-pipe, and systemd hears of readiness, stopping and liveness through NOTIFY_SOCKET
 * datagrams. The signal handler only writes the signal number into the pipe's write end, held in
 * fdEscritaSinais. FilaSinais drains the read end on the service thread in Retira and
 * AguardaParada, so no request is acted on inside a handler. HospedaServico creates the queue
 * before Inicia, runs the service, and turns a raised exception into exit code 1.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>

#include "platform/service_host.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Write end of the self-pipe; the handlers only put one byte into it.
volatile sig_atomic_t fdEscritaSinais = -1;

void AoReceberSinal(int sinal) {
    // errno is saved and restored because write may change it while the interrupted code may be
    // about to read errno.
    const int errnoSalvo = errno;
    const char codigo = static_cast<char>(sinal);
    if (fdEscritaSinais >= 0) {
        // A full pipe drops the request rather than block the handler.
        [[maybe_unused]] auto escritos = write(fdEscritaSinais, &codigo, 1);
    }
    errno = errnoSalvo;
}

constexpr int kSinais[] = {SIGTERM, SIGINT, SIGTSTP, SIGCONT};
// Ignored while the queue exists: SIGHUP (the configuration is read anew every
// cycle anyway), SIGPIPE and SIGXFSZ (a write that fails is an error like any
// other, reported where it happens, instead of ending the process unlogged).
constexpr int kIgnorados[] = {SIGHUP, SIGPIPE, SIGXFSZ};

class FilaSinais final : public FilaControleSistema {
  public:
    explicit FilaSinais(Consulta sistemaEncerrando)
        : sistemaEncerrando_(sistemaEncerrando ? sistemaEncerrando : &SistemaEncerrando) {
        // The handlers write to the single global descriptor, so a second queue would take over
        // the first one's pipe; the constructor refuses it.
        if (fdEscritaSinais >= 0) throw Error("The signal queue exists already");
        int fds[2];
        // Both ends are non-blocking: the handler's write cannot block on a full pipe, and Drena's
        // read stops with EAGAIN once the pipe is empty.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(std::strerror(errno));
        leitura_ = fds[0];
        escrita_ = fds[1];
        fdEscritaSinais = escrita_;
        struct sigaction acao {};
        acao.sa_handler = &AoReceberSinal;
        sigemptyset(&acao.sa_mask);
        acao.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSinais); ++i) {
            sigaction(kSinais[i], &acao, &anteriores_[i]);
        }
        struct sigaction ignora {};
        ignora.sa_handler = SIG_IGN;
        sigemptyset(&ignora.sa_mask);
        for (std::size_t i = 0; i < std::size(kIgnorados); ++i) {
            sigaction(kIgnorados[i], &ignora, &ignoradosAnteriores_[i]);
        }
    }

    // The dispositions are restored before the descriptor is cleared and the pipe closed, so no
    // handler of this queue runs against a closed pipe.
    ~FilaSinais() override {
        for (std::size_t i = 0; i < std::size(kIgnorados); ++i) {
            sigaction(kIgnorados[i], &ignoradosAnteriores_[i], nullptr);
        }
        for (std::size_t i = 0; i < std::size(kSinais); ++i) {
            sigaction(kSinais[i], &anteriores_[i], nullptr);
        }
        fdEscritaSinais = -1;
        close(leitura_);
        close(escrita_);
    }

    std::optional<PedidoControle> Retira(bool esperar) override {
        for (;;) {
            Drena();
            if (!pedidos_.empty()) {
                const PedidoControle pedido = pedidos_.front();
                pedidos_.pop_front();
                return pedido;
            }
            if (!esperar) return std::nullopt;
            // A paused service waits here: the watchdog still hears from it.
            SinalizaVida();
            // Waits at most a second, so while paused the watchdog is signalled about every second
            // even when no signal arrives.
            Aguarda(1000);
        }
    }

    bool AguardaParada(std::chrono::milliseconds tempo) override {
        const auto limite = std::chrono::steady_clock::now() + tempo;
        for (;;) {
            Drena();
            // Only a stop or a shutdown ends the wait; a pause or continue drained meanwhile stays
            // queued for Retira.
            if (std::any_of(pedidos_.begin(), pedidos_.end(), EncerraServico)) return true;
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(
                limite - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return false;
            // Each poll is capped at 60 s, which keeps the int timeout in range for long waits;
            // with tempo 150 ms and nothing arriving, the loop polls once for 150 ms and then
            // returns false.
            Aguarda(static_cast<int>(std::min<long long>(resta.count(), 60000)));
        }
    }

  private:
    // Moves every signal already in the pipe into the queue, translated.
    void Drena() {
        for (;;) {
            char codigo;
            const auto lidos = read(leitura_, &codigo, 1);
            if (lidos < 0 && errno == EINTR) continue;
            if (lidos != 1) return;
            switch (static_cast<unsigned char>(codigo)) {
                case SIGTERM:
                case SIGINT:
                    // Whether the system is going down is asked when the signal is drained, not
                    // when it arrived.
                    pedidos_.push_back(sistemaEncerrando_() ? PedidoControle::Desligar
                                                            : PedidoControle::Parar);
                    break;
                case SIGTSTP:
                    pedidos_.push_back(PedidoControle::Pausar);
                    break;
                case SIGCONT:
                    pedidos_.push_back(PedidoControle::Continuar);
                    break;
                default:
                    break;
            }
        }
    }

    // Until the pipe has a byte or the time (ms, -1: none) has passed.
    void Aguarda(int milissegundos) {
        pollfd pfd{leitura_, POLLIN, 0};
        poll(&pfd, 1, milissegundos);  // EINTR included: read again
    }

    Consulta sistemaEncerrando_;
    int leitura_ = -1;
    int escrita_ = -1;
    std::deque<PedidoControle> pedidos_;
    struct sigaction anteriores_[std::size(kSinais)]{};
    struct sigaction ignoradosAnteriores_[std::size(kIgnorados)]{};
};

}  // namespace

std::unique_ptr<FilaControleSistema> FilaControleSistema::Cria(Consulta sistemaEncerrando) {
    return std::make_unique<FilaSinais>(sistemaEncerrando);
}

bool SistemaEncerrando() {
    // Only systemd sets INVOCATION_ID; outside it there is no system stop to
    // tell apart from an operator's.
    if (std::getenv("INVOCATION_ID") == nullptr) return false;
    FILE* saida = popen("systemctl is-system-running 2>/dev/null", "r");
    if (saida == nullptr) return false;
    char linha[64] = {};
    const bool leu = std::fgets(linha, sizeof linha, saida) != nullptr;
    pclose(saida);
    // Only the first eight characters are compared, so the newline that systemctl prints after the
    // word does not matter.
    return leu && std::strncmp(linha, "stopping", 8) == 0;
}

bool NotificaGerenciador(std::string_view estado) {
    const char* caminho = std::getenv("NOTIFY_SOCKET");
    if (caminho == nullptr || caminho[0] == '\0') return false;
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    const std::size_t tamanho = std::strlen(caminho);
    // systemd gives either a path or an abstract name starting with @, and the name must fit
    // sun_path.
    if ((caminho[0] != '/' && caminho[0] != '@') || tamanho >= sizeof endereco.sun_path) {
        return false;
    }
    std::memcpy(endereco.sun_path, caminho, tamanho);
    // For an abstract socket the @ becomes a leading zero byte, and the address length passed to
    // sendto counts exactly the name's bytes, with no terminator.
    if (caminho[0] == '@') endereco.sun_path[0] = '\0';  // abstract namespace
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto enviados = sendto(fd, estado.data(), estado.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr*>(&endereco),
                                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + tamanho));
    close(fd);
    return enviados == static_cast<ssize_t>(estado.size());
}

void RegistraAvisoSistema(std::string_view, std::string_view) {}

void RegistraAlertaSistema(std::string_view, GravidadeAlerta, std::string_view) {}

void SinalizaVida() {
    using Relogio = std::chrono::steady_clock;
    // Read once: systemd sets both for the main process only.
    static const Relogio::duration metade = []() -> Relogio::duration {
        const char* usec = std::getenv("WATCHDOG_USEC");
        if (usec == nullptr || *usec == '\0') return Relogio::duration::zero();
        if (const char* pid = std::getenv("WATCHDOG_PID");
            pid != nullptr && *pid != '\0' && std::strtoll(pid, nullptr, 10) != getpid()) {
            return Relogio::duration::zero();
        }
        const long long micros = std::strtoll(usec, nullptr, 10);
        if (micros <= 0) return Relogio::duration::zero();
        // Half the interval: WATCHDOG_USEC=30000000 gives a ping at most every 15 s.
        return std::chrono::microseconds(micros / 2);
    }();
    // ultimo starts at the clock's epoch, which marks that no ping was sent yet, so the first call
    // tries to send. It advances only when the datagram went out, so a failed send is tried again
    // on the next call.
    static Relogio::time_point ultimo{};
    if (metade == Relogio::duration::zero()) return;
    const auto agora = Relogio::now();
    if (ultimo != Relogio::time_point{} && agora - ultimo < metade) return;
    if (NotificaGerenciador("WATCHDOG=1")) ultimo = agora;
}

int HospedaServico(ServicoHospedado& servico) {
    try {
        // The queue exists before Inicia, so a stop signalled during start waits in the pipe and
        // is taken by the first Retira.
        auto fila = FilaControleSistema::Cria();
        servico.Inicia();
        NotificaGerenciador("READY=1");
        SinalizaVida();
        servico.Executa(*fila);
        NotificaGerenciador("STOPPING=1");
        return 0;
    } catch (const std::exception& falha) {
        NotificaGerenciador("STOPPING=1");
        // Under the journal's stream, the <3> prefix gives the line the error priority.
        std::cerr << (std::getenv("JOURNAL_STREAM") ? "<3>" : "")
                  << "service ended by a failure: " << ToSystemText(falha.what()) << std::endl;
        return 1;
    }
}

}  // namespace tav
