/*
 * Keeps the SCM status and the control queue under one mutex. Recebe reports a request's pending
 * state and queues it. Retira hands requests to the service thread and turns Pausando into Pausado
 * or Continuando into Executando when the thread reaches that point. Pulsa re-reports a pending
 * state with the next checkpoint. Every report goes through ReportaTravado with the mutex held, so
 * reports reach reporta_ one at a time and in order.
 */
#include "platform/service_control.hpp"

#include <algorithm>

namespace tav {
namespace {

bool Pendente(EstadoScm estado) {
    switch (estado) {
        case EstadoScm::Iniciando:
        case EstadoScm::Parando:
        case EstadoScm::Continuando:
        case EstadoScm::Pausando:
            return true;
        default:
            return false;
    }
}

}  // namespace

ControleScm::ControleScm(Reporta reporta) : reporta_(std::move(reporta)) {}

void ControleScm::ReportaTravado(EstadoScm estado, uint32_t falha) {
    status_.Estado = estado;
    status_.Falha = falha;
    // Each report of a pending state takes the next checkpoint (1, 2, 3 across Pulsa calls); any
    // settled state resets the count, so the next pending state starts again from 1.
    if (Pendente(estado)) {
        status_.Checkpoint = ++checkpoint_;
        status_.EsperaMs = kEsperaMs;
    } else {
        checkpoint_ = 0;
        status_.Checkpoint = 0;
        status_.EsperaMs = 0;
    }
    // Nothing more can be asked of a service that is starting or stopping.
    status_.AceitaControles = estado != EstadoScm::Iniciando && estado != EstadoScm::Parando &&
                              estado != EstadoScm::Parado;
    reporta_(status_);
}

void ControleScm::Informa(EstadoScm estado, uint32_t falha) {
    std::lock_guard trava(mutex_);
    ReportaTravado(estado, falha);
}

void ControleScm::Recebe(PedidoControle pedido) {
    {
        std::lock_guard trava(mutex_);
        switch (pedido) {
            case PedidoControle::Parar:
            case PedidoControle::Desligar:
                ReportaTravado(EstadoScm::Parando, 0);
                break;
            case PedidoControle::Pausar:
                ReportaTravado(EstadoScm::Pausando, 0);
                break;
            case PedidoControle::Continuar:
                ReportaTravado(EstadoScm::Continuando, 0);
                break;
        }
        fila_.push_back(pedido);
    }
    // Notified after the lock is released; the waiters in Retira and AguardaParada check the queue
    // again themselves.
    chegou_.notify_all();
}

void ControleScm::Repete() {
    std::lock_guard trava(mutex_);
    reporta_(status_);
}

void ControleScm::Pulsa() {
    std::lock_guard trava(mutex_);
    if (Pendente(status_.Estado)) ReportaTravado(status_.Estado, 0);
}

StatusScm ControleScm::Atual() const {
    std::lock_guard trava(mutex_);
    return status_;
}

std::optional<PedidoControle> ControleScm::Retira(bool esperar) {
    std::unique_lock trava(mutex_);
    if (esperar) {
        // The service thread suspends itself here: that is the pause.
        if (status_.Estado == EstadoScm::Pausando && fila_.empty()) {
            ReportaTravado(EstadoScm::Pausado, 0);
        }
        chegou_.wait(trava, [this] { return !fila_.empty(); });
    }
    if (fila_.empty()) return std::nullopt;
    const PedidoControle pedido = fila_.front();
    fila_.pop_front();
    // Executando follows only the last queued continue, so the pending state of a request still in
    // the queue is not overwritten.
    if (pedido == PedidoControle::Continuar && status_.Estado == EstadoScm::Continuando &&
        fila_.empty()) {
        ReportaTravado(EstadoScm::Executando, 0);
    }
    return pedido;
}

bool ControleScm::AguardaParada(std::chrono::milliseconds tempo) {
    // The pending state meanwhile is kept alive by the host's pulse.
    std::unique_lock trava(mutex_);
    return chegou_.wait_for(
        trava, tempo, [this] { return std::any_of(fila_.begin(), fila_.end(), EncerraServico); });
}

}  // namespace tav
