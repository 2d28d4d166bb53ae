/*
 * Tests the ADO-style layer against FakeDatabase. The fake records each statement and procedure
 * call, serves rows registered per table, filters them by simple where clauses, and fails calls
 * whose text or connection string matches a FailOn pattern, optionally only a given number of
 * times. TField tests cover text and numeric conversions, and TParameters tests cover name lookup.
 * FakeQuery and FakeProcedure tests drive TADOQuery and TADOStoredProc through open, navigation,
 * execution and output parameters, then check what the fake recorded.
 */
#include "database/ado.hpp"

#include <gtest/gtest.h>

#include "tests/support/erro.hpp"
#include "tests/support/fake_database.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

using teste::Chamada;
using teste::FakeDatabase;

// AsString writes integers in full beyond 32 bits, reals with a comma decimal separator and
// booleans as True/False. Date-times come out as dd/mm/yyyy, adding the time only when it is not
// midnight, time fields as hh:mm:ss, and texts keep their spaces.
TEST(TField, TextForms) {
    struct Caso {
        TField campo;
        std::string texto;
    } casos[] = {
        {TField(), ""},
        {TField::Inteiro(-42), "-42"},
        {TField::Inteiro(9000000000), "9000000000"},
        {TField::Real(12.5), "12,5"},
        {TField::Logico(true), "True"},
        {TField::Logico(false), "False"},
        {TField::Data(TipoCampo::DataHora, {2024, 3, 7, 14, 5, 9, 0}), "07/03/2024 14:05:09"},
        {TField::Data(TipoCampo::DataHora, {2024, 3, 7, 0, 0, 0, 0}), "07/03/2024"},
        {TField::Data(TipoCampo::Data, {2024, 3, 7, 0, 0, 0, 0}), "07/03/2024"},
        {TField::Data(TipoCampo::Hora, {1900, 1, 1, 8, 0, 0, 0}), "08:00:00"},
        {TField::Texto(U"  São Paulo "_cp), U"  São Paulo "_cp},
    };
    // The streamed text names the failing case in the assertion message.
    for (const auto& c : casos) EXPECT_EQ(c.campo.AsString(), c.texto) << c.texto;
}

TEST(TField, NumericReads) {
    // A NULL field reads as zero in both numeric forms.
    EXPECT_EQ(TField().AsInteger(), 0);
    EXPECT_EQ(TField().AsFloat(), 0.0);
    EXPECT_EQ(TField::Texto("123").AsInteger(), 123);
    EXPECT_EQ(TField::Texto("12,5").AsFloat(), 12.5);
    // 2.6 gives 3, so the conversion rounds rather than truncates.
    EXPECT_EQ(TField::Real(2.6).AsInteger(), 3);
    EXPECT_EQ(TField::Logico(true).AsInteger(), 1);
    // The date scale puts 1900-01-01 at day 2 and adds 0.5 for noon, giving 2.5.
    EXPECT_DOUBLE_EQ(TField::Data(TipoCampo::DataHora, {1900, 1, 1, 12, 0, 0, 0}).AsFloat(), 2.5);
    // 9000000000 is outside AsInteger's range, so it raises instead of wrapping.
    EXPECT_THROW(TField::Inteiro(9000000000).AsInteger(), Error);
    const auto erro = teste::ErroDe([&] { TField::Texto("12x").AsInteger(); });
    ASSERT_TRUE(erro) << "no conversion error";
    // The conversion error quotes the text that failed to convert.
    EXPECT_NE(erro->find("12x"), std::string::npos) << *erro;
    EXPECT_THROW(TField::Texto("abc").AsFloat(), Error);
}

TEST(TParameters, LookupIgnoresCaseAndAt) {
    TParameters ps;
    ps.CreateParameter("@FlagEnvia", TFieldType::ftString, TParameterDirection::pdInputOutput, 1);
    // Names match in any case, with or without the leading @, and both lookups return the same
    // parameter object.
    EXPECT_EQ(&ps.ParamByName("@flagenvia"), &ps.ParamByName("FlagEnvia"));
    // FindParam returns null for an unknown name, whereas ParamByName raises.
    EXPECT_EQ(ps.FindParam("@Usuario"), nullptr);
    EXPECT_EQ(teste::ErroDe([&] { ps.ParamByName("@Usuario"); }),
              "Parameter '@Usuario' not found.");
}

TEST(QuotedStr, DoublesApostrophes) {
    EXPECT_EQ(QuotedStr(""), "''");
    EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
    // Each apostrophe is doubled and the result is wrapped in one pair, so two apostrophes become
    // six characters.
    EXPECT_EQ(QuotedStr("''"), "''''''");
}

// Each test gets its own fake database, a connection opened in SetUp and one query whose name
// prefixes its field errors.
class FakeQuery : public ::testing::Test {
  protected:
    FakeDatabase db;
    std::unique_ptr<TADOConnection> conexao = db.Connection();
    TADOQuery qry{*conexao, "qryRegistros"};

    void SetUp() override { conexao->Open("Database=site"); }

    // Closing the query and clearing its SQL first lets each call run a fresh statement; the loop
    // then collects the named column as text from every row.
    std::vector<std::string> Coluna(const std::string& sql, const std::string& coluna) {
        qry.Close();
        qry.SQL.Clear();
        qry.SQL.Add(sql);
        qry.Open();
        std::vector<std::string> r;
        for (; !qry.Eof(); qry.Next()) r.push_back(qry.FieldByName(coluna).AsString());
        return r;
    }
};

TEST_F(FakeQuery, ServesRowsOfTheTableAfterFrom) {
    // std::nullopt registers a NULL cell.
    db.Rows("TavAcessoVeiculoView", {"Registro", "Placa"}, {{"1", "ABC1234"}, {"2", std::nullopt}});
    qry.SQL.Add("select * ");
    // The fake picks the table by the word after "from" and ignores the alias and the hint.
    qry.SQL.Add("from   TavAcessoVeiculoView G (nolock)");
    qry.Open();
    EXPECT_EQ(qry.RecordCount(), 2);
    // Field lookup ignores case.
    EXPECT_EQ(qry.FieldByName("registro").AsInteger(), 1);
    EXPECT_EQ(qry.FieldByName("PLACA").AsString(), "ABC1234");
    qry.Next();
    EXPECT_TRUE(qry.FieldByName("Placa").IsNull());
    EXPECT_EQ(qry.FieldByName("Placa").AsString(), "");
    qry.Next();
    // Once past the last row, Eof holds, fields read as NULL, and a further Next stays at Eof.
    EXPECT_TRUE(qry.Eof());
    EXPECT_TRUE(qry.FieldByName("Placa").IsNull());
    qry.Next();
    EXPECT_TRUE(qry.Eof());

    ASSERT_EQ(db.Statements().size(), 1u);
    // The SQL lines are joined with \r\n into a single statement, and a query with no timeout set
    // records 30.
    EXPECT_EQ(db.Statements()[0], "select * \r\nfrom   TavAcessoVeiculoView G (nolock)");
    EXPECT_EQ(db.Calls().back().Timeout, 30);
}

// A server-side cursor on a back end without one of its own: the whole result,
// handed over row by row; First() after a move runs the statement again.
TEST_F(FakeQuery, ServerCursorOnABackEndThatReadsWhole) {
    db.Rows("TavAcessoVeiculoView", {"Registro", "Placa"},
            {{"1", "ABC1234"}, {"2", std::nullopt}, {"3", "XYZ9876"}});
    qry.CursorLocation = TCursorLocation::clUseServer;
    qry.SQL.Add("select * from TavAcessoVeiculoView");
    qry.Open();
    EXPECT_EQ(qry.RecordCount(), 3);
    EXPECT_EQ(qry.FieldNames(), (std::vector<std::string>{"Registro", "Placa"}));
    qry.First();  // still on the first row: nothing to run again
    EXPECT_EQ(db.Statements().size(), 1u);
    std::vector<std::string> placas;
    for (; !qry.Eof(); qry.Next()) placas.push_back(qry.FieldByName("placa").AsString());
    EXPECT_EQ(placas, (std::vector<std::string>{"ABC1234", "", "XYZ9876"}));
    // After the loop has run off the end, the field is NULL and RecordCount still reports 3.
    EXPECT_TRUE(qry.FieldByName("Placa").IsNull());
    EXPECT_EQ(qry.RecordCount(), 3);
    EXPECT_THROW(qry.FieldByName("PesoBruto"), Error);

    // The cursor has moved this time, so First executes the statement again, which the second
    // recorded statement shows.
    qry.First();
    EXPECT_EQ(db.Statements().size(), 2u);
    EXPECT_EQ(qry.FieldByName("Registro").AsInteger(), 1);
    qry.Close();
    EXPECT_FALSE(qry.Active());
    // Fields cannot be read once the query is closed.
    EXPECT_THROW(qry.FieldByName("Registro"), Error);
}

TEST_F(FakeQuery, MissingFieldNamesTheColumn) {
    db.AddRow("TavPesagemVeiculoView", {{"Registro", "7"}});
    qry.SQL.Add("select * from TavPesagemVeiculoView");
    qry.Open();
    EXPECT_EQ(teste::ErroDe([&] { qry.FieldByName("PesoBruto"); }),
              "qryRegistros: Field 'PesoBruto' not found");
}

TEST_F(FakeQuery, WhereFiltersOnKnownColumns) {
    db.Rows("TavListaCameraView", {"Registro", "idElemento"},
            {{"GATE1", "C1"}, {"GATE2", "C2"}, {"gate1", "C3"}});
    db.Rows("Configuracoes", {"Filial", "Sistema", "Parametro", "Valor"},
            {{"1", "KVN", "TavPerfil", "a"},
             {"2", "KVN", "TavPerfil", "b"},
             {"1", "XYZ", "TavPerfil", "c"},
             {"1", "KVN", "TavUrlWsPortal", "d"},
             {"1", "KVN", "Outro", "e"}});
    db.AddRow("TavItemView", {{"Registro", "5"}, {"Item", "x"}});
    db.AddRow("TavItemView", {{"Registro", "6"}, {"Item", "y"}});

    using V = std::vector<std::string>;
    // The value match ignores case, so the "gate1" row (C3) passes along with C1.
    EXPECT_EQ(Coluna("select * from TavListaCameraView G (nolock) where  Registro = 'GATE1'",
                     "idElemento"),
              (V{"C1", "C3"}));
    // Conditions joined by "and" must all hold, and the in list also ignores case; rows b, c and e
    // fail on Filial, Sistema or Parametro.
    EXPECT_EQ(Coluna(" Select Parametro, Valor from Configuracoes where  Filial  = 1 and  "
                     "Sistema = 'KVN' and  Parametro in ('TavPerfil','tavurlwsportal') ",
                     "Valor"),
              (V{"a", "d"}));
    // The dbo. prefix, the brackets and the G. alias are dropped, and the condition on Outra,
    // which is not a column, does not filter.
    EXPECT_EQ(Coluna("select * from dbo.[TavItemView] where G.Registro = 6 and Outra = 1", "Item"),
              (V{"y"}));
    // An unregistered table yields no rows rather than an error.
    EXPECT_EQ(Coluna("select * from TavNadaView", "Item"), (V{}));
}

TEST_F(FakeQuery, FailOnMatchesTextAndCounts) {
    // The pattern matches the statement regardless of case, and the count 1 fails only the first
    // match. Calls[0] is the connection's Open, [1] the failed ExecSQL and [2] the retry, which
    // returns 1.
    db.FailOn("tavacessoveiculo set", "Deadlock", 1);
    qry.SQL.Add("update TavAcessoVeiculo set FlagIntegracao = 'S'");
    EXPECT_THROW(qry.ExecSQL(), Error);
    EXPECT_EQ(qry.ExecSQL(), 1);
    EXPECT_TRUE(db.Calls()[1].Falhou);
    EXPECT_FALSE(db.Calls()[2].Falhou);

    // Patterns also match the connection string; the failed Open leaves the connection closed, and
    // later statements on it raise.
    db.FailOn("Database=outro", "Login failed for user 'u'.");
    EXPECT_THROW(conexao->Open("Database=outro"), Error);
    EXPECT_FALSE(conexao->Connected());
    EXPECT_THROW(qry.ExecSQL(), Error);  // closed
}

TEST(FakeProcedure, RefreshSetExecAndOutputs) {
    FakeDatabase db;
    auto conexao = db.Connection();
    conexao->Open("x");
    // The fake will hand back "S" in @FlagEnvia when TavPreparaTabela runs.
    db.Output("TavPreparaTabela", "@FlagEnvia", "S");
    TADOStoredProc sp(*conexao, "spAtualiza");
    sp.ProcedureName = "TavPreparaTabela";
    sp.CommandTimeout = 300;
    // Refresh fetches the procedure's parameter list from the fake, three entries here.
    sp.Refresh();
    ASSERT_EQ(sp.Parameters.Count(), 3);
    sp.ParamByName("@Usuario").Value = "USERTAV";
    sp.ParamByName("@FlagEnvia").Value = "";
    sp.ExecProc();
    // ExecProc copies the output back into the parameter, while the recorded call keeps the ""
    // that was sent.
    EXPECT_EQ(sp.ParamByName("@FlagEnvia").AsString(), "S");

    auto chamadas = db.ProcCalls("TavPreparaTabela");
    ASSERT_EQ(chamadas.size(), 1u);
    EXPECT_EQ(chamadas[0].Param("@Usuario"), "USERTAV");
    EXPECT_EQ(chamadas[0].Param("@FlagEnvia"), "");
    // The component's timeout is recorded with each call.
    EXPECT_EQ(chamadas[0].Timeout, 300);

    sp.ProcedureName = "TavNaoExiste";
    // Refreshing an unknown procedure raises the server's own message.
    EXPECT_EQ(teste::ErroDe([&] { sp.Refresh(); }),
              "Could not find stored procedure 'TavNaoExiste'.");

    // A declared size is enforced as the server would.
    sp.ProcedureName = "TavPreparaTabela";
    sp.Refresh();
    // Two characters exceed the declared size of @FlagEnvia, so ExecProc raises and the fake marks
    // the call as failed.
    sp.ParamByName("@FlagEnvia").Value = "SS";
    EXPECT_THROW(sp.ExecProc(), Error);
    EXPECT_TRUE(db.Calls().back().Falhou);
}

}  // namespace
}  // namespace tav
