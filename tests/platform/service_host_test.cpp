/*
 * Tests for the POSIX host pieces. FilaControleSistema turns signals into queued control requests,
 * SistemaEncerrando asks systemctl whether the system is stopping, and NotificaGerenciador sends
 * state to the socket named by NOTIFY_SOCKET. Queue tests raise signals in this process and drain
 * the queue with non-blocking takes. Only one queue may exist at a time and destroying it restores
 * the handlers, so each test creates and drops its own. The other tests fake their surroundings: a
 * script named systemctl put first on PATH, and a datagram socket bound where NOTIFY_SOCKET
 * points.
 */
#include "platform/service_host.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Passed as the query of whether the system is going down.
bool Nunca() {
    return false;
}
bool Sempre() {
    return true;
}

// Takes without waiting until Retira(false) gives nothing, returning the requests in queue order.
std::vector<PedidoControle> RetiraTodos(FilaControle& fila) {
    std::vector<PedidoControle> pedidos;
    while (auto pedido = fila.Retira(false)) pedidos.push_back(*pedido);
    return pedidos;
}

TEST(FilaControleSistema, TurnsSignalsIntoRequestsInArrivalOrder) {
    struct Caso {
        FilaControleSistema::Consulta encerrando;
        std::vector<int> sinais;
        std::vector<PedidoControle> esperado;
    };
    using P = PedidoControle;
    // SIGTERM and SIGINT both ask for a stop, SIGTSTP for a pause and SIGCONT for a continue. A
    // pause stays a pause even while the system goes down.
    const Caso casos[] = {
        {&Nunca, {}, {}},
        {&Nunca, {SIGTERM}, {P::Parar}},
        {&Nunca, {SIGINT}, {P::Parar}},
        {&Nunca, {SIGTSTP, SIGCONT, SIGTERM}, {P::Pausar, P::Continuar, P::Parar}},
        // A stop while the system goes down is a shutdown.
        {&Sempre, {SIGTERM, SIGINT}, {P::Desligar, P::Desligar}},
        {&Sempre, {SIGTSTP}, {P::Pausar}},
    };
    for (const auto& caso : casos) {
        auto fila = FilaControleSistema::Cria(caso.encerrando);
        // raise runs the handler before returning, so the requests are queued before the drain.
        for (int sinal : caso.sinais) raise(sinal);
        EXPECT_EQ(RetiraTodos(*fila), caso.esperado);
    }
}

TEST(FilaControleSistema, WaitingTakeReturnsOnceASignalArrives) {
    auto fila = FilaControleSistema::Cria(&Nunca);
    // The signal goes to the process from another thread while the take waits.
    std::thread remetente([] { kill(getpid(), SIGCONT); });
    EXPECT_EQ(fila->Retira(true), PedidoControle::Continuar);
    remetente.join();
}

TEST(FilaControleSistema, RestoresThePreviousHandlersAndAllowsANewQueue) {
    struct sigaction antes {};
    sigaction(SIGTERM, nullptr, &antes);
    { auto fila = FilaControleSistema::Cria(&Nunca); }
    struct sigaction depois {};
    sigaction(SIGTERM, nullptr, &depois);
    EXPECT_EQ(antes.sa_handler, depois.sa_handler);

    auto fila = FilaControleSistema::Cria(&Nunca);
    // While one queue exists, a second Cria throws.
    EXPECT_THROW(FilaControleSistema::Cria(&Nunca), std::exception);
}

// A cycle asks for a stop between records and waits on the queue: a stop is
// seen without being taken, behind a pause queued before it; a wait ends when
// a stop arrives or its time has passed, never on another request.
TEST(FilaControleSistema, AStopIsSeenWithoutTakingItAndEndsAWait) {
    using P = PedidoControle;
    using namespace std::chrono;
    auto fila = FilaControleSistema::Cria(&Nunca);
    raise(SIGTSTP);
    EXPECT_FALSE(fila->AguardaParada(0ms));
    raise(SIGTERM);
    // Checking for a stop does not take it: a second check still sees it, and the drain still
    // finds both requests in arrival order.
    EXPECT_TRUE(fila->AguardaParada(0ms));
    EXPECT_TRUE(fila->AguardaParada(0ms));
    EXPECT_EQ(RetiraTodos(*fila), (std::vector<P>{P::Pausar, P::Parar}));

    struct Caso {
        // A signal of 0 means nothing is sent, so that wait runs its full time.
        int sinal;  // sent 50 ms into a wait of 300 ms
        bool parada;
    };
    for (const Caso caso : {Caso{SIGTERM, true}, Caso{SIGCONT, false}, Caso{0, false}}) {
        std::thread remetente([&] {
            std::this_thread::sleep_for(50ms);
            if (caso.sinal) kill(getpid(), caso.sinal);
        });
        const auto inicio = steady_clock::now();
        EXPECT_EQ(fila->AguardaParada(300ms), caso.parada);
        const auto passado = steady_clock::now() - inicio;
        remetente.join();
        if (caso.parada) {
            EXPECT_LT(passado, 300ms);
        } else {
            EXPECT_GE(passado, 300ms);
        }
        // Clears whatever request the case left, so the next case starts from an empty queue.
        RetiraTodos(*fila);
    }
}

// A hang-up, a write to a closed pipe or past the file-size limit neither
// ends the process nor reaches the queue; the old dispositions come back.
TEST(FilaControleSistema, IgnoresHangupBrokenPipeAndFileSizeWhileItExists) {
    const int sinais[] = {SIGHUP, SIGPIPE, SIGXFSZ};
    struct sigaction antes[3]{};
    for (int i = 0; i < 3; ++i) sigaction(sinais[i], nullptr, &antes[i]);
    {
        auto fila = FilaControleSistema::Cria(&Nunca);
        // The default action for each of these ends the process; reaching the next line shows they
        // are caught, and none of them becomes a request.
        for (int sinal : sinais) raise(sinal);
        EXPECT_TRUE(RetiraTodos(*fila).empty());
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction depois {};
        sigaction(sinais[i], nullptr, &depois);
        EXPECT_EQ(depois.sa_handler, antes[i].sa_handler);
    }
}

TEST(SistemaEncerrando, AsksSystemdOnlyWhenSystemdStartedTheService) {
    // A stand-in systemctl that answers what the test wants.
    const std::string pasta = ::testing::TempDir() + "systemctl-" + std::to_string(getpid());
    mkdir(pasta.c_str(), 0700);
    const std::string programa = pasta + "/systemctl";
    const std::string caminho = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Puts the fake systemctl first on PATH; the old PATH is put back at the end.
    setenv("PATH", (pasta + ":" + caminho).c_str(), 1);
    struct Caso {
        const char* invocacao;  // INVOCATION_ID, nullptr: not under systemd
        const char* resposta;   // what systemctl is-system-running prints
        bool encerrando;
    };
    const Caso casos[] = {
        {"abc123", "stopping", true},
        {"abc123", "running", false},
        {"abc123", "degraded", false},
        {nullptr, "stopping", false},
    };
    for (const auto& caso : casos) {
        {
            std::ofstream script(programa);
            // The script prints the answer only for is-system-running.
            script << "#!/bin/sh\n[ \"$1\" = is-system-running ] && echo " << caso.resposta << "\n";
        }
        chmod(programa.c_str(), 0700);
        if (caso.invocacao) {
            setenv("INVOCATION_ID", caso.invocacao, 1);
        } else {
            unsetenv("INVOCATION_ID");
        }
        // Without INVOCATION_ID the answer is false even when the script says "stopping".
        EXPECT_EQ(SistemaEncerrando(), caso.encerrando) << caso.resposta;
    }
    unsetenv("INVOCATION_ID");
    setenv("PATH", caminho.c_str(), 1);
    unlink(programa.c_str());
    rmdir(pasta.c_str());
}

// Receives what the service tells its manager, the way systemd does.
class SocketNotificacao {
  public:
    explicit SocketNotificacao(const std::string& endereco) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        endereco.copy(sun.sun_path, endereco.size());
        // An address starting with "@" names an abstract socket. Its first byte becomes NUL, and
        // the length counts exactly the address bytes, with no terminator.
        if (endereco[0] == '@') sun.sun_path[0] = '\0';
        bind(fd_, reinterpret_cast<sockaddr*>(&sun),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endereco.size()));
        // NOTIFY_SOCKET keeps the "@" form, as systemd passes it.
        setenv("NOTIFY_SOCKET", endereco.c_str(), 1);
    }
    ~SocketNotificacao() {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
    }
    std::string Recebe() {
        char dados[256];
        // Non-blocking: nothing received gives an empty string instead of a hang.
        const auto n = recv(fd_, dados, sizeof dados, MSG_DONTWAIT);
        return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    int fd_;
};

TEST(NotificaGerenciador, SendsTheStateToThePathOrAbstractSocketSystemdGives) {
    const std::string caminho = ::testing::TempDir() + "notify-" + std::to_string(getpid());
    const std::string enderecos[] = {caminho, "@tav-notify-" + std::to_string(getpid())};
    for (const auto& endereco : enderecos) {
        // Removes the socket file a previous bind left, so binding the path succeeds.
        unlink(caminho.c_str());
        SocketNotificacao systemd(endereco);
        EXPECT_TRUE(NotificaGerenciador("READY=1")) << endereco;
        EXPECT_EQ(systemd.Recebe(), "READY=1") << endereco;
    }
    unlink(caminho.c_str());
}

TEST(NotificaGerenciador, DoesNothingOutsideSystemd) {
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotificaGerenciador("READY=1"));
    setenv("NOTIFY_SOCKET", "relative/path", 1);
    // A relative path is not taken as a socket address.
    EXPECT_FALSE(NotificaGerenciador("READY=1"));
    unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace tav
