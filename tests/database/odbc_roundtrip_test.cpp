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
#include "tests/support/erro.hpp"
#include "tests/support/sitedb_process.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Extra objects for these tests, appended to the simulator's site schema.
const char* const EsquemaTeste =
    UR"sql(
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
CREATE TABLE Pendentes (Registro int PRIMARY KEY, FlagIntegracao nvarchar(1), Texto nvarchar(50));
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)
INSERT INTO Pendentes SELECT i, NULL, 'Registro ' || i FROM n;
CREATE VIEW PendentesView AS
    SELECT * FROM Pendentes WHERE FlagIntegracao IS NULL ORDER BY Registro;
)sql"_cp;

// Fixture for the suite. One simulator process serves every test: it is started in SetUpTestSuite
// with the site schema plus EsquemaTeste. Each test gets a fresh ODBC connection. Because the
// database is shared, tests that need pending rows call ReabrePendentes first, and tests that
// inject faults rely on SetUp to clear them.
class RoundTrip : public ::testing::Test {
  protected:
    // The simulator is created once per suite, not once per test, and lives on the heap until
    // TearDownTestSuite deletes it. Every test therefore sees the rows earlier tests changed.
    static void SetUpTestSuite() { sim = new teste::SimuladorBanco(EsquemaTeste); }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override {
        // If the simulator process is not running, the assertion stops the test before
        // ConectaBanco. Each test then reports this message instead of a connection error.
        ASSERT_TRUE(sim->Ativo()) << "the site-database simulator did not start";
        // An empty rule text clears any drop or stall rule an earlier test left behind, so an
        // injected fault never reaches the next test.
        sim->Falhas("");
        ConectaBanco(*conexao, sim->Site(), log);
    }
    // gtest runs TearDown even when the test body failed, so the connection is closed after every
    // test.
    void TearDown() override { conexao->Close(); }

    // The columns of the first row joined by "|", read back through the layer.
    std::string Valor(const std::string& sql) {
        // Collects the columns in FieldNames order and puts the separator only before the second
        // and later columns. A row of "a", NULL and "0" gives "a||0", since a NULL column reads as
        // an empty string.
        TADOQuery qry(*conexao);
        qry.SQL.Add(sql);
        qry.Open();
        std::string r;
        for (const auto& coluna : qry.FieldNames()) {
            r += (r.empty() ? "" : "|") + qry.FieldByName(coluna).AsString();
        }
        return r;
    }

    // Every row of Pendentes pending again: the tests share one database.
    void ReabrePendentes() {
        // PendentesView shows only rows whose FlagIntegracao is NULL. Resetting the flag brings
        // all 1200 rows back into the view whatever an earlier test marked.
        TADOQuery qry(*conexao);
        qry.SQL.Add("update Pendentes set FlagIntegracao = NULL");
        qry.ExecSQL();
    }

    // Shared by every test in the suite; it stays null until SetUpTestSuite runs.
    static teste::SimuladorBanco* sim;
    LogTexto log;
    // The connection is built by the member initializer before SetUp, but it is only connected in
    // SetUp.
    std::unique_ptr<TADOConnection> conexao = CriaConexaoOdbc();
};

teste::SimuladorBanco* RoundTrip::sim = nullptr;

// Row 1 holds a value in every typed column and row 2 holds only its Id. The first pass checks
// each text form: decimal comma, day/month/year dates, time left out at midnight, and the bit
// column as "True". The second pass checks that every column reads as NULL and as "". For
// TextoLongo, zeroblob(5000) hexes to 10000 '0' characters and each becomes 'á', so the expected
// text is 10000 bytes of 0xE1.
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
        {"TextoN", U"Ação € ž ½"_cp},
        {"TextoV", "O'Brien"},
        {"TextoLongo", std::string(5000 * 2, '\xE1')},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(qry.FieldByName(c.coluna).AsString(), c.texto) << c.coluna;
    }
    // The field is looked up as "inteiro" and still finds the Inteiro column, so lookup ignores
    // case.
    EXPECT_EQ(qry.FieldByName("inteiro").AsInteger(), -42);
    EXPECT_DOUBLE_EQ(qry.FieldByName("Decimal1").AsFloat(), 1234.56);
    // "O'Brien" is not a number, so reading it as an integer must throw instead of returning 0.
    EXPECT_THROW(qry.FieldByName("TextoV").AsInteger(), Error);

    qry.Next();
    for (const auto& c : casos) {
        EXPECT_TRUE(qry.FieldByName(c.coluna).IsNull()) << c.coluna;
        EXPECT_EQ(qry.FieldByName(c.coluna).AsString(), "") << c.coluna;
    }
}

// A routine's loop over its pending records, read forward: a detail query, an
// update and a procedure call on the same connection for every record while
// the reading is open. A short result is read at once, a long one as it
// arrives; both must give every row once, in order, with the count.
TEST_F(RoundTrip, ForwardReadingWithCommandsInterleaved) {
    // The three cases are a short result (3 rows), a long one (500 rows) and the whole view (an
    // empty filter, 1200 rows).
    struct Caso {
        const char* filtro;
        int linhas;
    } casos[] = {{"where  Registro <= 3", 3}, {"where  Registro <= 500", 500}, {"", 1200}};
    TADOQuery qryRegistros(*conexao, "qryRegistros");
    TADOQuery qrPedidoItem(*conexao, "qrPedidoItem");
    TADOQuery qryAtualiza(*conexao, "qryAtualiza");
    TADOStoredProc spGravaLog(*conexao, "spGravaLog");
    PreparaSpGravaLog(spGravaLog);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linhas);
        // Every case starts with all rows pending and SisLogServico empty, so the counts checked
        // after the loop belong to this case alone.
        ReabrePendentes();
        qryAtualiza.SQL.SetText("delete from SisLogServico");
        qryAtualiza.ExecSQL();

        // A server-side cursor is the forward reading under test, which stays open while the other
        // commands run on the same connection.
        qryRegistros.CursorLocation = TCursorLocation::clUseServer;
        qryRegistros.SQL.Clear();
        qryRegistros.SQL.Add("select * ");
        qryRegistros.SQL.Add("from   PendentesView G (nolock)");
        qryRegistros.SQL.Add(c.filtro);
        qryRegistros.Open();
        // RecordCount must be known right after Open, before any row has been read forward.
        ASSERT_EQ(qryRegistros.RecordCount(), c.linhas);

        int esperado = 1;
        // esperado is the Registro the next row must carry. After the loop it is one past the
        // number of rows read, hence the esperado - 1 check below.
        for (; !qryRegistros.Eof(); qryRegistros.Next(), ++esperado) {
            const std::string registro = qryRegistros.FieldByName("Registro").AsString();
            ASSERT_EQ(registro, std::to_string(esperado));
            qrPedidoItem.Close();
            qrPedidoItem.SQL.SetText("select Texto from Pendentes where Registro = " + registro);
            qrPedidoItem.Open();
            ASSERT_EQ(qrPedidoItem.FieldByName("Texto").AsString(), "Registro " + registro);
            qryAtualiza.SQL.SetText("update Pendentes set FlagIntegracao = 'S' where Registro = " +
                                    registro);
            ASSERT_EQ(qryAtualiza.ExecSQL(), 1);
            // Logs records 1, 101, 201 and so on. That is 1 log row for 3 rows, 5 for 500 and 12
            // for 1200, which matches (c.linhas + 99) / 100 below.
            if (esperado % 100 == 1) {
                GravaLog(spGravaLog, log, U"Serviço Tav"_cp, "Registro " + registro, "L");
            }
        }
        EXPECT_EQ(esperado - 1, c.linhas);
        EXPECT_EQ(qryRegistros.RecordCount(), c.linhas);
        // The simulator's Sqlite reads the database directly, bypassing the layer under test. This
        // confirms that each update really landed.
        EXPECT_EQ(sim->Sqlite("select count(*) from Pendentes where FlagIntegracao = 'S'"),
                  std::to_string(c.linhas));
        EXPECT_EQ(sim->Sqlite("select count(*) from SisLogServico"),
                  std::to_string((c.linhas + 99) / 100));
    }
    // Leaves SisLogServico empty for the tests that read it afterwards.
    qryAtualiza.SQL.SetText("delete from SisLogServico");
    qryAtualiza.ExecSQL();
}

// A long reading left before its end, a reading that starts over, and one whose
// connection closes under it.
TEST_F(RoundTrip, ForwardReadingEndsCleanly) {
    // PendentesView needs every row pending so the counts of 1200 hold.
    ReabrePendentes();
    TADOQuery qry(*conexao, "qryRegistros");
    qry.CursorLocation = TCursorLocation::clUseServer;
    qry.SQL.Add("select * from PendentesView G (nolock)");
    TADOQuery outra(*conexao);
    outra.CursorLocation = TCursorLocation::clUseServer;
    outra.SQL.Add("select Registro from Pendentes where Registro > 1000");

    qry.Open();
    qry.Next();
    qry.Next();
    EXPECT_EQ(qry.FieldByName("Registro").AsInteger(), 3);
    // Per the existing comment, First runs the query again; if it only rewound, row 3 would still
    // show.
    qry.First();  // runs again
    EXPECT_EQ(qry.FieldByName("Registro").AsInteger(), 1);
    EXPECT_EQ(qry.RecordCount(), 1200);
    qry.Close();  // 1199 rows unread

    // The same reading connection serves the next reading.
    outra.Open();
    // Registro 1001 through 1200 gives 200 rows. The first one read is 1001.
    EXPECT_EQ(outra.RecordCount(), 200);
    EXPECT_EQ(outra.FieldByName("Registro").AsInteger(), 1001);
    outra.Close();

    // A second long reading ends the first one's reading.
    qry.Open();
    outra.SQL.SetText("select * from Pendentes");
    outra.Open();
    EXPECT_EQ(outra.RecordCount(), 1200);
    // Opening outra ends qry's reading, so qry's next Next throws and leaves qry at Eof instead of
    // returning stale rows.
    EXPECT_THROW(qry.Next(), Error);
    EXPECT_TRUE(qry.Eof());

    // The site's connection closes with the reading open.
    DesconectaBanco(*conexao, "site");
    EXPECT_THROW(outra.Next(), Error);
    outra.Close();

    // After reconnecting, the same query objects work again and a full forward read counts all
    // 1200 rows.
    ConectaBanco(*conexao, sim->Site(), log);
    qry.Open();
    int linhas = 0;
    for (; !qry.Eof(); qry.Next()) ++linhas;
    EXPECT_EQ(linhas, 1200);
}

// The reading connection lost while it is opened or read: the query fails, and
// the next reading logs in afresh.
TEST_F(RoundTrip, ForwardReadingAfterALostReadingConnection) {
    ReabrePendentes();
    TADOQuery qry(*conexao, "qryRegistros");
    qry.CursorLocation = TCursorLocation::clUseServer;
    qry.SQL.Add("select * from PendentesView G (nolock)");
    // The first run counts on the site's connection; the second reads.
    sim->Falhas(R"({"match": "PendentesView", "action": "drop", "skip": 1, "times": 1})");
    // The rule's one drop hits the reading's statement, so Open throws. With times 1 the rule is
    // spent, and the second Open logs in afresh and reads from row 1.
    EXPECT_THROW(qry.Open(), Error);
    qry.Open();
    EXPECT_EQ(qry.RecordCount(), 1200);
    EXPECT_EQ(qry.FieldByName("Registro").AsInteger(), 1);
}

// ExecSQL returns the number of rows affected. It is 1 for Id 1 and 0 for the missing Id 99, not
// an error.
TEST_F(RoundTrip, CommandsReportRowsAndErrorsWithoutTags) {
    TADOQuery qry(*conexao, "qryAtualiza");
    qry.SQL.Add(U"update TiposTeste set TextoN = N'Órgão' where Id = 1"_cp);
    EXPECT_EQ(qry.ExecSQL(), 1);
    qry.SQL.Clear();
    qry.SQL.Add("update TiposTeste set TextoN = 'x' where Id = 99");
    EXPECT_EQ(qry.ExecSQL(), 0);

    qry.SQL.Clear();
    qry.SQL.Add("select TextoN from TiposTeste where Id = 1");
    qry.Open();
    // An accented N'' literal written through the layer reads back as the same CP1252 text.
    EXPECT_EQ(qry.FieldByName("TextoN").AsString(), U"Órgão"_cp);

    qry.SQL.Clear();
    qry.SQL.Add("select * from TavNaoExisteView");
    // The error text must equal the server's message exactly, with no driver or manager tags in
    // brackets before it.
    EXPECT_EQ(teste::ErroDe([&] { qry.Open(); }), "Invalid object name 'TavNaoExisteView'.");
}

TEST_F(RoundTrip, ProceduresWithOutputAndWideParameters) {
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    TADOStoredProc spGravaLog(*conexao, "spGravaLog");
    PreparaSpGravaLog(spGravaLog);

    // PreparaTabelas reports whether anything is pending; inserting one row into
    // TavIndisponibilidadeEquipamento below turns the answer to true.
    EXPECT_FALSE(PreparaTabelas(spAtualiza));  // nothing pending
    TADOQuery qry(*conexao);
    qry.SQL.Add(
        "insert into TavIndisponibilidadeEquipamento (Registro, equipamento) "
        "values (1, 'Guindaste 3')");
    qry.ExecSQL();
    EXPECT_TRUE(PreparaTabelas(spAtualiza));

    GravaLog(spGravaLog, log, U"Serviço Tav"_cp, U"Início do Processamento de [Pátio]"_cp, "L");
    // The columns GravaLog does not receive read back as an empty TipoRegOrigem and a RegOrigem of
    // 0.
    EXPECT_EQ(Valor("select DescrLog, DescrServico, TipoLog, TipoRegOrigem, RegOrigem "
                    "from SisLogServico"),
              U"Início do Processamento de [Pátio]|Serviço Tav|L||0"_cp);

    // The envelope holds one code point outside CP1252 and one beyond 16 bits, which is a
    // surrogate pair in UTF-16. SQLite stores UTF-8, so the expected bytes are those two code
    // points in UTF-8. They must pass through intact, not through the code page.
    const std::u16string envelope = u"<e>Ação € \u4E2D\U0001F600</e>";
    GravaLogIntegracao(spAtualiza, 0, "Autenticar", "", envelope, u"");
    EXPECT_EQ(sim->Sqlite("select XmlEnv || '|' || XmlRet || '|' || Autorizacao from "
                          "TavIntegracaoLog"),
              Cp1252ToUtf8(U"<e>Ação € "_cp) + "\xE4\xB8\xAD\xF0\x9F\x98\x80" + "</e>||0");
    // A long answer goes whole, from the caller's own text.
    std::u16string longo;
    // "Ação €;" is 7 characters, so 20000 copies make 140000. substr from 139994 returns exactly
    // the last 7, which shows the text arrived whole.
    for (int i = 0; i < 20000; ++i) longo += u"Ação €;";
    GravaLogIntegracao(spAtualiza, 7, "AcessoVeiculo", "", u"<e/>", longo);
    EXPECT_EQ(sim->Sqlite("select length(XmlRet) || '|' || substr(XmlRet, 139994) from "
                          "TavIntegracaoLog where Autorizacao = 7"),
              "140000|" + Cp1252ToUtf8(U"Ação €;"_cp));

    spAtualiza.ProcedureName = "TavNaoExiste";
    // Refresh looks the procedure up on the server, and an unknown name must throw.
    EXPECT_THROW(spAtualiza.Refresh(), Error);
}

TEST_F(RoundTrip, HeartbeatParametersAndBookkeeping) {
    TADOQuery qry(*conexao);
    qry.CommandTimeout = 300;
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    // The heartbeat writes the service's name and type into SisMonitorServico under code 37000,
    // which Valor reads back.
    MonitoraServico(&qry, &spAtualiza, 37000, "Korvane Tav Service (ZuredOri)", U"Serviço"_cp);
    EXPECT_EQ(Valor("select NomeServico, TipoServico from SisMonitorServico "
                    "where CodServico = 37000"),
              U"Korvane Tav Service (ZuredOri)|Serviço"_cp);

    TADOQuery qryAtualiza(*conexao);
    qryAtualiza.SQL.Add(
        "insert into Configuracoes (Filial, Sistema, Parametro, Valor, "
        "TipoParametro) values (1, 'KVN', 'TavSerialCert', ' 3a0f ', 'S')");
    qryAtualiza.ExecSQL();
    // The stored value " 3a0f " comes back trimmed and upper-cased as "3A0F".
    EXPECT_EQ(CarregaParametros(*conexao, 1).TavSerialCert, "3A0F");

    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("insert into TavAcessoVeiculo (Registro) values (5)");
    qryAtualiza.ExecSQL();
    // RegistraRetorno sets the flag to 'S', the date, the protocol and the description. The
    // expected description drops the ´ and ` marks but keeps the apostrophe, and the date reads
    // back in dd/mm/yyyy form.
    RegistraRetorno(qryAtualiza, "TavAcessoVeiculo", "5", "2024-03-07 14:05:09", "P1",
                    U"Recebido ´O'Brien`"_cp);
    EXPECT_EQ(Valor("select FlagIntegracao, DtIntegracao, Protocolo, DescrRetorno from "
                    "TavAcessoVeiculo where Registro = 5"),
              "S|07/03/2024 14:05:09|P1|Recebido O'Brien");
}

TEST_F(RoundTrip, LostConnectionEndsTheSiteButNotTheNext) {
    // The connection is dropped once, on the first statement naming TavAcessoVeiculoView.
    sim->Falhas(R"({"match": "TavAcessoVeiculoView", "action": "drop", "times": 1})");
    TADOQuery qry(*conexao, "qryRegistros");
    qry.SQL.Add("select * from TavAcessoVeiculoView G (nolock)");
    EXPECT_THROW(qry.Open(), Error);
    // Closing a connection that is already lost must not throw.
    EXPECT_NO_THROW(DesconectaBanco(*conexao, "site"));

    ConectaBanco(*conexao, sim->Site(), log);
    qry.Open();
    // The view has no rows in this schema, so the reconnected query opens with a count of 0.
    EXPECT_EQ(qry.RecordCount(), 0);
}

TEST_F(RoundTrip, CommandTimeOutCancelsTheStatement) {
    // Answered after 10 s: only the 1 s limit can make it fail.
    sim->Falhas(R"({"match": "TavPesagemVeiculoView", "action": "stall", "seconds": 10})");
    TADOQuery qry(*conexao);
    // A 1-second limit against a 10-second stall must make Open throw.
    qry.CommandTimeout = 1;
    qry.SQL.Add("select * from TavPesagemVeiculoView");
    EXPECT_THROW(qry.Open(), Error);
}

// The site's connection keeps a statement handle from one statement to the
// next: nothing of one (its time-out, its parameters, a failure) may reach
// the next.
TEST_F(RoundTrip, EachStatementStartsClean) {
    // curta leaves a 1-second time-out on the reused statement handle. longa sets 10 seconds and
    // must get it, or the 2-second stall below would fail.
    TADOQuery curta(*conexao);
    curta.CommandTimeout = 1;
    curta.SQL.Add("select count(*) as n from TiposTeste");
    curta.Open();

    // Answered after 2 s: within this statement's limit, not the last one's.
    sim->Falhas(R"({"match": "TavPesagemVeiculoView", "action": "stall", "seconds": 2})");
    TADOQuery longa(*conexao);
    longa.CommandTimeout = 10;
    longa.SQL.Add("select * from TavPesagemVeiculoView");
    EXPECT_NO_THROW(longa.Open());

    TADOStoredProc spAtualiza(*conexao, "spAtualiza");
    // This binds parameters on the shared handle. The failing select after it and the update
    // without parameters must not see them.
    GravaLogIntegracao(spAtualiza, 0, "Autenticar", "", u"<e/>", u"");
    TADOQuery qry(*conexao);
    qry.SQL.Add("select * from TavNaoExisteView");
    EXPECT_THROW(qry.Open(), Error);
    qry.SQL.Clear();
    qry.SQL.Add(U"update TiposTeste set TextoN = N'Órgão' where Id = 1"_cp);
    // After a failed statement, an update on the same handle still reports its one affected row.
    EXPECT_EQ(qry.ExecSQL(), 1);
}

TEST_F(RoundTrip, WrongLoginNamesTheUserOnly) {
    // Only the password differs from the working login. The expected message names the server
    // alias and the user, and does not contain the password.
    DadosConexao site = sim->Site();
    site.Password = "errada-123";
    auto outra = CriaConexaoOdbc();
    EXPECT_EQ(teste::ErroDe([&] { ConectaBanco(*outra, site, log); }),
              "Erro ao Conectar Banco de Dados site: Login failed for user 'u'.");
}

}  // namespace
}  // namespace tav
