#pragma once

// The service's state as the Windows Service Control Manager sees it, kept
// apart from the system calls that report it so that its rules can be checked
// anywhere:
// - a request is acknowledged with its pending state before the service
//   thread can see it, so a late report never overwrites a later state;
// - a pending state is reported again with a growing checkpoint and a wait
//   hint for as long as the service thread is busy (a long cycle), so a stop
//   stays STOP_PENDING until the cycle ends and is never reported early;
// - PAUSED is reported when the service thread suspends itself, RUNNING when
//   it takes the continue request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/service_host.hpp"

namespace tav {

// The values of the Windows SERVICE_* states.
enum class EstadoScm : uint32_t {
    Parado = 1,
    Iniciando = 2,
    Parando = 3,
    Executando = 4,
    Continuando = 5,
    Pausando = 6,
    Pausado = 7,
};

struct StatusScm {
    EstadoScm Estado = EstadoScm::Parado;
    uint32_t Checkpoint = 0;       // grows while a state is pending; 0 otherwise
    uint32_t EsperaMs = 0;         // wait hint of a pending state
    bool AceitaControles = false;  // stop, pause and continue, shutdown
    uint32_t Falha = 0;            // service-specific exit code when stopped by a failure

    bool operator==(const StatusScm&) const = default;
};

class ControleScm final : public FilaControle {
  public:
    static constexpr uint32_t kEsperaMs = 5000;

    // reporta is called for every report, in order, one at a time.
    using Reporta = std::function<void(const StatusScm&)>;
    explicit ControleScm(Reporta reporta);

    // The host's own steps: starting, running, stopped (with the failure code
    // of a run loop that ended by a failure).
    void Informa(EstadoScm estado, uint32_t falha = 0);

    // A request from the control handler's thread: acknowledged with its
    // pending state, then queued for the service thread.
    void Recebe(PedidoControle pedido);

    // The current status once more (an interrogation).
    void Repete();

    // Called regularly (well within the wait hint): a pending state is
    // reported again with the next checkpoint.
    void Pulsa();

    StatusScm Atual() const;

    // FilaControle, for the service thread.
    std::optional<PedidoControle> Retira(bool esperar) override;
    bool AguardaParada(std::chrono::milliseconds tempo) override;

  private:
    void ReportaTravado(EstadoScm estado, uint32_t falha);

    Reporta reporta_;
    mutable std::mutex mutex_;
    std::condition_variable chegou_;
    std::deque<PedidoControle> fila_;
    StatusScm status_;
    uint32_t checkpoint_ = 0;
};

}  // namespace tav
