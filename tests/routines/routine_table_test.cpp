// What each routine carries besides its document: the word of its success
// mark, its event table and its endpoint, and the cycle's order.

#include <gtest/gtest.h>

#include <string>

#include "gateway/endpoints.hpp"
#include "routines/frame.hpp"

namespace tav {
namespace {

// The word is matched exactly and case-sensitively: "acessoveiculo" gives an empty string.
// "GeoReferenciamento" has a table, while "Georreferenciamento", the Tipo of the cycle's routine
// below, gives none. Every table found is "Tav" plus a suffix.
TEST(TabelaDaRotina, TablesByRoutineWord) {
    struct Caso {
        const char *palavra, *tabela;
    } casos[] = {
        {"CredenciamentoPessoa", "TavCredenciamentoPessoa"},
        {"AcessoPessoa", "TavAcessoPessoa"},
        {"CredenciamentoVeiculo", "TavCredenciamentoVeiculo"},
        {"AcessoVeiculo", "TavAcessoVeiculo"},
        {"PesagemVeiculo", "TavPesagemVeiculo"},
        {"AtribuicaoNavio", "TavAtribuicaoNavio"},
        {"AgendamentoNavio", "TavAgendamentoNavio"},
        {"LiberacaoNavio", "TavLiberacaoNavio"},
        {"GeoReferenciamento", "TavGeorreferenciamentoEnv"},
        {"Indisponibilidade", "TavIndisponibilidadeEquipamento"},
        {"Georreferenciamento", ""},
        {"acessoveiculo", ""},
    };
    // Streaming the word names the failing case in the test output.
    for (const auto& c : casos)
        EXPECT_EQ(rotinas::TabelaDaRotina(c.palavra), c.tabela) << c.palavra;
}

// The cycle's order, and each routine's endpoint and refusal table word.
TEST(TabelaDaRotina, TheNineInTheCyclesOrder) {
    struct Caso {
        const char *tipo, *tabela, *caminho;
    } casos[] = {
        {"Georreferenciamento", "GeorreferenciamentoEnv", "/ext/evento-georreferenciamento"},
        {"Indisponibilidade", "IndisponibilidadeEquipamento",
         "/ext/indisponibilidade-equipamentos"},
        {"CredenciamentoVeiculo", "CredenciamentoVeiculo", "/ext/credenciamento-veiculos"},
        {"CredenciamentoPessoa", "CredenciamentoPessoa", "/ext/credenciamento-pessoas"},
        {"AcessoPessoa", "AcessoPessoa", "/ext/acesso-pessoas"},
        {"AcessoVeiculo", "AcessoVeiculo", "/ext/acesso-veiculos"},
        {"AgendamentoNavio", "AgendamentoNavio", "/ext/agenda-navios-aeronaves"},
        {"LiberacaoNavio", "LiberacaoNavio", "/ext/embarque-desembarque-navios"},
        {"PesagemVeiculo", "PesagemVeiculo", "/ext/pesagem-veiculos-cargas"},
    };
    // ASSERT rather than EXPECT stops the test on a count mismatch, so the loop's kRotinas[i]
    // never reads past the end.
    ASSERT_EQ(rotinas::kRotinas.size(), std::size(casos));
    for (size_t i = 0; i < std::size(casos); ++i) {
        const rotinas::Rotina& r = *rotinas::kRotinas[i];
        EXPECT_EQ(r.Tipo, casos[i].tipo);
        // Tabela holds the word without the "Tav" prefix that TabelaDaRotina returns. For example,
        // "GeorreferenciamentoEnv" here versus "TavGeorreferenciamentoEnv" above.
        EXPECT_EQ(r.Tabela, casos[i].tabela) << casos[i].tipo;
        // Each path begins with "/ext/", and the index pins the order: Georreferenciamento comes
        // first and PesagemVeiculo last.
        EXPECT_EQ(r.Caminho, casos[i].caminho) << casos[i].tipo;
    }
}

}  // namespace
}  // namespace tav
