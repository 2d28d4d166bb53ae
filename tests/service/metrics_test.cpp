/*
 * Tests for the service's metrics. MetricasServico gathers cycle results, site reachability,
 * gateway calls, journal state and event delays, and Texto renders them. Interpreta parses that
 * text back line by line, so the tests can check exact series names, label escaping and values.
 * Each test calls the recording methods, reads Texto once and compares selected samples; extra
 * samples are not treated as an error. The last tests check InstanteMetricaDiario, that
 * GravaMetricas replaces a file whole, and LimiteAlertas' per-minute admission.
 */
#include "service/metrics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/alert_limit.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/fontes.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

// The exposition read back as Prometheus reads it: every line a comment or a
// sample; every sample's family declared by a TYPE line before it.
struct Lido {
    // Maps each family name to its declared type, filled as TYPE lines are met, so a sample can
    // only find families declared above it.
    std::map<std::string, std::string> Tipos;
    std::map<std::string, double> Amostras;  // "name{labels}" -> value
    // Empty when the text parsed; otherwise the last problem found, since each later error
    // overwrites an earlier one.
    std::string Erro;
};

// Classifies each line as TYPE, HELP or sample and rejects anything else, blank lines included. In
// the sample pattern, group 1 is the name, group 2 the whole braced label set and group 7 the
// value; label values may hold backslash escapes.
Lido Interpreta(const std::string& texto) {
    static const std::regex amostra(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*")*)\})? (-?[0-9.e+]+|\+Inf|NaN)$)");
    static const std::regex tipo(
        R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$)");
    Lido lido;
    std::istringstream linhas(texto);
    std::string linha;
    // Checked before the loop because getline drops the final line feed; a later error still
    // replaces this message.
    if (texto.empty() || texto.back() != '\n') lido.Erro = "the text does not end in a line feed";
    while (std::getline(linhas, linha)) {
        std::smatch m;
        if (std::regex_match(linha, m, tipo)) {
            lido.Tipos[m[1]] = m[2];
        } else if (linha.starts_with("# HELP ")) {
        } else if (std::regex_match(linha, m, amostra)) {
            std::string familia = m[1];
            // Histogram series add _bucket, _sum or _count to the family name. For example,
            // tav_gateway_call_duration_seconds_bucket maps back to
            // tav_gateway_call_duration_seconds only when that base was typed. std::min keeps the
            // length from wrapping below zero when the name is shorter than the suffix.
            for (const char* sufixo : {"_bucket", "_sum", "_count"}) {
                const std::string base = familia.substr(
                    0, familia.size() - std::min(familia.size(), std::string(sufixo).size()));
                if (familia.ends_with(sufixo) && lido.Tipos.count(base)) familia = base;
            }
            if (!lido.Tipos.count(familia)) lido.Erro = "no TYPE before " + linha;
            // The key joins the name and the label text exactly as written, so expected keys must
            // match label order and escaping byte for byte.
            lido.Amostras[m[1].str() + m[2].str()] = std::stod(m[7]);
        } else {
            lido.Erro = "not a line of the format: " + linha;
        }
    }
    return lido;
}

// Builds a cycle with one site holding one routine, so every per-routine series has a single label
// set.
ResultadoCiclo Ciclo(int enviados, int recusados, int falhas, int lidos) {
    ResultadoCiclo ciclo;
    ResultadoSite site;
    // A quote, a backslash and the byte \xE7 exercise escaping and re-encoding of the section name
    // in labels.
    site.Secao = "Porto \"Sul\"\\\xE7";
    ResultadoRotina r;
    r.Rotina = "AcessoVeiculo";
    r.Lidos = lidos;
    r.Enviados = enviados;
    r.Recusados = recusados;
    r.Falhas = falhas;
    site.Rotinas.push_back(r);
    ciclo.Sites.push_back(site);
    return ciclo;
}

TEST(Metricas, TheFileReadsAsTheExpositionFormatWithTheValuesOfTheCycles) {
    MetricasServico m;
    m.Configura("1.2.3", 60, LimiteSilencioPadrao(60));
    m.CicloIniciado(1000);
    // Two cycles: counters add across both, while gauges keep the second cycle's values.
    m.CicloTerminado(Ciclo(3, 1, 2, 7), 1012.5);
    m.CicloIniciado(2000);
    m.CicloTerminado(Ciclo(1, 0, 0, 2), 2001);
    m.SiteAlcancado("Norte", false);
    m.SiteAlcancado("Norte", false);
    m.SiteAlcancado("Sul", false);
    m.SiteAlcancado("Sul", true);
    m.SitePulado("Norte");
    m.Chamada("SendRest", ResultadoChamada::Ok, 0.2);
    m.Chamada("SendRest", ResultadoChamada::ErroTransporte, 10);
    m.Chamada("Autenticar", ResultadoChamada::Recusada, 500);
    m.Diario({{"Norte", 2}}, 1700000000, false);

    const Lido lido = Interpreta(m.Texto());
    ASSERT_EQ(lido.Erro, "");
    // The label keeps the section's name: UTF-8, quote and backslash escaped.
    const std::string av = "{site=\"Porto \\\"Sul\\\"\\\\\xC3\xA7\",routine=\"AcessoVeiculo\"}";
    // Worked values: relayed 3+1 and failed 2+0 sum both cycles. Left pending is lidos minus
    // enviados minus recusados, 7−3−1 then 2−1−0. Two false calls for Norte give 2 unreachable
    // cycles, and Sul's later true call brings it back to 0. The 10 s call falls in le="10", so
    // bounds are inclusive, and the sum is 0.2+10. Outcomes never seen still appear at zero.
    const std::map<std::string, double> esperado = {
        {"tav_records_relayed_total" + av, 4},
        {"tav_records_refused_total" + av, 1},
        {"tav_records_failed_total" + av, 2},
        {"tav_records_left_pending_total" + av, 3 + 1},
        {"tav_pending_records" + av, 1},
        {"tav_last_cycle_start_timestamp_seconds", 2000},
        {"tav_last_cycle_end_timestamp_seconds", 2001},
        {"tav_last_cycle_duration_seconds", 1},
        {"tav_last_activity_timestamp_seconds", 2001},
        {"tav_staleness_limit_seconds", 420},
        {"tav_cycle_interval_seconds", 60},
        {"tav_journal_held_entries{site=\"Norte\"}", 2},
        {"tav_journal_oldest_entry_timestamp_seconds", 1700000000},
        {"tav_journal_healthy", 0},
        {"tav_site_unreachable_cycles{site=\"Norte\"}", 2},
        {"tav_site_unreachable_cycles{site=\"Sul\"}", 0},
        {"tav_sites_skipped_total{site=\"Norte\"}", 1},
        {"tav_gateway_calls_total{operation=\"SendRest\",outcome=\"ok\"}", 1},
        {"tav_gateway_calls_total{operation=\"SendRest\",outcome=\"transport_error\"}", 1},
        {"tav_gateway_calls_total{operation=\"SendRest\",outcome=\"refused\"}", 0},
        {"tav_gateway_calls_total{operation=\"Autenticar\",outcome=\"refused\"}", 1},
        {"tav_gateway_calls_total{operation=\"Autenticar\",outcome=\"ok\"}", 0},
        {"tav_gateway_calls_total{operation=\"SendRest\",outcome=\"too_large\"}", 0},
        {"tav_gateway_call_duration_seconds_bucket{operation=\"SendRest\",le=\"0.25\"}", 1},
        {"tav_gateway_call_duration_seconds_bucket{operation=\"SendRest\",le=\"5\"}", 1},
        {"tav_gateway_call_duration_seconds_bucket{operation=\"SendRest\",le=\"10\"}", 2},
        {"tav_gateway_call_duration_seconds_bucket{operation=\"SendRest\",le=\"+Inf\"}", 2},
        {"tav_gateway_call_duration_seconds_count{operation=\"SendRest\"}", 2},
        {"tav_gateway_call_duration_seconds_sum{operation=\"SendRest\"}", 10.2},
        // Beyond the last bound, a call is counted in +Inf only.
        {"tav_gateway_call_duration_seconds_bucket{operation=\"Autenticar\",le=\"120\"}", 0},
        {"tav_gateway_call_duration_seconds_bucket{operation=\"Autenticar\",le=\"+Inf\"}", 1},
        {"tav_build_info{version=\"1.2.3\"}", 1},
    };
    // Only the listed series are checked. ASSERT_NE stops at the first missing one, so the value
    // check never dereferences end().
    for (const auto& [nome, valor] : esperado) {
        const auto achou = lido.Amostras.find(nome);
        ASSERT_NE(achou, lido.Amostras.end()) << nome;
        EXPECT_DOUBLE_EQ(achou->second, valor) << nome;
    }
    EXPECT_EQ(lido.Tipos.at("tav_records_relayed_total"), "counter");
    EXPECT_EQ(lido.Tipos.at("tav_pending_records"), "gauge");
    EXPECT_EQ(lido.Tipos.at("tav_gateway_call_duration_seconds"), "histogram");
}

// With interval 0 the staleness limit is 300, and a journal never reported counts as healthy.
TEST(Metricas, BeforeAnyCycleEverySeriesWithoutLabelsIsThereAtZero) {
    MetricasServico m;
    m.Configura("0", 0, LimiteSilencioPadrao(0));
    const Lido lido = Interpreta(m.Texto());
    ASSERT_EQ(lido.Erro, "");
    EXPECT_EQ(lido.Amostras.at("tav_last_cycle_end_timestamp_seconds"), 0);
    EXPECT_EQ(lido.Amostras.at("tav_journal_healthy"), 1);
    EXPECT_EQ(lido.Amostras.at("tav_staleness_limit_seconds"), 300);
    EXPECT_EQ(
        lido.Amostras.at("tav_gateway_calls_total{operation=\"SendRest\",outcome=\"failed\"}"), 0);
}

// The ages replace a site's earlier ones (a routine with nothing pending
// loses its sample); the delays fill the week-long buckets.
TEST(Metricas, HowLateTheEventsAre) {
    MetricasServico m;
    m.LimiteAtraso(3600);
    m.IdadesPendentes("Norte", {{"AcessoVeiculo", 7200}, {"PesagemVeiculo", 30}});
    m.IdadesPendentes("Sul", {{"AcessoVeiculo", 5}});
    m.IdadesPendentes("Norte", {{"AcessoVeiculo", 7260}});
    // Bucket trace: 0 and 60 fall in le="60" (2), 61 reaches le="300" (3), 3600 le="3600" (4),
    // 604800 le="604800" (5), and 604801 only +Inf (6). The buckets are cumulative, and the 0 adds
    // nothing to the sum.
    for (double atraso : {0.0, 60.0, 61.0, 3600.0, 604800.0, 604801.0})
        m.AtrasoEvento("AcessoVeiculo", atraso);

    const Lido lido = Interpreta(m.Texto());
    ASSERT_EQ(lido.Erro, "");
    EXPECT_EQ(lido.Tipos.at("tav_pending_oldest_age_seconds"), "gauge");
    EXPECT_EQ(lido.Tipos.at("tav_event_delay_seconds"), "histogram");
    const std::string av = "routine=\"AcessoVeiculo\"";
    const std::map<std::string, double> esperado = {
        {"tav_event_delay_limit_seconds", 3600},
        {"tav_pending_oldest_age_seconds{site=\"Norte\"," + av + "}", 7260},
        {"tav_pending_oldest_age_seconds{site=\"Sul\"," + av + "}", 5},
        {"tav_event_delay_seconds_bucket{" + av + ",le=\"60\"}", 2},
        {"tav_event_delay_seconds_bucket{" + av + ",le=\"300\"}", 3},
        {"tav_event_delay_seconds_bucket{" + av + ",le=\"3600\"}", 4},
        {"tav_event_delay_seconds_bucket{" + av + ",le=\"604800\"}", 5},
        {"tav_event_delay_seconds_bucket{" + av + ",le=\"+Inf\"}", 6},
        {"tav_event_delay_seconds_count{" + av + "}", 6},
        {"tav_event_delay_seconds_sum{" + av + "}", 60 + 61 + 3600 + 604800 + 604801},
    };
    for (const auto& [nome, valor] : esperado) {
        const auto achou = lido.Amostras.find(nome);
        ASSERT_NE(achou, lido.Amostras.end()) << nome;
        EXPECT_DOUBLE_EQ(achou->second, valor) << nome;
    }
    EXPECT_FALSE(lido.Amostras.count(
        "tav_pending_oldest_age_seconds{site=\"Norte\",routine=\"PesagemVeiculo\"}"));
}

// Alert rules and dashboards are written from the guide: every family the
// file can hold is listed there by name.
TEST(Metricas, TheGuideListsEveryFamily) {
    // Each recording method is called once, so the text holds the families that need recorded
    // data, not only those present before any cycle.
    MetricasServico m;
    m.IdadesPendentes("Norte", {{"AcessoVeiculo", 1}});
    m.AtrasoEvento("AcessoVeiculo", 1);
    m.CicloTerminado(Ciclo(1, 0, 0, 1), 1);
    m.SitePulado("Norte");
    m.SiteAlcancado("Norte", true);
    m.Diario({{"Norte", 1}}, 1, true);
    // Binary mode keeps the guide's bytes unchanged for the search.
    std::ifstream f(teste::RaizFontes() / "docs" / "operations.md", std::ios::binary);
    std::stringstream guia;
    guia << f.rdbuf();
    ASSERT_FALSE(guia.str().empty());
    const Lido lido = Interpreta(m.Texto());
    ASSERT_FALSE(lido.Tipos.empty());
    for (const auto& [familia, tipo] : lido.Tipos)
        EXPECT_NE(guia.str().find("`" + familia), std::string::npos) << familia;
}

// The oldest acceptance is the service's own receipt time, whatever the
// portal wrote; one of unknown time is as old as can be, so the age alert
// (time() - x > interval) fires for it.
TEST(Metricas, AcceptanceTimesAreTheServicesReceiptTimes) {
    EXPECT_EQ(InstanteMetricaDiario(1797450960), 1797450960);
    EXPECT_EQ(InstanteMetricaDiario(0), 1);
}

TEST(Metricas, WrittenWholeInPlaceOfTheOldFile) {
    teste::PastaTemporaria pasta{"tav-metricas"};
    const std::string arquivo = FromSystemText((pasta / "tav.prom").string());
    {
        std::ofstream antigo(pasta / "tav.prom");
        antigo << "old\n";
    }
    // Written over a file holding "old", the result must be the new text alone.
    GravaMetricas(arquivo, "tav_build_info{version=\"1\"} 1\n");
    std::ifstream lido(pasta / "tav.prom", std::ios::binary);
    std::stringstream texto;
    texto << lido.rdbuf();
    EXPECT_EQ(texto.str(), "tav_build_info{version=\"1\"} 1\n");
    // No tav.prom.tmp file may remain beside the target after a successful write.
    EXPECT_FALSE(fs::exists(pasta / "tav.prom.tmp"));

    const std::string semPasta = FromSystemText((pasta / "none" / "tav.prom").string());
    // A missing folder raises an error naming the path and the system's reason.
    EXPECT_EQ(teste::ErroDe([&] { GravaMetricas(semPasta, "x 1\n"); }),
              "the metrics file " + semPasta + " cannot be written: No such file or directory");
}

// At most kAlertasPorMinuto lines a minute; the first line let through after
// some were held back says how many.
TEST(LimiteAlertas, AFewLinesAMinuteAndTheCountOfThoseHeldBack) {
    using namespace std::chrono_literals;
    // Admits three lines a minute.
    LimiteAlertas limite(3);
    const auto t0 = LimiteAlertas::Relogio::time_point{} + 1h;
    struct Caso {
        std::chrono::seconds quando;
        // quando is the offset from t0. nullopt means the line is held back; a value means it
        // passes, carrying how many lines were held back before it.
        std::optional<uint64_t> esperado;
    };
    // Trace: the lines at 0–2 s take the three places, and 3 s and 59 s are held. At 60 s a new
    // minute lets a line through that reports those 2. The lines at 61–62 s fill that minute, 63 s
    // is held, and 200 s passes reporting 1.
    const Caso casos[] = {
        {0s, 0},  {1s, 0},  {2s, 0},  {3s, std::nullopt},  {59s, std::nullopt},
        {60s, 2}, {61s, 0}, {62s, 0}, {63s, std::nullopt}, {200s, 1},
    };
    for (const auto& caso : casos) {
        // Streaming the offset shows which case failed.
        EXPECT_EQ(limite.Admite(t0 + caso.quando), caso.esperado) << caso.quando.count();
    }
}

}  // namespace
}  // namespace tav
