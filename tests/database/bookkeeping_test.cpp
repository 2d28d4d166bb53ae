/*
 * Tests the bookkeeping calls against the BancoTeste fake database. They cover preparing the
 * integration tables, storing each exchange's envelopes, and marking event rows as accepted or
 * failed. Marca goes through the routines' own MarcaAceite with the table that TabelaDaRotina
 * picks, so the checked statements are the ones the routines produce. MarcaAceite writes a failed
 * acceptance to the text log as a routine error, while RegistraRetorno and GravaFalha raise the
 * server's message unchanged.
 */
#include "database/bookkeeping.hpp"

#include "routines/accepted_relays.hpp"
#include "routines/frame.hpp"
#include "tests/database/fixture.hpp"
#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Tests share one procedure component and one query component on the fixture's connection.
class Escrituracao : public BancoTeste {
  protected:
    TADOStoredProc spAtualiza{*conexao, "spAtualiza"};
    TADOQuery qryAtualiza{*conexao, "qryAtualiza"};

    // The success mark of an acceptance of the routine of that word, on its
    // event table, as the routines and the journal write it.
    void Marca(std::string_view Rotina, std::string_view DtIntegracao, std::string_view Protocolo,
               std::string_view DescrRetorno, std::string_view Registro,
               std::string_view StatusCode) {
        // The routine word chooses the target table, and every value is copied into the acceptance
        // record that MarcaAceite writes.
        rotinas::MarcaAceite(
            qryAtualiza, log, rotinas::TabelaDaRotina(Rotina), Registro,
            {std::string(Rotina), std::string(Registro), std::string(DtIntegracao),
             std::string(Protocolo), std::string(DescrRetorno), std::string(StatusCode)});
    }
};

// Only "S" answers yes: an empty or NULL flag is a no. The flag goes out as
// an empty text, never NULL, and the long timeout stays for the later calls.
TEST_F(Escrituracao, PreparaTabelasAnswersTheFlag) {
    struct Caso {
        TValorParametro flag;
        bool esperado;
    } casos[] = {
        {std::string("S"), true},
        {std::string("N"), false},
        {std::string(""), false},
        {std::monostate{}, false},
    };
    for (const auto& c : casos) {
        // Each case sets the fake's output before the call, so each PreparaTabelas run reads back
        // its own flag.
        db.Output("TavPreparaTabela", "@FlagEnvia", c.flag);
        EXPECT_EQ(PreparaTabelas(spAtualiza), c.esperado);
    }
    const auto chamadas = db.ProcCalls("TavPreparaTabela");
    ASSERT_EQ(chamadas.size(), 4u);
    EXPECT_EQ(chamadas[0].Param("@Usuario"), "USERTAV");
    EXPECT_FALSE(chamadas[0].Parametro("@FlagEnvia").IsNull());
    EXPECT_EQ(chamadas[0].Param("@FlagEnvia"), "");
    EXPECT_EQ(chamadas[0].Timeout, 300);
    EXPECT_EQ(spAtualiza.CommandTimeout, 300);
}

TEST_F(Escrituracao, GravaLogIntegracaoPassesWideTexts) {
    // Accented letters, the euro sign and a character outside any single-byte code page show the
    // text reaching the parameter as UTF-16 unchanged.
    const std::u16string envelope = u"<Envelope>Ação € \u4E2D</Envelope>";
    GravaLogIntegracao(spAtualiza, 17, "AcessoVeiculo", "Envio", envelope, u"");
    const auto c = db.ProcCalls("TavIntegracaoLogGrava").at(0);
    // The integer identifier is sent as the text "17".
    EXPECT_EQ(c.Param("@Autorizacao"), "17");
    EXPECT_EQ(c.Param("@Rotina"), "AcessoVeiculo");
    EXPECT_EQ(c.Param("@ErroIntegracao"), "Envio");
    EXPECT_EQ(std::get<std::u16string>(c.Parametro("@XmlEnv").Value), envelope);
    EXPECT_EQ(std::get<std::u16string>(c.Parametro("@XmlRet").Value), u"");
}

TEST_F(Escrituracao, RegistraRetornoStatement) {
    // The apostrophe in the description is doubled, the two quote-like accent marks are dropped,
    // and the record number " 42" goes in unquoted with its leading space.
    Marca("AcessoVeiculo", "2024-03-07 14:05:09", "PRT123", U"Recebido por O'Brien `ok´"_cp, " 42",
          "201");
    ASSERT_EQ(db.Statements().size(), 1u);
    EXPECT_EQ(db.Statements()[0],
              "update TavAcessoVeiculo set   FlagIntegracao = 'S',       DtIntegracao   = "
              "'2024-03-07 14:05:09',       Protocolo      = 'PRT123',       DescrRetorno   = "
              "'Recebido por O''Brien ok' where Registro       =  42");
    // A successful mark writes nothing to the text log.
    EXPECT_TRUE(Linhas().empty());
}

TEST_F(Escrituracao, RegistraRetornoCutsAndKeepsEmptyTexts) {
    // The 150-character protocol is cut to 100 and the 310-character description to 300, and empty
    // values go out as '' rather than NULL.
    Marca("GeoReferenciamento", "", std::string(150, 'p'), std::string(310, 'd'), "9", "");
    Marca("AcessoPessoa", "", "", "", "10", "");
    const auto s = db.Statements();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0],
              "update TavGeorreferenciamentoEnv set   FlagIntegracao = 'S',       "
              "DtIntegracao   = '',       Protocolo      = '" +
                  std::string(100, 'p') + "',       DescrRetorno   = '" + std::string(300, 'd') +
                  "' where Registro       = 9");
    EXPECT_EQ(s[1],
              "update TavAcessoPessoa set   FlagIntegracao = 'S',       DtIntegracao   = "
              "'',       Protocolo      = '',       DescrRetorno   = '' where Registro    "
              "   = 10");
}

TEST_F(Escrituracao, RegistraRetornoLogsItsFailures) {
    // This spelling of the routine gives a statement the server rejects, and MarcaAceite logs the
    // rejection instead of raising, so the test goes on.
    Marca("Georreferenciamento", "", "", "", "1", "");
    // With no count the pattern keeps failing, so the direct RegistraRetorno call below fails too.
    db.FailOn("TavAcessoVeiculo", "Conversion failed when converting date and/or time.");
    Marca("AcessoVeiculo", "x", "", "", "1", "");
    EXPECT_EQ(Linhas(), (std::vector<std::string>{
                            "Erro de Rotina - Georreferenciamento: Incorrect syntax near the "
                            "keyword 'set'.",
                            "Erro de Rotina - AcessoVeiculo: Conversion failed when converting "
                            "date and/or time."}));
    // The mark itself raises, as the refusal's does; the line is the acceptance's.
    EXPECT_EQ(
        teste::ErroDe([&] { RegistraRetorno(qryAtualiza, "TavAcessoVeiculo", "1", "x", "", ""); }),
        "Conversion failed when converting date and/or time.");
    // RegistraRetorno raises without adding a line of its own.
    EXPECT_EQ(Linhas().size(), 2u);
}

TEST_F(Escrituracao, GravaFalhaStatementAndFailure) {
    // The statement goes out as separate SQL lines: it marks the row 'N', takes DtIntegracao from
    // the server's GetDate() and doubles the apostrophes in the description.
    GravaFalha(qryAtualiza, "TavIndisponibilidadeEquipamento", "12", "Erro 400: campo 'x'");
    ASSERT_EQ(db.Calls().size(), 1u);
    EXPECT_EQ(
        db.Calls()[0].Linhas(),
        (std::vector<std::string>{
            "update TavIndisponibilidadeEquipamento", " set   FlagIntegracao = 'N', ",
            "       DtIntegracao   = GetDate(), ",
            "       DescrRetorno   = 'Erro 400: campo ''x'''", " where Registro       = 12"}));
    db.FailOn("TavAcessoVeiculo", "Lock request time out period exceeded.");
    // GravaFalha raises the server's message with no prefix.
    EXPECT_EQ(teste::ErroDe([&] { GravaFalha(qryAtualiza, "TavAcessoVeiculo", "1", "d"); }),
              "Lock request time out period exceeded.");
}

}  // namespace
}  // namespace tav
