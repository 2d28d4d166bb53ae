// The service object's operator hooks: what it tells the operator once per
// start, and what it leaves after every cycle (status file, retention, the
// service manager's status line). None of it changes what a cycle does.

#include <chrono>
#include <string>

#include "platform/service_host.hpp"
#include "service/config_check.hpp"
#include "service/integration_service.hpp"
#include "service/metrics.hpp"
#include "service/retention.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

DataHora TIntegracaoTav::AgoraServico() const {
    return ambiente_.Relogio ? ambiente_.Relogio() : Agora();
}

int64_t TIntegracaoTav::InstanteServico() const {
    return ambiente_.Relogio ? SegundosEpoca(ambiente_.Relogio()) : AgoraUtc();
}

void TIntegracaoTav::AvisosInicio() {
    if (aguardaConfiguracao_) {
        ambiente_.RegistraFalha(AvisoSemConfiguracao(config_.ArquivoCfg) +
                                "; the service looks for it every second and starts its "
                                "cycles once it is there");
        return;
    }
    // What /CHECK reports, once per start; none of it changes what the
    // service does.
    try {
        const ArquivoIni ini(config_.ArquivoCfg);
        for (const Achado& achado : VerificaConfiguracao(ini, config_))
            ambiente_.RegistraFalha("Aviso: " + TextoAchado(achado));
    } catch (const std::exception& falha) {
        ambiente_.RegistraFalha(falha.what());
    }
}

void TIntegracaoTav::RegistraAtividade(bool forca) {
    const auto agora = std::chrono::steady_clock::now();
    if (!forca && agora - ultimaAtividade_ < std::chrono::seconds(60)) return;
    ultimaAtividade_ = agora;
    ciclo_.Atividade(InstanteServico());
    try {
        GravaSituacao(ArquivoSituacao(config_.PastaAplicacao, config_.ServiceName),
                      ciclo_.Resultado());
    } catch (const std::exception&) {
        // The cycle's end reports a status file that cannot be written.
    }
}

void TIntegracaoTav::AoFimDoCiclo(const std::string& erro) {
    const int64_t instanteFim = InstanteServico();
    const DataHora fim = DataHoraLocal(instanteFim);
    ciclo_.Termina(instanteFim, erro.empty() && !emProcessamento_, erro);
    const ResultadoCiclo& ciclo = ciclo_.Resultado();
    metricas_->CicloTerminado(ciclo, SegundosDesde1970());
    GravaMetricasAgora();

    try {
        GravaSituacao(ArquivoSituacao(config_.PastaAplicacao, config_.ServiceName), ciclo);
        avisoSituacao_ = false;
    } catch (const std::exception& falha) {
        // Once until it works again, not every minute.
        if (!avisoSituacao_) ambiente_.RegistraFalha(falha.what());
        avisoSituacao_ = true;
    }

    if (config_.DiasRetencao > 0) {
        const auto r =
            AplicaRetencao(config_.PastaLog, config_.PastaXml, config_.DiasRetencao, fim);
        if (r.Logs > 0 || r.Pastas > 0) {
            try {
                log_.GravaLogTexto(U"Retenção de "_cp + std::to_string(config_.DiasRetencao) +
                                   " dias: removidos " + std::to_string(r.Logs) +
                                   U" logs diários e "_cp + std::to_string(r.Pastas) +
                                   " pastas de arquivos XML");
            } catch (const std::exception&) {
                // The next cycle's own lines report a text log that fails.
            }
        }
    }

    const auto t = ciclo.Soma();
    std::string estado = "last cycle " + FormatDateTime("hh:nn", fim) + ": " +
                         std::to_string(t.Enviados) + " relayed, " + std::to_string(t.Recusados) +
                         " refused, " + std::to_string(t.Falhas) + " failed";
    for (const auto& site : ciclo.Sites)
        if (site.Situacao == ResultadoSite::Estado::Falhou) estado += "; " + site.Secao + " failed";
    if (!ciclo.Concluido && !erro.empty()) estado += "; cycle failed: " + erro;
    if (!ciclo.DiarioDanificado.empty()) estado += "; JOURNAL DAMAGED, nothing relayed";
    // A full disk: the service goes on, and says why its log is silent.
    if (!log_.Falha().empty()) estado += "; " + log_.Falha();
    if (config_.IntervaloSegundos > 0) {
        // An instant later, in local time again: a clock change in between
        // is the zone's to tell.
        estado += "; next about " +
                  FormatDateTime("hh:nn", DataHoraLocal(instanteFim + config_.IntervaloSegundos));
    }
    estadoGerenciador_ = "STATUS=" + Cp1252ToUtf8(estado);
    NotificaGerenciador(estadoGerenciador_);
}

}  // namespace tav
