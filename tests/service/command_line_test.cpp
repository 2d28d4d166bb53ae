#include "service/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/erro.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

using A = LinhaComando::TipoAcao;

// Both "/" and "-" start a switch, and its name matches in any case. Only help and version also
// take "--", and "-h" or "/H" are short forms of help. An empty list runs the service.
TEST(InterpretaLinhaComando, ReadsSwitchesWithEitherPrefixInAnyCase) {
    struct Caso {
        std::vector<std::string_view> argumentos;
        A acao;
        bool silencioso;
    };
    // Help outranks install: {"/INSTALL", "-help"} still gives Ajuda, so a help request never
    // installs anything.
    const Caso casos[] = {
        {{}, A::Servico, false},
        {{"/INSTALL"}, A::Instalar, false},
        {{"-install"}, A::Instalar, false},
        {{"/Uninstall"}, A::Desinstalar, false},
        {{"-UNINSTALL", "/silent"}, A::Desinstalar, true},
        {{"/SILENT", "-Install"}, A::Instalar, true},
        // INSTALL wins over UNINSTALL, whatever the order.
        {{"/UNINSTALL", "/INSTALL"}, A::Instalar, false},
        {{"/once"}, A::UmCiclo, false},
        {{"/NewJournal"}, A::NovoDiario, false},
        {{"-Version"}, A::Versao, false},
        {{"/?"}, A::Ajuda, false},
        {{"/INSTALL", "-help"}, A::Ajuda, false},
        {{"--help"}, A::Ajuda, false},
        {{"-h"}, A::Ajuda, false},
        {{"/H"}, A::Ajuda, false},
        {{"--version"}, A::Versao, false},
        // SILENT alone changes nothing: the program runs as the service.
        {{"/SILENT"}, A::Servico, true},
    };
    for (const auto& caso : casos) {
        const auto linha = InterpretaLinhaComando(caso.argumentos);
        // The printed vector labels each failure, so a broken row can be found in the table.
        const auto rotulo = ::testing::PrintToString(caso.argumentos);
        EXPECT_EQ(linha.Acao, caso.acao) << rotulo;
        EXPECT_EQ(linha.Silencioso, caso.silencioso) << rotulo;
    }
}

// Every vector here must raise, and its message must contain the last argument in double quotes.
// In each row that last argument is the faulty one: a misspelling, a missing prefix, "--" on a
// switch that only takes one dash or slash, or a stray word after a valid switch.
TEST(InterpretaLinhaComando, RefusesAnythingElseNamingIt) {
    const std::vector<std::vector<std::string_view>> casos = {
        {"/INSTAL"}, {"INSTALL"},        {"/"}, {"-"}, {"--install"}, {"--once"},
        {"---help"}, {"/ONCE", "extra"}, {""},
    };
    for (const auto& argumentos : casos) {
        // ErroDe gives an empty result when the call returns normally, so ASSERT_TRUE stops the
        // loop before erro is dereferenced.
        const auto erro = teste::ErroDe([&] { InterpretaLinhaComando(argumentos); });
        ASSERT_TRUE(erro) << ::testing::PrintToString(argumentos) << " was accepted";
        EXPECT_NE(erro->find("\"" + std::string(argumentos.back()) + "\""), std::string::npos)
            << *erro;
    }
}

TEST(InterpretaLinhaComando, StatusJsonAndTheInstallAccount) {
    struct Caso {
        std::vector<std::string_view> argumentos;
        A acao;
        bool json;
        std::string usuario;
    };
    const Caso casos[] = {
        {{"/STATUS"}, A::Situacao, false, ""},
        {{"-json", "/status"}, A::Situacao, true, ""},
        {{"/INSTALL", "/USER=tavsvc"}, A::Instalar, false, "tavsvc"},
        // The name keeps its case; the switch's own does not matter.
        {{"-user=Tav.Svc", "/install"}, A::Instalar, false, "Tav.Svc"},
        // ONCE wins over STATUS: a cycle is what was asked for.
        {{"/STATUS", "/ONCE"}, A::UmCiclo, false, ""},
        {{"-Check"}, A::Verificar, false, ""},
    };
    for (const auto& caso : casos) {
        const auto linha = InterpretaLinhaComando(caso.argumentos);
        const auto rotulo = ::testing::PrintToString(caso.argumentos);
        EXPECT_EQ(linha.Acao, caso.acao) << rotulo;
        EXPECT_EQ(linha.Json, caso.json) << rotulo;
        EXPECT_EQ(linha.Usuario, caso.usuario) << rotulo;
    }
    // A bare "/USER=" with no name after the "=" is refused outright rather than read as no
    // account.
    EXPECT_THROW(InterpretaLinhaComando(std::vector<std::string_view>{"/USER="}), Error);
    // JSON qualifies STATUS only; alone it would have started the service.
    for (const auto& argumentos : std::vector<std::vector<std::string_view>>{
             {"/JSON"}, {"/ONCE", "/JSON"}, {"/CHECK", "-json"}}) {
        const auto erro = teste::ErroDe([&] { InterpretaLinhaComando(argumentos); });
        ASSERT_TRUE(erro) << ::testing::PrintToString(argumentos);
        EXPECT_NE(erro->find("/JSON goes with /STATUS"), std::string::npos) << *erro;
    }
    EXPECT_TRUE(InterpretaLinhaComando(std::vector<std::string_view>{"/UNINSTALL", "/ALL"}).Todos);
    for (const auto& argumentos :
         std::vector<std::vector<std::string_view>>{{"/ALL"}, {"/INSTALL", "/ALL"}}) {
        const auto erro = teste::ErroDe([&] { InterpretaLinhaComando(argumentos); });
        ASSERT_TRUE(erro) << ::testing::PrintToString(argumentos);
        EXPECT_NE(erro->find("/ALL goes with /UNINSTALL"), std::string::npos) << *erro;
    }
}

}  // namespace
}  // namespace tav
