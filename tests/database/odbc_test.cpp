// The ODBC implementation through the real driver manager and FreeTDS.

#include "database/odbc.hpp"

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "logging/text_log.hpp"
#include "tests/support/erro.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

std::string FalhaAoConectar(const DadosConexao& site) {
    LogTexto log;
    auto conexao = CriaConexaoOdbc();
    const auto erro = teste::ErroDe([&] { ConectaBanco(*conexao, site, log); });
    EXPECT_TRUE(erro) << "connected to " << site.Server;
    EXPECT_FALSE(conexao->Connected());
    return erro.value_or("");
}

TEST(Odbc, ConnectionFailuresReadAsTheDriverSaysWithoutTags) {
    const std::string prefixo = "Erro ao Conectar Banco de Dados Porto: ";
    // Nothing listens on port 1; an empty Server names no server at all; a
    // driver that is not installed fails in the driver manager.
    for (const DadosConexao& site : {
             DadosConexao{"127.0.0.1,1", "Porto", "tav", "Segredo#1", "FreeTDS", ""},
             DadosConexao{"", "Porto", "tav", "Segredo#1", "FreeTDS", ""},
             DadosConexao{"127.0.0.1", "Porto", "tav", "Segredo#1", "No Such Driver", ""},
         }) {
        const std::string texto = FalhaAoConectar(site);
        SCOPED_TRACE(texto);
        ASSERT_EQ(texto.rfind(prefixo, 0), 0u);
        const std::string motivo = texto.substr(prefixo.size());
        EXPECT_FALSE(motivo.empty());
        EXPECT_EQ(motivo.find('['), std::string::npos);
        EXPECT_EQ(texto.find("Segredo"), std::string::npos);
    }
}

TEST(Odbc, ClosedConnectionRefusesCommands) {
    auto conexao = CriaConexaoOdbc();
    EXPECT_FALSE(conexao->Connected());
    conexao->Close();
    TADOQuery qry(*conexao);
    qry.SQL.Add("select 1");
    EXPECT_THROW(qry.Open(), Error);
    TADOStoredProc sp(*conexao);
    sp.ProcedureName = "TavPreparaTabela";
    EXPECT_THROW(sp.Refresh(), Error);
}

}  // namespace
}  // namespace tav
