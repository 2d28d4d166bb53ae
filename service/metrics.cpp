/*
 * Gathers the service's counters and gauges between cycles and renders them as Prometheus text
 * exposition for GravaMetricas to write to a file. Callers feed MetricasServico through its
 * recording methods: counters and histograms only grow, while gauges such as pending records,
 * ages, the journal and the last cycle's times are overwritten by each call. Texto reads that
 * state without changing it and writes every family in a fixed order through Exposicao, whose
 * Familia header must come before that family's samples. CicloIniciado must come before
 * CicloTerminado, because the cycle's duration is its end minus the start that CicloIniciado
 * recorded.
 */
#include "service/metrics.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/durable_file.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {

namespace {

// Only these operations are written by Texto, in this order, whether or not they were called; a
// Chamada under any other name is counted in chamadas_ but never appears in the text.
constexpr std::string_view kOperacoes[] = {"Autenticar", "SendRest"};
// All five outcomes, in the order their samples are written; each maps to its label through
// NomeResultadoChamada.
constexpr ResultadoChamada kResultados[] = {
    ResultadoChamada::Ok, ResultadoChamada::Recusada, ResultadoChamada::Falhou,
    ResultadoChamada::ErroTransporte, ResultadoChamada::Excedida};

// A label value: UTF-8, with backslash, double quote and line feed escaped.
std::string Rotulo(std::string_view cp1252) {
    std::string saida;
    // Converts to UTF-8 before escaping; every byte of a multi-byte UTF-8 character is 0x80 or
    // above, so only the ASCII backslash, quote and line feed can match. For example, a"b becomes
    // a\"b.
    for (char c : Cp1252ToUtf8(cp1252)) {
        if (c == '\\') {
            saida += "\\\\";
        } else if (c == '"') {
            saida += "\\\"";
        } else if (c == '\n') {
            saida += "\\n";
        } else {
            saida += c;
        }
    }
    return saida;
}

// Gives a sample value or bucket limit as text: 3.0 becomes "3" and 0.05 becomes "0.05", so a
// bucket reads le="1" rather than le="1.000000".
std::string Numero(double valor) {
    // NaN and infinities become 0, so that no sample value reads as nan or inf.
    if (!std::isfinite(valor)) return "0";
    char texto[64];
    // Whole values below 1e15 are printed with %.0f, with no fraction or exponent. Larger or
    // fractional values take %.15g, which may switch to exponent form, as in 1e20 giving "1e+20".
    if (valor == std::floor(valor) && std::fabs(valor) < 1e15) {
        std::snprintf(texto, sizeof texto, "%.0f", valor);
    } else {
        std::snprintf(texto, sizeof texto, "%.15g", valor);
    }
    return texto;
}

// Builds the exposition text in one string. Texto can only be called on an rvalue and moves the
// text out, so it is called once, at the end.
class Exposicao {
  public:
    void Familia(std::string_view nome, std::string_view tipo, std::string_view ajuda) {
        texto_ += "# HELP " + std::string(nome) + " " + std::string(ajuda) + "\n";
        texto_ += "# TYPE " + std::string(nome) + " " + std::string(tipo) + "\n";
    }
    void Amostra(std::string_view nome, std::string_view rotulos, double valor) {
        texto_ += nome;
        // An empty label set gives the bare name, as in "tav_journal_healthy 1".
        if (!rotulos.empty()) texto_ += "{" + std::string(rotulos) + "}";
        texto_ += " " + Numero(valor) + "\n";
    }
    // A histogram's samples under one label set: a cumulative bucket per
    // limit, +Inf, the sum and the count.
    void Histograma(std::string_view nome, const std::string& rotulo,
                    std::span<const double> limites, std::span<const int64_t> faixas, int64_t total,
                    double soma) {
        // The caller's faixas are already cumulative, because Chamada and AtrasoEvento increment
        // every bucket whose limit is at or above the value. rotulo is never empty here, since
        // each bucket's le label is joined to it with a comma.
        const std::string balde = std::string(nome) + "_bucket";
        for (size_t i = 0; i < limites.size(); ++i) {
            Amostra(balde, rotulo + ",le=\"" + Numero(limites[i]) + "\"",
                    static_cast<double>(faixas[i]));
        }
        // The +Inf bucket is the total, so it also counts values above the last limit.
        Amostra(balde, rotulo + ",le=\"+Inf\"", static_cast<double>(total));
        Amostra(std::string(nome) + "_sum", rotulo, soma);
        Amostra(std::string(nome) + "_count", rotulo, static_cast<double>(total));
    }
    std::string Texto() && { return std::move(texto_); }

  private:
    std::string texto_;
};

// Gives the single label site="…", which the per-site families use.
std::string RotuloSite(std::string_view site) {
    return "site=\"" + Rotulo(site) + "\"";
}

// Gives site="…",routine="…", in that order, from a (section, routine) key.
std::string RotuloSiteRotina(const std::pair<std::string, std::string>& chave) {
    return RotuloSite(chave.first) + ",routine=\"" + Rotulo(chave.second) + "\"";
}

}  // namespace

// ErroTransporte, and any value not named in the switch, falls through to "transport_error".
std::string_view NomeResultadoChamada(ResultadoChamada resultado) {
    switch (resultado) {
        case ResultadoChamada::Ok:
            return "ok";
        case ResultadoChamada::Recusada:
            return "refused";
        case ResultadoChamada::Falhou:
            return "failed";
        case ResultadoChamada::Excedida:
            return "too_large";
        case ResultadoChamada::ErroTransporte:
            break;
    }
    return "transport_error";
}

// Wall-clock time with a fraction of a second, as the timestamp gauges expose it.
double SegundosDesde1970() {
    const std::chrono::duration<double> desde = std::chrono::system_clock::now().time_since_epoch();
    return desde.count();
}

// A negative interval counts as 0: an interval of 60 gives 420, and one of -5 gives 300.
int64_t LimiteSilencioPadrao(int64_t intervaloSegundos) {
    return 2 * std::max<int64_t>(intervaloSegundos, 0) + 300;
}

// LimiteSemAtividade is in minutes, so 10 gives 600 seconds. A value of 0 or less falls back to
// the default that the interval gives.
int64_t LimiteSilencio(int32_t limiteSemAtividade, int64_t intervaloSegundos) {
    return limiteSemAtividade > 0 ? static_cast<int64_t>(limiteSemAtividade) * 60
                                  : LimiteSilencioPadrao(intervaloSegundos);
}

// A receipt time of 0 or less means unknown and becomes 1, which is older than any real receipt,
// so the age alert fires for that entry.
double InstanteMetricaDiario(int64_t recebidoEm) {
    return recebidoEm > 0 ? static_cast<double>(recebidoEm) : 1;
}

void MetricasServico::Configura(std::string versao, int64_t intervalo, int64_t limiteSilencio) {
    versao_ = std::move(versao);
    intervalo_ = intervalo;
    limiteSilencio_ = limiteSilencio;
}

// Both are set because a cycle's start is also a sign of life; CicloTerminado measures the
// duration from inicio_.
void MetricasServico::CicloIniciado(double quando) {
    inicio_ = quando;
    atividade_ = quando;
}

// The counters add up across cycles, while each routine's pending gauge is replaced. A routine
// that does not run in this cycle keeps its last gauge value.
void MetricasServico::CicloTerminado(const ResultadoCiclo& ciclo, double fim) {
    for (const auto& site : ciclo.Sites) {
        for (const auto& r : site.Rotinas) {
            const SiteRotina chave{site.Secao, r.Rotina};
            Contadores& c = contadores_[chave];
            c.Enviados += r.Enviados;
            c.Recusados += r.Recusados;
            c.Falhas += r.Falhas;
            // A negative pending count is clamped to 0, both for the running sum and for the
            // gauge.
            c.Pendentes += std::max(r.Pendentes(), 0);
            pendentes_[chave] = std::max(r.Pendentes(), 0);
        }
    }
    // Replaced on every cycle, so an outage shows only for the last cycle.
    gatewayFora_ = ciclo.GatewayFora().has_value();
    fim_ = fim;
    // Clamped to 0 if the end comes before the recorded start.
    duracao_ = std::max(fim - inicio_, 0.0);
    atividade_ = fim;
}

void MetricasServico::Atividade(double quando) {
    atividade_ = quando;
}

void MetricasServico::SiteAlcancado(std::string_view secao, bool alcancado) {
    // operator[] creates a streak of 0 for a new section. Three failures followed by a success
    // give 1, 2, 3 and then 0.
    int64_t& ciclos = inalcancavel_[std::string(secao)];
    ciclos = alcancado ? 0 : ciclos + 1;
}

void MetricasServico::SitePulado(std::string_view secao) {
    ++pulados_[std::string(secao)];
}

void MetricasServico::Chamada(std::string_view operacao, ResultadoChamada resultado,
                              double segundos) {
    Chamadas& c = chamadas_[std::string(operacao)];
    ++c.PorResultado[std::string(NomeResultadoChamada(resultado))];
    // The buckets are cumulative: a call of 0.3 seconds adds to every bucket from 0.5 to 120 but
    // not to 0.05, 0.1 or 0.25.
    for (size_t i = 0; i < kLimitesDuracao.size(); ++i)
        if (segundos <= kLimitesDuracao[i]) ++c.Faixas[i];
    ++c.Total;
    c.Soma += segundos;
}

void MetricasServico::IdadesPendentes(std::string_view secao,
                                      const std::map<std::string, int64_t>& idades) {
    // First drops every age of this section, so a routine missing from idades loses its sample
    // instead of keeping a stale one.
    std::erase_if(idadesPendentes_, [&](const auto& e) { return e.first.first == secao; });
    for (const auto& [rotina, idade] : idades)
        idadesPendentes_[{std::string(secao), rotina}] = idade;
}

void MetricasServico::AtrasoEvento(std::string_view rotina, double segundos) {
    Atrasos& a = atrasos_[std::string(rotina)];
    // The same cumulative counting as in Chamada: a delay of 400 seconds adds to every bucket from
    // 900 upward.
    for (size_t i = 0; i < kLimitesAtraso.size(); ++i)
        if (segundos <= kLimitesAtraso[i]) ++a.Faixas[i];
    ++a.Total;
    a.Soma += segundos;
}

void MetricasServico::Diario(std::map<std::string, int64_t> porSite, double maisAntigo,
                             bool saudavel) {
    // Replaces the whole per-site map, so a site with nothing held left out of porSite has no
    // sample any more.
    diario_ = std::move(porSite);
    diarioAntigo_ = maisAntigo;
    diarioSaudavel_ = saudavel;
}

std::string MetricasServico::Texto() const {
    Exposicao e;
    // Writes one family header and then one sample per (site, routine) key in contadores_, with
    // valor choosing the field.
    const auto porSiteRotina = [&](std::string_view nome, std::string_view tipo,
                                   std::string_view ajuda, auto valor) {
        e.Familia(nome, tipo, ajuda);
        for (const auto& [chave, c] : contadores_)
            e.Amostra(nome, RotuloSiteRotina(chave), static_cast<double>(valor(c)));
    };
    porSiteRotina("tav_records_relayed_total", "counter",
                  "Records the portal accepted and that were marked, since the process started.",
                  [](const Contadores& c) { return c.Enviados; });
    porSiteRotina("tav_records_refused_total", "counter",
                  "Records the portal refused and that were marked as refused, since the process "
                  "started.",
                  [](const Contadores& c) { return c.Recusados; });
    porSiteRotina("tav_records_failed_total", "counter",
                  "Records whose relay failed and that stay pending, since the process started.",
                  [](const Contadores& c) { return c.Falhas; });
    porSiteRotina("tav_records_left_pending_total", "counter",
                  "Records left pending at the end of a routine, summed over the cycles since "
                  "the process started.",
                  [](const Contadores& c) { return c.Pendentes; });

    e.Familia("tav_pending_records", "gauge",
              "Records left pending in the view at the end of the last cycle that ran it.");
    for (const auto& [chave, n] : pendentes_)
        e.Amostra("tav_pending_records", RotuloSiteRotina(chave), static_cast<double>(n));

    e.Familia("tav_pending_oldest_age_seconds", "gauge",
              "Age of the oldest event pending in the view, from its occurrence time, as read "
              "after the site's routines in the last cycle that reached it.");
    for (const auto& [chave, idade] : idadesPendentes_)
        e.Amostra("tav_pending_oldest_age_seconds", RotuloSiteRotina(chave),
                  static_cast<double>(idade));
    e.Familia("tav_event_delay_limit_seconds", "gauge",
              "How long an event may wait from its occurrence (LimiteAtrasoEvento; 0: no limit).");
    e.Amostra("tav_event_delay_limit_seconds", "", static_cast<double>(limiteAtraso_));

    // Single-value gauges with no labels; the values stay at 0 until the matching calls set them.
    const std::pair<const char*, std::pair<const char*, double>> instantes[] = {
        {"tav_last_cycle_start_timestamp_seconds",
         {"When the last cycle began (0: none yet).", inicio_}},
        {"tav_last_cycle_end_timestamp_seconds",
         {"When the last cycle ended (0: none yet).", fim_}},
        {"tav_last_cycle_duration_seconds", {"How long the last cycle ran.", duracao_}},
        {"tav_last_activity_timestamp_seconds",
         {"The last sign of life: a start, a cycle's end, or about every minute during a "
          "cycle.",
          atividade_}},
        {"tav_staleness_limit_seconds",
         {"How long without a sign of life counts as stuck.",
          static_cast<double>(limiteSilencio_)}},
        {"tav_cycle_interval_seconds",
         {"The configured interval between cycles (Intervalo).", static_cast<double>(intervalo_)}},
    };
    for (const auto& [nome, valor] : instantes) {
        e.Familia(nome, "gauge", valor.first);
        e.Amostra(nome, "", valor.second);
    }

    e.Familia("tav_journal_held_entries", "gauge",
              "Accepted relays whose mark the site database has not yet written.");
    for (const auto& [site, n] : diario_)
        e.Amostra("tav_journal_held_entries", RotuloSite(site), static_cast<double>(n));
    e.Familia("tav_journal_oldest_entry_timestamp_seconds", "gauge",
              "When the service received the oldest held acceptance (0: none held; 1: "
              "received at an unknown time, by an earlier version).");
    e.Amostra("tav_journal_oldest_entry_timestamp_seconds", "", diarioAntigo_);
    e.Familia("tav_journal_healthy", "gauge",
              "1 while the journal of accepted relays can be used; 0 when it cannot be written "
              "or is damaged (nothing is relayed then).");
    e.Amostra("tav_journal_healthy", "", diarioSaudavel_ ? 1 : 0);

    e.Familia("tav_gateway_outage", "gauge",
              "1 when no site could authenticate at the gateway in the last cycle; 0 when one "
              "could, or none had to.");
    e.Amostra("tav_gateway_outage", "", gatewayFora_ ? 1 : 0);

    e.Familia("tav_site_unreachable_cycles", "gauge",
              "Consecutive cycles the site's database could not be connected to; 0 when it was.");
    for (const auto& [site, n] : inalcancavel_)
        e.Amostra("tav_site_unreachable_cycles", RotuloSite(site), static_cast<double>(n));
    e.Familia("tav_sites_skipped_total", "counter",
              "Times a site was skipped because another instance held its database.");
    for (const auto& [site, n] : pulados_)
        e.Amostra("tav_sites_skipped_total", RotuloSite(site), static_cast<double>(n));

    // Every operation and outcome is there from the start, so that a rate
    // over them never begins with a missing series.
    e.Familia("tav_gateway_calls_total", "counter",
              "Gateway calls by operation and outcome (ok, refused, failed, transport_error, "
              "too_large).");
    // Writes every pair of operation and outcome, with 0 when none was seen, so the series exist
    // from the first write.
    for (std::string_view operacao : kOperacoes) {
        const auto achou = chamadas_.find(std::string(operacao));
        for (ResultadoChamada resultado : kResultados) {
            const std::string nome(NomeResultadoChamada(resultado));
            int64_t n = 0;
            if (achou != chamadas_.end()) {
                const auto r = achou->second.PorResultado.find(nome);
                if (r != achou->second.PorResultado.end()) n = r->second;
            }
            e.Amostra("tav_gateway_calls_total",
                      "operation=\"" + std::string(operacao) + "\",outcome=\"" + nome + "\"",
                      static_cast<double>(n));
        }
    }
    e.Familia("tav_gateway_call_duration_seconds", "histogram",
              "How long gateway calls took, by operation.");
    for (std::string_view operacao : kOperacoes) {
        const auto achou = chamadas_.find(std::string(operacao));
        // A zeroed Chamadas stands for an operation with no calls yet, so its histogram is written
        // with all buckets at 0.
        const Chamadas vazio;
        const Chamadas& c = achou != chamadas_.end() ? achou->second : vazio;
        e.Histograma("tav_gateway_call_duration_seconds",
                     "operation=\"" + std::string(operacao) + "\"", kLimitesDuracao, c.Faixas,
                     c.Total, c.Soma);
    }

    e.Familia("tav_event_delay_seconds", "histogram",
              "From an accepted event's occurrence to its acceptance, by routine.");
    // Unlike the gateway calls, a routine has no delay histogram until its first AtrasoEvento.
    for (const auto& [rotina, a] : atrasos_) {
        e.Histograma("tav_event_delay_seconds", "routine=\"" + Rotulo(rotina) + "\"",
                     kLimitesAtraso, a.Faixas, a.Total, a.Soma);
    }

    e.Familia("tav_build_info", "gauge", "The program's version, as a label.");
    // The version is carried in the label; the value is always 1.
    e.Amostra("tav_build_info", "version=\"" + Rotulo(versao_) + "\"", 1);
    return std::move(e).Texto();
}

void GravaMetricas(std::string_view arquivo, std::string_view texto) {
    // The text is UTF-8 already, and its lines end in LF alone.
    try {
        GravaArquivoInteiro(arquivo, texto);
    } catch (const FalhaGravacao& falha) {
        // Substituindo tells apart a failure to replace the existing file from a failure to write
        // it; either is raised again as Error naming the file.
        throw Error("the metrics file " + std::string(arquivo) +
                    (falha.Substituindo() ? " cannot be replaced: " : " cannot be written: ") +
                    falha.what());
    }
}

}  // namespace tav
