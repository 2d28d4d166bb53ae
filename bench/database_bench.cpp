// Reading one row of 30 columns: the components' own cost (rows held in
// memory), and the whole read through ODBC and FreeTDS from the site-database
// simulator, where the client's CPU time is what the service pays.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "database/odbc.hpp"
#include "logging/text_log.hpp"
#include "tests/support/fake_database.hpp"
#include "tests/support/sitedb_process.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

// Thirty columns as a routine's view has them: texts, numbers, dates, a flag.
std::vector<std::string> Colunas() {
    std::vector<std::string> r;
    for (int i = 0; i < 30; ++i) r.push_back("Coluna" + std::to_string(i));
    return r;
}

TField Valor(int i) {
    switch (i % 6) {
        case 0:
            return TField::Inteiro(1000 + i);
        case 1:
            return TField::Real(1234.56 + i);
        case 2:
            return TField::Data(TipoCampo::DataHora, {2024, 3, 7, 14, 5, i % 60, 0});
        case 3:
            return TField::Logico(i % 2 == 0);
        default:
            return TField::Texto("Texto da coluna " + std::to_string(i) + U" com acentuação"_cp);
    }
}

std::string TipoSql(int i) {
    switch (i % 6) {
        case 0:
            return "int";
        case 1:
            return "decimal(12,2)";
        case 2:
            return "datetime";
        case 3:
            return "bit";
        default:
            return "nvarchar(100)";
    }
}

std::string LiteralSql(int i) {
    switch (i % 6) {
        case 0:
            return std::to_string(1000 + i);
        case 1:
            return std::to_string(1234 + i) + ".56";
        case 2:
            return "'2024-03-07 14:05:" + std::string(i % 60 < 10 ? "0" : "") +
                   std::to_string(i % 60) + ".000'";
        case 3:
            return i % 2 == 0 ? "1" : "0";
        default:
            return "'Texto da coluna " + std::to_string(i) + U" com acentuação'"_cp;
    }
}

size_t LeLinha(TADOQuery& qry, const std::vector<std::string>& colunas) {
    size_t bytes = 0;
    for (const auto& c : colunas) bytes += qry.FieldByName(c).AsString().size();
    return bytes;
}

// The components alone: open a query of one row (served from memory) and
// read its 30 columns as text.
void BM_Linha30Colunas_Componentes(benchmark::State& state) {
    teste::FakeDatabase db;
    std::vector<teste::Celula> linha;
    for (int i = 0; i < 30; ++i) linha.emplace_back(Valor(i));
    const auto colunas = Colunas();
    db.Rows("TavAcessoVeiculoView", colunas, {linha});
    auto conexao = db.Connection();
    conexao->Open("x");
    TADOQuery qry(*conexao, "qryRegistros");
    qry.SQL.Add("select * ");
    qry.SQL.Add("from   TavAcessoVeiculoView G (nolock)");
    for (auto _ : state) {
        qry.Open();
        benchmark::DoNotOptimize(LeLinha(qry, colunas));
        db.ClearCalls();
    }
}
BENCHMARK(BM_Linha30Colunas_Componentes);

// The same read through ODBC and FreeTDS over TCP from the simulator. Real
// time includes the simulator (Python) answering; CPU time is this process.
void BM_Linha30Colunas_Odbc(benchmark::State& state) {
    std::string ddl = "CREATE TABLE Trinta (";
    std::string valores = "INSERT INTO Trinta VALUES (";
    for (int i = 0; i < 30; ++i) {
        ddl += (i ? ", Coluna" : "Coluna") + std::to_string(i) + " " + TipoSql(i);
        valores += (i ? ", " : "") + LiteralSql(i);
    }
    teste::SimuladorBanco sim(ddl + ");\n" + valores + ");\n");
    if (!sim.Ativo()) {
        state.SkipWithError("the site-database simulator did not start");
        return;
    }
    LogTexto log;
    auto conexao = CriaConexaoOdbc();
    ConectaBanco(*conexao, sim.Site(), log);
    const auto colunas = Colunas();
    TADOQuery qry(*conexao, "qryRegistros");
    qry.SQL.Add("select * ");
    qry.SQL.Add("from   Trinta G (nolock)");
    for (auto _ : state) {
        qry.Open();
        benchmark::DoNotOptimize(LeLinha(qry, colunas));
    }
    conexao->Close();
}
BENCHMARK(BM_Linha30Colunas_Odbc)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace tav
