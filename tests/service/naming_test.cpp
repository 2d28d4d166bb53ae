#include "service/naming.hpp"

#include <gtest/gtest.h>

#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

TEST(NomeiaServico, CompletesBothNamesFromTheInstanceName) {
    struct Caso {
        std::string_view ServiceName, nome, exibicao;
    };
    const Caso casos[] = {
        {"", "IntegracaoTav_", "Korvane Tav Service"},
        {"ZuredOri", "IntegracaoTav_ZuredOri", "Korvane Tav Service (ZuredOri)"},
        // Blanks go from the service name only; accents are folded there.
        {"Porto Sul", "IntegracaoTav_PortoSul", "Korvane Tav Service (Porto Sul)"},
        {U" São  João "_cp, "IntegracaoTav_SaoJoao", U"Korvane Tav Service ( São  João )"_cp},
        {"Terminal_2", "IntegracaoTav_Terminal_2", "Korvane Tav Service (Terminal_2)"},
    };
    for (const auto& caso : casos) {
        const auto nomes = NomeiaServico(caso.ServiceName);
        EXPECT_EQ(nomes.Nome, caso.nome);
        EXPECT_EQ(nomes.NomeExibicao, caso.exibicao);
    }
}

TEST(NomeiaServico, RefusesWhatFoldingLeavesOutsideLettersDigitsAndUnderscore) {
    // A hyphen, a dot, a tab, a letter the folding keeps (ß), and º, which
    // folds to a full stop.
    for (std::string_view nome :
         {"Porto-Sul", "Porto.Sul", "Porto\tSul", U"Straße"_cp, U"Nº1"_cp}) {
        const auto erro = teste::ErroDe([&] { NomeiaServico(nome); });
        ASSERT_TRUE(erro) << nome << " was accepted";
        EXPECT_NE(erro->find("\"" + std::string(nome) + "\""), std::string::npos) << *erro;
    }
}

}  // namespace
}  // namespace tav
