// The routines' own cost: building and serialising one document per
// routine, and a run of the vehicle-access routine over 1,000 records
// against the in-memory site database and the in-process gateway simulator,
// with the relay pause at 0.
//
// The run reports, besides the wall time, "cpu_us_por_registro": the CPU
// time of the thread that runs the routine (the service's thread; the
// simulator answers on threads of its own) per record,
// With the argument 1 the run counts its records as the service does, with
// the delay of every accepted event taken from its occurrence time (the
// service's counting of the cycle itself left out); 0 counts nothing.
// "sistema_us_por_registro": the kernel's part of it (sampled by the
// scheduler's tick, so only roughly split), and "pico_rss_mb": the process's
// peak resident memory. The in-memory site database answers on the
// routine's thread, so its work is counted too, where a real site's
// driver would be. The kernel's part is mostly the loopback connection of
// every call, whose far end's receiving is also charged to this thread.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/activity_log.hpp"
#include "database/ado.hpp"
#include "gateway/relay.hpp"
#include "gateway/settings.hpp"
#include "json/json.hpp"
#include "logging/text_log.hpp"
#include "routines/frame.hpp"
#include "routines/routines.hpp"
#include "service/event_delay.hpp"
#include "service/metrics.hpp"
#include "service/site_records.hpp"
#include "tests/routines/routine_columns.hpp"
#include "tests/support/fake_database.hpp"
#include "text/cp1252_literal.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

using teste::Celula;
using Linha = std::vector<std::pair<std::string, Celula>>;

std::string_view LocalCamera(const rotinas::Rotina& rotina) {
    if (&rotina == &rotinas::kAcessoPessoa) return "catraca";
    if (&rotina == &rotinas::kPesagemVeiculo) return "balanca";
    if (&rotina == &rotinas::kLiberacaoNavio) return "portainer";
    return "gate";
}

// Every column of the routine's view filled, with a few blanks and accents
// to trim and fold; three rows in every detail source.
void Preenche(teste::FakeDatabase& db, const rotinas::Rotina& rotina, const std::string& numero) {
    Linha linha = {{"Registro", numero}};
    for (const std::string& coluna : teste::kColunasCabecalho)
        linha.emplace_back(coluna, " Valor " + coluna + " ");
    for (const std::string& coluna : teste::ColunasCorpo(rotina)) {
        if (coluna.starts_with("taraCarreta")) {
            linha.emplace_back(coluna, "5000");
        } else if (coluna == "documentoEstrangeiro") {
            linha.emplace_back(coluna, "S");
        } else {
            linha.emplace_back(coluna, U"Ação "_cp + coluna);
        }
    }
    db.AddRow(std::string(rotina.View), linha);
    const std::pair<const char*, std::vector<std::string>> detalhes[] = {
        {"TavListaCameraView", {"idElemento", "protocoloCamera"}},
        {"TavAcessoVeiculoItemView", {"idElemento", "chaveNfe"}},
        {"TavPesagemVeiculoNfe", {"item", "chaveNfe"}},
        {"TavLiberacaoNavioPorto", {"item", "porto"}},
        {"TavLiberacaoNavioPortoDest", {"item", "porto"}},
        {"TavLiberacaoNavioDestino", {"item", "destino"}},
    };
    for (const auto& [fonte, colunas] : detalhes) {
        for (int i = 1; i <= 3; ++i) {
            // The camera view is keyed by the location column's text.
            const std::string chave = std::string(fonte) == "TavListaCameraView"
                                          ? U"Ação "_cp + std::string(LocalCamera(rotina))
                                          : numero;
            db.AddRow(fonte, {{"Registro", chave},
                              {colunas[0], std::to_string(i)},
                              {colunas[1],
                               "35240312345678000199550010000000011000000" + std::to_string(i)}});
        }
    }
    for (int i = 1; i <= 3; ++i) {
        db.AddRow("TavGeorreferenciamentoItemView", {{"Registro", numero},
                                                     {"idElemento", std::to_string(i)},
                                                     {"latitude", TField::Real(-23.5 - i)},
                                                     {"longitude", TField::Real(-46.25 - i)}});
    }
}

void Documento(benchmark::State& estado, const rotinas::Rotina* rotina) {
    teste::FakeDatabase db;
    Preenche(db, *rotina, "7");
    auto conexao = db.Connection();
    conexao->Open("site");
    TADOQuery registros(*conexao, "qryRegistros");
    TADOQuery detalhe(*conexao, "qrPedidoItem");
    registros.SQL.Add("select * ");
    registros.SQL.Add("from   " + std::string(rotina->View) + " G (nolock)");
    registros.Open();
    TJSONObject documento;
    std::size_t tamanho = 0;
    for (auto _ : estado) {
        documento.Clear();
        rotinas::MontaDocumento(*rotina, registros, detalhe, 7, documento);
        const std::string texto = documento.ToText();
        tamanho = texto.size();
        benchmark::DoNotOptimize(texto.data());
        db.ClearCalls();
    }
    estado.counters["bytes"] = static_cast<double>(tamanho);
}

BENCHMARK_CAPTURE(Documento, Georreferenciamento, &rotinas::kGeorreferenciamento);
BENCHMARK_CAPTURE(Documento, Indisponibilidade, &rotinas::kIndisponibilidade);
BENCHMARK_CAPTURE(Documento, CredenciamentoVeiculo, &rotinas::kCredenciamentoVeiculo);
BENCHMARK_CAPTURE(Documento, CredenciamentoPessoa, &rotinas::kCredenciamentoPessoa);
BENCHMARK_CAPTURE(Documento, AcessoPessoa, &rotinas::kAcessoPessoa);
BENCHMARK_CAPTURE(Documento, AcessoVeiculo, &rotinas::kAcessoVeiculo);
BENCHMARK_CAPTURE(Documento, AgendamentoNavio, &rotinas::kAgendamentoNavio);
BENCHMARK_CAPTURE(Documento, LiberacaoNavio, &rotinas::kLiberacaoNavio);
BENCHMARK_CAPTURE(Documento, PesagemVeiculo, &rotinas::kPesagemVeiculo);

double CpuDaThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The kernel's share of the calling thread's CPU time (sockets, files).
double SistemaDaThread() {
    rusage uso{};
    getrusage(RUSAGE_THREAD, &uso);
    return static_cast<double>(uso.ru_stime.tv_sec) +
           static_cast<double>(uso.ru_stime.tv_usec) / 1e6;
}

// Counts nothing: only the delays are measured beyond the bare run.
class SemContagem final : public ContagemRotinas {
  public:
    void Lidos(std::string_view, int) override {}
    void Aceito(std::string_view) override {}
    void Recusado(std::string_view, std::string_view) override {}
    void Falhou(std::string_view, std::string_view) override {}
    void ErroRotina(std::string_view, std::string_view) override {}
};

// 1,000 pending vehicle accesses, every one accepted.
void AcessoVeiculoMilRegistros(benchmark::State& estado) {
    constexpr int kRegistros = 1000;
    teste::FakeDatabase db;
    for (int i = 1; i <= kRegistros; ++i) {
        Linha linha = {{"Registro", std::to_string(i)}};
        for (const std::string& coluna : teste::kColunasCabecalho) {
            linha.emplace_back(coluna, coluna == "dtHrOcorrencia" ? "2024-03-05T08:15:00.000-0300"
                                                                  : "Valor " + coluna);
        }
        for (const std::string& coluna : teste::ColunasCorpo(rotinas::kAcessoVeiculo))
            linha.emplace_back(coluna, coluna.starts_with("tara") ? "5000" : U"Ação "_cp + coluna);
        db.AddRow("TavAcessoVeiculoView", linha);
    }
    teste::SimuladorGateway simulador;
    auto conexao = db.Connection();
    conexao->Open("site");
    TADOQuery qryRegistros(*conexao, "qryRegistros");
    TADOQuery qrPedidoItem(*conexao, "qrPedidoItem");
    TADOQuery qryAtualiza(*conexao, "qryAtualiza");
    TADOStoredProc spGravaLog(*conexao, "spGravaLog");
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    PreparaSpGravaLog(spGravaLog);
    const LogTexto log;
    const LogBanco logBanco(spGravaLog, log, "Bench");
    const bool gravaXml = false;
    const std::string pastaXml;
    RegistrosSite registros(logBanco, spAtualiza, qryAtualiza, gravaXml, pastaXml);
    EstadoGateway gateway;
    gateway.Parametros.TavUrlWsTessaline = simulador.Url();
    gateway.Parametros.TavUrlWsPortal = "https://portal.example/api";
    gateway.Tokens = {"jwt-p", "jwt-t", "access-t"};
    gateway.Opcoes.PausaEnvio = 0;
    ContextoRotina contexto{qryRegistros, qrPedidoItem, qryAtualiza, gateway, registros, log, {}};
    SemContagem semContagem;
    MetricasServico metricas;
    AtrasosEventos atrasos(semContagem, qryRegistros, metricas);
    if (estado.range(0) == 1) contexto.Contagem = &atrasos;

    double cpu = 0, sistema = 0;
    for (auto _ : estado) {
        const double inicio = CpuDaThread(), inicioSistema = SistemaDaThread();
        rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
        cpu += CpuDaThread() - inicio;
        sistema += SistemaDaThread() - inicioSistema;
        db.ClearCalls();
    }
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    const double total = static_cast<double>(estado.iterations()) * kRegistros;
    estado.counters["cpu_us_por_registro"] = cpu * 1e6 / total;
    estado.counters["sistema_us_por_registro"] = sistema * 1e6 / total;
    estado.counters["pico_rss_mb"] = static_cast<double>(uso.ru_maxrss) / 1024.0;
}

BENCHMARK(AcessoVeiculoMilRegistros)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The relay alone, with the same site components and a document of the
// vehicle-access size: the part of the run above that the routine's own
// code does not control (envelope, HTTP round trip, answer parsing,
// integration log).
void EnviaRestMilVezes(benchmark::State& estado) {
    constexpr int kChamadas = 1000;
    teste::FakeDatabase db;
    teste::SimuladorGateway simulador;
    auto conexao = db.Connection();
    conexao->Open("site");
    TADOQuery qryAtualiza(*conexao, "qryAtualiza");
    TADOStoredProc spGravaLog(*conexao, "spGravaLog");
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    const LogTexto log;
    const LogBanco logBanco(spGravaLog, log, "Bench");
    const bool gravaXml = false;
    const std::string pastaXml;
    RegistrosSite registros(logBanco, spAtualiza, qryAtualiza, gravaXml, pastaXml);
    EstadoGateway gateway;
    gateway.Parametros.TavUrlWsTessaline = simulador.Url();
    gateway.Tokens = {"jwt-p", "jwt-t", "access-t"};
    gateway.Opcoes.PausaEnvio = 0;
    const std::string documento(1700, 'x');
    double cpu = 0, sistema = 0;
    for (auto _ : estado) {
        const double inicio = CpuDaThread(), inicioSistema = SistemaDaThread();
        for (int i = 1; i <= kChamadas; ++i) {
            // The relay and its integration log entry, as a routine writes it.
            Veredito veredito = EnviaRest(gateway, registros,
                                          {"https://portal.example/api/ext/acesso-veiculos",
                                           documento, "AcessoVeiculo", std::to_string(i)});
            if (veredito.Troca)
                registros.GravaLogIntegracao(i, "AcessoVeiculo", "Envio", veredito.Troca->XmlEnv,
                                             std::move(veredito.Troca->XmlRet));
        }
        cpu += CpuDaThread() - inicio;
        sistema += SistemaDaThread() - inicioSistema;
        db.ClearCalls();
    }
    const double chamadas = static_cast<double>(estado.iterations()) * kChamadas;
    estado.counters["cpu_us_por_chamada"] = cpu * 1e6 / chamadas;
    estado.counters["sistema_us_por_chamada"] = sistema * 1e6 / chamadas;
}

BENCHMARK(EnviaRestMilVezes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tav
