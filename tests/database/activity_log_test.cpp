/*
 * Tests LogBanco, which sends each activity message to the SisLogServicoGrava procedure and then
 * appends it to the text log. The BancoTeste fixture supplies the fake database, the text log and
 * Linhas() to read that log back. Each message is cleaned before either write: line breaks and
 * tabs are removed, provider tags are stripped, and a message that cleans to nothing is skipped. A
 * failing database call raises before the text log is written.
 */
#include "database/activity_log.hpp"

#include "tests/database/fixture.hpp"
#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

class LogAtividade : public BancoTeste {
  protected:
    // The member initializers have already built spGravaLog and logBanco, so this body prepares
    // the procedure's parameters before any test logs through it.
    LogAtividade() { PreparaSpGravaLog(spGravaLog); }
    TADOStoredProc spGravaLog{*conexao, "spGravaLog"};
    LogBanco logBanco{spGravaLog, log, "Korvane Tav Service (ZuredOri)"};
};

TEST_F(LogAtividade, WritesDatabaseThenTextFile) {
    logBanco.GravaLog(U"Início do Processamento de [Porto]\r\n"_cp, "L");
    // The tab is removed rather than replaced, so "Falha\tno registro" reaches both stores as
    // "Falhano registro"; GravaLogErro sends type "E" where GravaLog passed "L".
    logBanco.GravaLogErro("Falha\tno registro");
    const auto chamadas = db.ProcCalls("SisLogServicoGrava");
    ASSERT_EQ(chamadas.size(), 2u);
    EXPECT_EQ(chamadas[0].Param("@DescrLog"), U"Início do Processamento de [Porto]"_cp);
    EXPECT_EQ(chamadas[0].Param("@DescrServico"), "Korvane Tav Service (ZuredOri)");
    EXPECT_EQ(chamadas[0].Param("@TipoLog"), "L");
    EXPECT_EQ(chamadas[1].Param("@DescrLog"), "Falhano registro");
    EXPECT_EQ(chamadas[1].Param("@TipoLog"), "E");
    for (const auto& c : chamadas) {
        // The origin fields go out as an empty text and "0", never NULL.
        EXPECT_FALSE(c.Parametro("@TipoRegOrigem").IsNull());
        EXPECT_EQ(c.Param("@TipoRegOrigem"), "");
        EXPECT_EQ(c.Param("@RegOrigem"), "0");
    }
    // The fixed list is not read from the server.
    for (const auto& c : db.Calls()) EXPECT_NE(c.tipo, teste::Chamada::Tipo::Refresh);
    // The text log receives the same cleaned lines, in call order.
    EXPECT_EQ(Linhas(), (std::vector<std::string>{U"Início do Processamento de [Porto]"_cp,
                                                  "Falhano registro"}));
}

TEST_F(LogAtividade, MessagesThatCleanToNothingWriteNothing) {
    // Empty text, bare whitespace and line breaks, and the generic "General SQL error." all clean
    // to nothing, so neither the database nor the file is touched.
    for (const char* m : {"", " \r\n\t \r\n ", "General SQL error.", "\r\r\n\n"}) {
        logBanco.GravaLog(m, "L");
    }
    EXPECT_TRUE(db.Calls().empty());
    EXPECT_TRUE(Linhas().empty());
}

TEST_F(LogAtividade, ProviderPrefixIsRemoved) {
    logBanco.GravaLogErro("[Microsoft][ODBC SQL Server Driver][SQL Server]Deadlock");
    EXPECT_EQ(db.ProcCalls("SisLogServicoGrava")[0].Param("@DescrLog"), "Deadlock");
}

TEST_F(LogAtividade, LongTextsAreCutToFitTheDatabase) {
    const std::string longa(300, 'x');
    // A 120-character service name and a 300-character message exercise the database cuts at 100
    // and 255 characters.
    LogBanco nomeLongo(spGravaLog, log, std::string(120, 'n'));
    nomeLongo.GravaLog(longa, "L");
    const auto c = db.ProcCalls("SisLogServicoGrava").at(0);
    EXPECT_FALSE(c.Falhou);
    EXPECT_EQ(c.Param("@DescrLog"), std::string(255, 'x'));
    EXPECT_EQ(c.Param("@DescrServico"), std::string(100, 'n'));
    // Only the database values are cut; the text log keeps all 300 characters.
    EXPECT_EQ(Linhas(), std::vector<std::string>{longa});
}

TEST_F(LogAtividade, DatabaseFailureRaisesAndSkipsTheTextFile) {
    db.FailOn("SisLogServicoGrava", "Could not find stored procedure 'SisLogServicoGrava'.");
    // The server's message is raised with the "Erro ao Gravar Log: " prefix, and the text write
    // that would follow never happens.
    EXPECT_EQ(teste::ErroDe([&] { logBanco.GravaLogErro("registro 5"); }),
              "Erro ao Gravar Log: Could not find stored procedure 'SisLogServicoGrava'.");
    EXPECT_TRUE(Linhas().empty());
}

TEST_F(LogAtividade, TextLogOffStillWritesTheDatabase) {
    // The text log is switched off and its path is unusable, yet the procedure call still goes
    // out.
    LogTexto desligado(false, "/nonexistent/");
    LogBanco semTexto(spGravaLog, desligado, "s");
    semTexto.GravaLog("m", "L");
    EXPECT_EQ(db.ProcCalls("SisLogServicoGrava").size(), 1u);
}

}  // namespace
}  // namespace tav
