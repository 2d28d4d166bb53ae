#include "platform/service_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tav {
namespace {

using E = EstadoScm;
using P = PedidoControle;

class ControleScmTest : public testing::Test {
  protected:
    std::vector<StatusScm> relatos;
    ControleScm controle{[this](const StatusScm& s) { relatos.push_back(s); }};

    std::vector<E> Estados() const {
        std::vector<E> estados;
        for (const auto& s : relatos) estados.push_back(s.Estado);
        return estados;
    }
    void Executando() {
        controle.Informa(E::Iniciando);
        controle.Informa(E::Executando);
        relatos.clear();
    }
};

TEST_F(ControleScmTest, StartAndStopAreReportedWithTheirWaitHints) {
    controle.Informa(E::Iniciando);
    controle.Informa(E::Executando);
    controle.Informa(E::Parado, 1);
    const std::vector<StatusScm> esperado = {
        {E::Iniciando, 1, 5000, false, 0},
        {E::Executando, 0, 0, true, 0},
        {E::Parado, 0, 0, false, 1},
    };
    EXPECT_EQ(relatos, esperado);
}

// A stop that arrives during a long cycle stays pending, with a growing
// checkpoint, until the run loop has ended and the host reports STOPPED.
TEST_F(ControleScmTest, AStopDuringALongCycleStaysPendingUntilTheLoopEnds) {
    Executando();
    controle.Recebe(P::Parar);
    for (int i = 0; i < 3; ++i) controle.Pulsa();  // the cycle goes on
    const std::vector<StatusScm> esperado = {
        {E::Parando, 1, 5000, false, 0},
        {E::Parando, 2, 5000, false, 0},
        {E::Parando, 3, 5000, false, 0},
        {E::Parando, 4, 5000, false, 0},
    };
    EXPECT_EQ(relatos, esperado);
    EXPECT_EQ(controle.Retira(false), P::Parar);  // the cycle ended: the loop takes it
    controle.Pulsa();
    EXPECT_EQ(relatos.back().Estado, E::Parando);
    controle.Informa(E::Parado);
    EXPECT_EQ(relatos.back(), (StatusScm{E::Parado, 0, 0, false, 0}));
}

TEST_F(ControleScmTest, PulsesLeaveSettledStatesAlone) {
    for (E estado : {E::Executando, E::Pausado, E::Parado}) {
        controle.Informa(estado);
        relatos.clear();
        controle.Pulsa();
        EXPECT_TRUE(relatos.empty());
    }
}

// Requests that arrive during a cycle, and what the system sees once the loop
// takes them. (A pause alone suspends the loop: see the test below.)
TEST_F(ControleScmTest, PauseAndContinueAreReportedWhenTheLoopActsOnThem) {
    struct Caso {
        const char* rotulo;
        std::vector<P> recebidos;  // by the control handler, before the loop looks
        std::vector<P> retirados;  // by the loop: Retira(false), then Retira(true) after a pause
        std::vector<E> estados;
    };
    const Caso casos[] = {
        {"pause and continue during a cycle",
         {P::Pausar, P::Continuar},
         {P::Pausar, P::Continuar},
         {E::Pausando, E::Continuando, E::Executando}},
        {"pause then stop during a cycle",
         {P::Pausar, P::Parar},
         {P::Pausar, P::Parar},
         {E::Pausando, E::Parando}},
        {"shutdown", {P::Desligar}, {P::Desligar}, {E::Parando}},
    };
    for (const auto& caso : casos) {
        Executando();
        for (P p : caso.recebidos) controle.Recebe(p);
        std::vector<P> retirados;
        retirados.push_back(*controle.Retira(false));
        if (retirados.back() == P::Pausar) retirados.push_back(*controle.Retira(true));
        while (auto p = controle.Retira(false)) retirados.push_back(*p);
        EXPECT_EQ(retirados, caso.retirados) << caso.rotulo;
        EXPECT_EQ(Estados(), caso.estados) << caso.rotulo;
    }
}

TEST_F(ControleScmTest, APausedLoopIsResumedOrStoppedFromAnotherThread) {
    for (P seguinte : {P::Continuar, P::Parar}) {
        Executando();
        controle.Recebe(P::Pausar);
        ASSERT_EQ(controle.Retira(false), P::Pausar);
        std::optional<P> obtido;
        std::thread laco([&] { obtido = controle.Retira(true); });
        while (controle.Atual().Estado != E::Pausado) std::this_thread::yield();
        EXPECT_EQ(Estados(), (std::vector<E>{E::Pausando, E::Pausado}));
        controle.Recebe(seguinte);
        laco.join();
        EXPECT_EQ(obtido, seguinte);
        EXPECT_EQ(controle.Atual().Estado, seguinte == P::Continuar ? E::Executando : E::Parando);
    }
}

// A stop is seen by a cycle without being taken, behind a queued pause, and
// ends a wait from another thread while STOP_PENDING is reported.
TEST_F(ControleScmTest, AStopIsSeenWithoutTakingItAndEndsAWait) {
    using namespace std::chrono;
    Executando();
    controle.Recebe(P::Pausar);
    EXPECT_FALSE(controle.AguardaParada(10ms));
    std::thread remetente([&] {
        std::this_thread::sleep_for(50ms);
        controle.Recebe(P::Parar);
    });
    const auto inicio = steady_clock::now();
    EXPECT_TRUE(controle.AguardaParada(60s));
    EXPECT_LT(steady_clock::now() - inicio, 30s);
    remetente.join();
    EXPECT_EQ(controle.Atual().Estado, E::Parando);
    EXPECT_EQ(controle.Retira(false), P::Pausar);
    EXPECT_TRUE(controle.AguardaParada(0ms));
    EXPECT_EQ(controle.Retira(false), P::Parar);
    EXPECT_FALSE(controle.AguardaParada(0ms));
}

// The pending state is reported before the service thread can take the
// request, so the thread's own later report is never overwritten by it.
TEST(ControleScm, AcknowledgesARequestBeforeTheLoopCanTakeIt) {
    std::atomic<bool> retirado = false;
    std::atomic<bool> foraDeOrdem = false;
    ControleScm controle([&](const StatusScm& s) {
        if (s.Estado == EstadoScm::Parando && retirado) foraDeOrdem = true;
    });
    controle.Informa(EstadoScm::Executando);
    std::thread laco([&] {
        while (controle.Retira(true) != P::Parar) {
        }
        retirado = true;
    });
    controle.Recebe(P::Parar);
    laco.join();
    EXPECT_FALSE(foraDeOrdem);
}

TEST_F(ControleScmTest, AnInterrogationRepeatsTheCurrentStatus) {
    Executando();
    controle.Recebe(P::Parar);
    controle.Repete();
    ASSERT_EQ(relatos.size(), 2u);
    EXPECT_EQ(relatos[0], relatos[1]);
}

}  // namespace
}  // namespace tav
