#pragma once

// The service's metrics, as the Prometheus text exposition that the textfile
// collectors of node_exporter and windows_exporter read: counters since the
// process started, the last cycle, the gateway's calls and the journal of
// accepted relays. Written after every cycle, at start, and about once a
// minute while a long cycle runs, when [Configuracoes] ArquivoMetricas names
// a file. Every name is listed in docs/operations.md; alert rules are written
// against them, so a name never changes.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/settings.hpp"
#include "service/cycle_status.hpp"

namespace tav {

// The outcome label of tav_gateway_calls_total.
std::string_view NomeResultadoChamada(ResultadoChamada resultado);

class MetricasServico {
  public:
    // The histogram's upper bounds (seconds): from a quick answer to the
    // whole call's limit.
    static constexpr std::array<double, 11> kLimitesDuracao = {0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                                               5,    10,  30,   60,  120};

    // The delay histogram's upper bounds (seconds): from a minute to a week.
    static constexpr std::array<double, 11> kLimitesAtraso = {
        60, 300, 900, 1800, 3600, 7200, 21600, 43200, 86400, 259200, 604800};

    // versao: tav_build_info's label. Intervals in seconds.
    void Configura(std::string versao, int64_t intervalo, int64_t limiteSilencio);

    void CicloIniciado(double quando);
    // Adds the cycle's outcomes to the counters, sets the pending gauges of
    // every routine it ran and the last cycle's end and duration.
    void CicloTerminado(const ResultadoCiclo& ciclo, double fim);
    void Atividade(double quando);
    // A site section connected to (or not) in this cycle.
    void SiteAlcancado(std::string_view secao, bool alcancado);
    // A site section skipped because another instance held its database.
    void SitePulado(std::string_view secao);
    void Chamada(std::string_view operacao, ResultadoChamada resultado, double segundos);

    // The journal of accepted relays: entries held per site section, the
    // oldest one's acceptance time (0: none) and whether it can be used.
    void Diario(std::map<std::string, int64_t> porSite, double maisAntigo, bool saudavel);

    // The age in seconds of the oldest pending event of each routine of a
    // site section, as read after its routines; a routine left out (nothing
    // pending, or no time that is a date) has no sample until it has one.
    void IdadesPendentes(std::string_view secao, const std::map<std::string, int64_t>& idades);
    // One accepted record: the acceptance's instant minus its occurrence's.
    void AtrasoEvento(std::string_view rotina, double segundos);
    // LimiteAtrasoEvento in seconds; 0: none.
    void LimiteAtraso(int64_t segundos) { limiteAtraso_ = segundos; }

    // The exposition text (UTF-8, LF line ends).
    std::string Texto() const;

  private:
    struct Contadores {
        int64_t Enviados = 0, Recusados = 0, Falhas = 0, Pendentes = 0;
    };
    struct Chamadas {
        std::map<std::string, int64_t> PorResultado;
        std::array<int64_t, kLimitesDuracao.size()> Faixas{};
        int64_t Total = 0;
        double Soma = 0;
    };
    using SiteRotina = std::pair<std::string, std::string>;
    struct Atrasos {
        std::array<int64_t, kLimitesAtraso.size()> Faixas{};
        int64_t Total = 0;
        double Soma = 0;
    };

    std::string versao_;
    int64_t intervalo_ = 0, limiteSilencio_ = 0;
    double inicio_ = 0, fim_ = 0, duracao_ = 0, atividade_ = 0;
    bool gatewayFora_ = false;
    std::map<SiteRotina, Contadores> contadores_;
    std::map<SiteRotina, int64_t> pendentes_;
    std::map<std::string, int64_t> inalcancavel_;
    std::map<std::string, int64_t> pulados_;
    std::map<std::string, Chamadas> chamadas_;
    std::map<std::string, int64_t> diario_;
    double diarioAntigo_ = 0;
    bool diarioSaudavel_ = true;
    std::map<SiteRotina, int64_t> idadesPendentes_;
    std::map<std::string, Atrasos> atrasos_;
    int64_t limiteAtraso_ = 0;
};

// Now, in seconds since 1970 (UTC), as the exposition gives times.
double SegundosDesde1970();

// The staleness limit when no other is configured: two intervals and five
// minutes, measured from the last sign of life.
int64_t LimiteSilencioPadrao(int64_t intervaloSegundos);
// The staleness limit the metrics and /STATUS give, in seconds:
// LimiteSemAtividade (minutes) when above 0, else the default.
int64_t LimiteSilencio(int32_t limiteSemAtividade, int64_t intervaloSegundos);

// A held acceptance's time as tav_journal_oldest_entry_timestamp_seconds
// gives it: when the service received it (EnvioAceito::RecebidoEm); 1, as old
// as can be, when that is unknown (entries of earlier versions), so that the
// age alert fires for it as /STATUS does.
double InstanteMetricaDiario(int64_t recebidoEm);

// Written as a temporary file beside it, then renamed over it, so that a
// collector never reads half a file. Raises Error naming the file.
void GravaMetricas(std::string_view arquivo, std::string_view texto);

}  // namespace tav
