// The service object's metrics file and its signs of life: what an operator's
// monitoring reads while the service runs. None of it changes what a cycle
// does; a metrics file that cannot be written is reported once, until it can.

#include <map>
#include <string>

#include "platform/service_host.hpp"
#include "service/accept_journal.hpp"
#include "service/config.hpp"
#include "service/integration_service.hpp"
#include "service/metrics.hpp"

namespace tav {

namespace {

// How often a long cycle rewrites the metrics file, in seconds: the
// last-activity time is read against a limit of minutes.
constexpr double kIntervaloAtividade = 60;

}  // namespace

void TIntegracaoTav::GravaMetricasAgora() const {
    if (config_.ArquivoMetricas.empty()) return;
    try {
        // The journal's entries, per site section of the configuration: an
        // entry of an earlier version names the site as the configuration
        // does, a newer one by the server's own names, known once the site
        // was reached; an entry of a site not known so far is named by them.
        std::map<std::string, int64_t> porSite;
        double maisAntigo = 0;
        std::map<ChaveSite, std::string> secaoDe;
        for (const auto& [secao, chave] : filiais_->Identidades()) secaoDe.emplace(chave, secao);
        if (!aguardaConfiguracao_) {
            const ArquivoIni leitor(config_.ArquivoCfg);
            for (const std::string& secao : leitor.LeSecoesFiliais()) {
                const ConfiguracaoFilial filial = CarregaFilial(leitor, secao);
                secaoDe.emplace(ChaveSite{false, filial.Server, filial.DatabaseName}, secao);
                porSite[secao] = 0;
            }
        }
        for (const ChaveSite& site : diario_->Sites()) {
            const auto secao = secaoDe.find(site);
            const std::string nome =
                secao != secaoDe.end() ? secao->second : site.Servidor + "/" + site.Banco;
            const auto entradas = diario_->Pendentes(site);
            porSite[nome] += static_cast<int64_t>(entradas.size());
            for (const auto& e : entradas) {
                const double quando = InstanteMetricaDiario(e.RecebidoEm);
                if (maisAntigo == 0 || quando < maisAntigo) maisAntigo = quando;
            }
        }
        metricas_->Diario(std::move(porSite), maisAntigo,
                          diario_->Motivo().empty() && !diario_->Danificado());
        metricasGravadas_ = SegundosDesde1970();
        GravaMetricas(config_.ArquivoMetricas, metricas_->Texto());
        avisoMetricas_ = false;
    } catch (const std::exception& falha) {
        if (!avisoMetricas_) ambiente_.RegistraFalha(falha.what());
        avisoMetricas_ = true;
    }
}

void TIntegracaoTav::SinalDeVida() const {
    SinalizaVida();
    if (!emProcessamento_ || config_.ArquivoMetricas.empty()) return;
    const double agora = SegundosDesde1970();
    if (agora - metricasGravadas_ < kIntervaloAtividade) return;
    metricas_->Atividade(agora);
    GravaMetricasAgora();
}

}  // namespace tav
