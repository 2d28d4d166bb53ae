/*
 * Tests the connection layer against the BancoTeste fake database and text log. MontaStringConexao
 * turns site data into ODBC connection strings, and RemoveMarcasFornecedor strips the bracketed
 * driver tags from messages. ConectaBanco and DesconectaBanco open and close the shared connection
 * per site and log each attempt. OcultaSegredos masks secrets in database errors as the query and
 * procedure components raise them. MonitoraServico checks the catalogue and calls
 * SisMonitoraServico only when both of its objects exist.
 */
#include "database/connection.hpp"

#include <functional>

#include "database/odbc.hpp"
#include "tests/database/fixture.hpp"
#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

using teste::Chamada;

// Every value is braced. In these cases FreeTDS splits "host, port" into Server and Port and keeps
// a "}" as it is, while the other driver keeps "db1,1433" whole and doubles the "}". An empty
// sixth field appends TDS_Version and ClientCharset, a filled one is appended instead, and an
// empty driver takes DriverOdbcPadrao().
TEST(MontaStringConexao, SiteFieldsBecomeQuotedAttributes) {
    struct Caso {
        DadosConexao site;
        std::string esperado;
    } casos[] = {
        {{"db1", "Porto", "tav", "s3nha", "FreeTDS", ""},
         "Driver={FreeTDS};Server={db1};Database={Porto};UID={tav};PWD={s3nha};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {{"10.0.0.5, 1533", "Porto", "tav", "x", "FreeTDS", ""},
         "Driver={FreeTDS};Server={10.0.0.5};Port={1533};Database={Porto};UID={tav};PWD={x};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {{"db1\\SQLEXPRESS", "Porto", "tav", "x", "FreeTDS", ""},
         "Driver={FreeTDS};Server={db1\\SQLEXPRESS};Database={Porto};UID={tav};PWD={x};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        // A ";" cannot add an attribute, a "}" cannot close the value early.
        {{"db1", "Porto", "tav", "a;Server=evil}x", "FreeTDS", ""},
         "Driver={FreeTDS};Server={db1};Database={Porto};UID={tav};PWD={a;Server=evil}x};"
         "TDS_Version=7.4;ClientCharset=UTF-8;"},
        {{"db1,1433", "Porto", "tav", "a;b}", "ODBC Driver 18 for SQL Server", "Encrypt=yes;"},
         "Driver={ODBC Driver 18 for SQL Server};Server={db1,1433};Database={Porto};UID={tav};"
         "PWD={a;b}}};Encrypt=yes;"},
        {{"db1", "Porto", "tav", "x", "", ""},
         "Driver={" + DriverOdbcPadrao() +
             "};Server={db1};Database={Porto};UID={tav};PWD={x};TDS_Version=7.4;"
             "ClientCharset=UTF-8;"},
    };
    for (const auto& c : casos) EXPECT_EQ(MontaStringConexao(c.site), c.esperado);

    // FreeTDS ends a value at the first "};": such a value cannot be passed.
    const auto erro = teste::ErroDe([&] {
        // A FreeTDS value containing "};" is refused instead of being built into the string.
        MontaStringConexao({"db1", "Porto", "tav", "x};Server=evil", "FreeTDS", ""});
    });
    ASSERT_TRUE(erro);
    // The refusal's text does not echo the offending value.
    EXPECT_EQ(erro->find("evil"), std::string::npos);
}

// Only bracketed tags at the start are removed; a bracket later in the text stays.
TEST(RemoveMarcasFornecedor, DropsLeadingTags) {
    EXPECT_EQ(RemoveMarcasFornecedor("[FreeTDS][SQL Server]Login failed for user 'u'."),
              "Login failed for user 'u'.");
    EXPECT_EQ(RemoveMarcasFornecedor("[unixODBC][Driver Manager]Data source name not found"),
              "Data source name not found");
    EXPECT_EQ(RemoveMarcasFornecedor(
                  "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Invalid object name 'X'."),
              "Invalid object name 'X'.");
    EXPECT_EQ(RemoveMarcasFornecedor("Value [1] out of range"), "Value [1] out of range");
}

class Conexao : public BancoTeste {};

TEST_F(Conexao, ConnectsEachSiteWithItsOwnValues) {
    // Each call builds its string only from the site it is given and logs the database name before
    // connecting.
    ConectaBanco(*conexao, {"db1", "Porto", "u1", "p1", "FreeTDS", ""}, log);
    ConectaBanco(*conexao, {"db2", "Patio", "u2", "p2", "FreeTDS", ""}, log);
    DesconectaBanco(*conexao, "Patio");
    EXPECT_FALSE(conexao->Connected());
    auto strings = db.ConnectionStrings();
    ASSERT_EQ(strings.size(), 2u);
    // The second connection string carries none of the first site's values.
    EXPECT_EQ(strings[1].find("db1"), std::string::npos);
    EXPECT_NE(strings[1].find("Database={Patio};UID={u2};PWD={p2}"), std::string::npos);
    EXPECT_EQ(Linhas(), (std::vector<std::string>{"Conectando Banco de Dados Porto",
                                                  "Conectando Banco de Dados Patio"}));
}

TEST_F(Conexao, FailureCarriesTheDatabaseNameButNotThePassword) {
    struct Caso {
        std::string senha, mensagem, esperado;
    };
    // In both cases the password echoed by the driver becomes eight asterisks, even in a different
    // case, and the prefix names the database from the site.
    const Caso casos[] = {
        {"Segredo#1", "Login failed for user 'tav' (password Segredo#1).",
         "Erro ao Conectar Banco de Dados Porto: Login failed for user 'tav' (password ********)."},
        // A password that is the database's name: the driver's echo is
        // masked, in any case, while the service's own text keeps the name.
        {"Porto", "Login failed for user 'tav' (password pOrTo).",
         "Erro ao Conectar Banco de Dados Porto: Login failed for user 'tav' (password ********)."},
    };
    for (const Caso& c : casos) {
        // The count 1 fails only this attempt, so each case fails afresh.
        db.FailOn("Database={Porto}", c.mensagem, 1);
        EXPECT_EQ(teste::ErroDe([&] {
                      ConectaBanco(*conexao, {"db1", "Porto", "tav", c.senha, "FreeTDS", ""}, log);
                  }),
                  c.esperado);
        // A failed connect leaves the connection closed, but the attempt was already logged.
        EXPECT_FALSE(conexao->Connected());
    }
    EXPECT_EQ(Linhas(), (std::vector<std::string>{"Conectando Banco de Dados Porto",
                                                  "Conectando Banco de Dados Porto"}));
}

// The server's and the driver's messages are masked as the components raise
// them, with the connection's secrets; a failure without one is raised as it
// was.
TEST_F(Conexao, TheDatabasesMessagesAreMaskedWhereTheyEnter) {
    // The secrets come from a callback; the message below carries the secret upper-cased and
    // percent-encoded and is still masked.
    conexao->OcultaSegredos(Segredos([] { return std::vector<std::string>{"segredo-77"}; }));
    TADOQuery qry(*conexao, "qry");
    TADOStoredProc sp(*conexao, "sp");
    // consulta builds an operation that opens the query with the chosen cursor location, so both
    // the client and the server paths are checked.
    const auto consulta = [&qry](TCursorLocation cursor) {
        return [&qry, cursor] {
            qry.CursorLocation = cursor;
            qry.SQL.SetText("select * from TavAcessoVeiculoView");
            qry.Open();
        };
    };
    struct Caso {
        std::string trecho;
        std::function<void()> operacao;
    };
    const Caso casos[] = {
        {"TavAcessoVeiculoView", consulta(TCursorLocation::clUseClient)},
        {"TavAcessoVeiculoView", consulta(TCursorLocation::clUseServer)},
        {"update TavAcessoVeiculo",
         [&qry] {
             qry.SQL.SetText("update TavAcessoVeiculo set FlagIntegracao = 'S'");
             qry.ExecSQL();
         }},
        {"TavPreparaTabela",
         [&sp] {
             sp.ProcedureName = "TavPreparaTabela";
             sp.Refresh();
         }},
    };
    for (const Caso& c : casos) {
        db.FailOn(c.trecho, "Conversion failed when converting the varchar value 'SEGREDO%2D77'",
                  1);
        EXPECT_EQ(teste::ErroDe([&] { c.operacao(); }),
                  "Conversion failed when converting the varchar value '********'")
            << c.trecho;
    }
    db.FailOn("TavAcessoVeiculoView", "Deadlock", 1);
    // A message without a secret passes through unchanged.
    EXPECT_EQ(teste::ErroDe([&] { casos[0].operacao(); }), "Deadlock");
}

TEST_F(Conexao, HeartbeatOnlyWhenTableAndProcedureExist) {
    TADOQuery qry(*conexao);
    qry.CommandTimeout = 300;
    TADOStoredProc spAtualiza(*conexao, "spAtualiza");

    struct Caso {
        teste::Celula tabela, procedimento;
        bool chama;
    } casos[] = {
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "SisMonitoraServico", false},
        {"SisMonitorServico", std::nullopt, false},
        {"SisMonitorServico", "SisMonitoraServico", true},
    };
    for (auto& c : casos) {
        db.ClearCalls();
        // The catalogue query's single row holds the table and procedure names, NULL where the
        // object is missing.
        db.Rows("SysObjects", {"Tabela", "Procedimento"}, {{c.tabela, c.procedimento}});
        // The catalogue query runs on qry with its 300 timeout. Only when both names are present
        // is SisMonitoraServico refreshed and then executed on the procedure component, with the
        // code as text, the name and the type; that call records the default 30.
        MonitoraServico(&qry, &spAtualiza, 37000, "Korvane Tav Service (ZuredOri)", U"Serviço"_cp);
        const auto& chamadas = db.Calls();
        ASSERT_FALSE(chamadas.empty());
        EXPECT_EQ(chamadas[0].Texto, ConsultaMonitoraServico);
        EXPECT_EQ(chamadas[0].Timeout, 300);
        const auto monitor = db.ProcCalls("SisMonitoraServico");
        ASSERT_EQ(monitor.size(), c.chama ? 1u : 0u);
        if (c.chama) {
            EXPECT_EQ(chamadas[1].tipo, Chamada::Tipo::Refresh);
            EXPECT_EQ(monitor[0].Param("@CodServico"), "37000");
            EXPECT_EQ(monitor[0].Param("@NomeServico"), "Korvane Tav Service (ZuredOri)");
            EXPECT_EQ(monitor[0].Param("@TipoServico"), U"Serviço"_cp);
            EXPECT_EQ(monitor[0].Timeout, 30);
        }
    }
    // No components, nothing done.
    db.ClearCalls();
    // A null query or a null procedure returns before anything reaches the database.
    MonitoraServico(nullptr, &spAtualiza, 37000, "x", "y");
    MonitoraServico(&qry, nullptr, 37000, "x", "y");
    EXPECT_TRUE(db.Calls().empty());
}

TEST_F(Conexao, HeartbeatBatchIsTheCatalogueQueryJoinedByCr) {
    // The catalogue batch's lines are joined with a bare \r.
    const std::string esperado =
        "declare\r@Tabela VarChar(50),\r@Proc   VarChar(50)\rselect @Tabela = Name\r"
        "from   SysObjects\rwhere  id = object_id( 'SisMonitorServico')\r"
        "and  OBJECTPROPERTY( id, 'IsTable') = 1\rselect @Proc = Name\rfrom   SysObjects\r"
        "where  id = object_id( 'SisMonitoraServico')\r"
        "and  OBJECTPROPERTY( id, 'IsProcedure') = 1\r"
        "select @Tabela as Tabela, @Proc as Procedimento";
    EXPECT_EQ(ConsultaMonitoraServico, esperado);
}

TEST_F(Conexao, HeartbeatFailurePassesUnchanged) {
    TADOQuery qry(*conexao);
    TADOStoredProc sp(*conexao);
    db.Rows("SysObjects", {"Tabela", "Procedimento"},
            {{"SisMonitorServico", "SisMonitoraServico"}});
    db.FailOn("SisMonitoraServico", "Timeout expired");
    // The procedure's failure reaches the caller with no prefix added.
    EXPECT_EQ(teste::ErroDe([&] { MonitoraServico(&qry, &sp, 37000, "x", U"Serviço"_cp); }),
              "Timeout expired");
}

}  // namespace
}  // namespace tav
