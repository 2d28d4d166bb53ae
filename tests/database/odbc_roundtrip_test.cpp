// The ODBC layer against the site-database simulator (TDS over TCP), through
// the real driver manager and FreeTDS: typed columns, NULLs, accents, wide
// parameters, output parameters, the heartbeat, lost connections and
// time-outs.

#include <gtest/gtest.h>

#include "database/activity_log.hpp"
#include "database/bookkeeping.hpp"
#include "database/connection.hpp"
#include "database/odbc.hpp"
#include "database/parameters.hpp"
#include "logging/text_log.hpp"
#include "tests/support/sitedb_process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Extra objects for these tests, appended to the simulator's site schema.
const char* const EsquemaTeste = R"sql(
CREATE TABLE TiposTeste (
    Id         int PRIMARY KEY,
    Inteiro    int,
    Grande     bigint,
    Pequeno    smallint,
    Minimo     tinyint,
    Logico     bit,
    Real1      float,
    Real2      real,
    Decimal1   decimal(12,2),
    Momento    datetime,
    Meianoite  datetime,
    Dia        date,
    TextoN     nvarchar(50),
    TextoV     varchar(50),
    TextoLongo nvarchar max
);
INSERT INTO TiposTeste VALUES (1, -42, 9000000000, 7, 255, 1, 12.5, 0.25, 1234.56,
    '2024-03-07 14:05:09.000', '2024-03-07 00:00:00.000', '2024-03-07',
    'Ação € ž ½', 'O''Brien', replace(hex(zeroblob(5000)), '0', 'á'));
INSERT INTO TiposTeste (Id) VALUES (2);
)sql";

class RoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim = new teste::SimuladorBanco(EsquemaTeste); }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sim->Ativo()) << "the site-database simulator did not start";
        sim->Falhas("");
        ConectaBanco(*conexao, sim->Site(), log);
    }
    void TearDown() override { conexao->Close(); }

    // The columns of the first row joined by "|", read back through the layer.
    std::string Valor(const std::string& sql) {
        TADOQuery qry(*conexao);
        qry.SQL.Add(sql);
        qry.Open();
        std::string r;
        for (const auto& coluna : qry.FieldNames()) {
            r += (r.empty() ? "" : "|") + qry.FieldByName(coluna).AsString();
        }
        return r;
    }

    static teste::SimuladorBanco* sim;
    LogTexto log;
    std::unique_ptr<TADOConnection> conexao = CriaConexaoOdbc();
};

teste::SimuladorBanco* RoundTrip::sim = nullptr;

TEST_F(RoundTrip, TypedColumnsReadInTheirTextForms) {
    TADOQuery qry(*conexao, "qryRegistros");
    qry.SQL.Add("select * ");
    qry.SQL.Add("from   TiposTeste G (nolock)");
    qry.SQL.Add("order by Id");
    qry.Open();
    ASSERT_EQ(qry.RecordCount(), 2);

    struct Caso {
        const char* coluna;
        std::string texto;
    } casos[] = {
        {"Inteiro", "-42"},
        {"Grande", "9000000000"},
        {"Pequeno", "7"},
        {"Minimo", "255"},
        {"Logico", "True"},
        {"Real1", "12,5"},
        {"Real2", "0,25"},
        {"Decimal1", "1234,56"},
        {"Momento", "07/03/2024 14:05:09"},
        {"Meianoite", "07/03/2024"},
        {"Dia", "07/03/2024"},
        {"TextoN", "Ação € ž ½"},
        {"TextoV", "O'Brien"},
        {"TextoLongo", std::string(5000 * 2, '\xE1')},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(qry.FieldByName(c.coluna).AsString(), c.texto) << c.coluna;
    }
    EXPECT_EQ(qry.FieldByName("inteiro").AsInteger(), -42);
    EXPECT_DOUBLE_EQ(qry.FieldByName("Decimal1").AsFloat(), 1234.56);
    EXPECT_THROW(qry.FieldByName("TextoV").AsInteger(), Error);

    qry.Next();
    for (const auto& c : casos) {
        EXPECT_TRUE(qry.FieldByName(c.coluna).IsNull()) << c.coluna;
        EXPECT_EQ(qry.FieldByName(c.coluna).AsString(), "") << c.coluna;
    }
}

TEST_F(RoundTrip, CommandsReportRowsAndErrorsWithoutTags) {
    TADOQuery qry(*conexao, "qryAtualiza");
    qry.SQL.Add("update TiposTeste set TextoN = N'Órgão' where Id = 1");
    EXPECT_EQ(qry.ExecSQL(), 1);
    qry.SQL.Clear();
    qry.SQL.Add("update TiposTeste set TextoN = 'x' where Id = 99");
    EXPECT_EQ(qry.ExecSQL(), 0);

    qry.SQL.Clear();
    qry.SQL.Add("select TextoN from TiposTeste where Id = 1");
    qry.Open();
    EXPECT_EQ(qry.FieldByName("TextoN").AsString(), "Órgão");

    qry.SQL.Clear();
    qry.SQL.Add("select * from TavNaoExisteView");
    try {
        qry.Open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid object name 'TavNaoExisteView'.");
    }
}

TEST_F(RoundTrip, ProceduresWithOutputAndWideParameters) {
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    TADOStoredProc spGravaLog(*conexao, "spGravaLog");
    PreparaSpGravaLog(spGravaLog);

    EXPECT_FALSE(PreparaTabelas(spAtualiza));  // nothing pending
    TADOQuery qry(*conexao);
    qry.SQL.Add(
        "insert into TavIndisponibilidadeEquipamento (Registro, equipamento) "
        "values (1, 'Guindaste 3')");
    qry.ExecSQL();
    EXPECT_TRUE(PreparaTabelas(spAtualiza));

    GravaLog(spGravaLog, log, "Serviço Tav", "Início do Processamento de [Pátio]", "L");
    EXPECT_EQ(Valor("select DescrLog, DescrServico, TipoLog, TipoRegOrigem, RegOrigem "
                    "from SisLogServico"),
              "Início do Processamento de [Pátio]|Serviço Tav|L||0");

    const std::u16string envelope = u"<e>Ação € \u4E2D\U0001F600</e>";
    GravaLogIntegracao(spAtualiza, 0, "Autenticar", "", envelope, u"");
    EXPECT_EQ(sim->Sqlite("select XmlEnv || '|' || XmlRet || '|' || Autorizacao from "
                          "TavIntegracaoLog"),
              Cp1252ToUtf8("<e>Ação € ") + "\xE4\xB8\xAD\xF0\x9F\x98\x80" + "</e>||0");

    spAtualiza.ProcedureName = "TavNaoExiste";
    EXPECT_THROW(spAtualiza.Refresh(), Error);
}

TEST_F(RoundTrip, HeartbeatParametersAndBookkeeping) {
    TADOQuery qry(*conexao);
    qry.CommandTimeout = 300;
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    MonitoraServico(&qry, &spAtualiza, 37000, "Korvane Tav Service (ZuredOri)", "Serviço");
    EXPECT_EQ(Valor("select NomeServico, TipoServico from SisMonitorServico "
                    "where CodServico = 37000"),
              "Korvane Tav Service (ZuredOri)|Serviço");

    TADOQuery qryAtualiza(*conexao);
    qryAtualiza.SQL.Add(
        "insert into Configuracoes (Filial, Sistema, Parametro, Valor, "
        "TipoParametro) values (1, 'KVN', 'TavSerialCert', ' 3a0f ', 'S')");
    qryAtualiza.ExecSQL();
    EXPECT_EQ(CarregaParametros(*conexao, 1).TavSerialCert, "3A0F");

    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("insert into TavAcessoVeiculo (Registro) values (5)");
    qryAtualiza.ExecSQL();
    RegistraRetorno(qryAtualiza, log, "AcessoVeiculo", "2024-03-07 14:05:09", "P1",
                    "Recebido ´O'Brien`", "5", "201");
    EXPECT_EQ(Valor("select FlagIntegracao, DtIntegracao, Protocolo, DescrRetorno from "
                    "TavAcessoVeiculo where Registro = 5"),
              "S|07/03/2024 14:05:09|P1|Recebido O'Brien");
}

TEST_F(RoundTrip, LostConnectionEndsTheSiteButNotTheNext) {
    sim->Falhas(R"({"match": "TavAcessoVeiculoView", "action": "drop", "times": 1})");
    TADOQuery qry(*conexao, "qryRegistros");
    qry.SQL.Add("select * from TavAcessoVeiculoView G (nolock)");
    EXPECT_THROW(qry.Open(), Error);
    EXPECT_NO_THROW(DesconectaBanco(*conexao, "site"));

    ConectaBanco(*conexao, sim->Site(), log);
    qry.Open();
    EXPECT_EQ(qry.RecordCount(), 0);
}

TEST_F(RoundTrip, CommandTimeOutCancelsTheStatement) {
    // Answered after 10 s: only the 1 s limit can make it fail.
    sim->Falhas(R"({"match": "TavPesagemVeiculoView", "action": "stall", "seconds": 10})");
    TADOQuery qry(*conexao);
    qry.CommandTimeout = 1;
    qry.SQL.Add("select * from TavPesagemVeiculoView");
    EXPECT_THROW(qry.Open(), Error);
}

TEST_F(RoundTrip, WrongLoginNamesTheUserOnly) {
    DadosConexao site = sim->Site();
    site.Password = "errada-123";
    auto outra = CriaConexaoOdbc();
    try {
        ConectaBanco(*outra, site, log);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Erro ao Conectar Banco de Dados site: Login failed for user 'u'.");
    }
}

}  // namespace
}  // namespace tav
