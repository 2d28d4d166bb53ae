#include "text/cp1252_literal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/codepage.hpp"

#define TAV_TESTE_SUFIXO "0.1"

namespace tav {
namespace {

struct Par {
    std::string_view entidade, texto;
};
// The form of the tables of the product: constexpr, of string_view.
constexpr Par kTabela[] = {{"&ccedil;", U"ç"_cp}, {"&euro;", U"€"_cp}};
static_assert(kTabela[0].texto == "\xE7" && kTabela[1].texto == "\x80");
static_assert(sizeof(U"Ação"_cp) == 5);
static_assert(U'ÿ'_cp == '\xFF' && U'Ÿ'_cp == '\x9F' && U'a'_cp == 'a');

// Each case: the bytes a plain literal gave when the compiler stored narrow
// literals in Windows-1252, written as escapes.
TEST(Cp1252Literal, GivesTheBytesOfTheCodePage) {
    const struct {
        std::string obtido, esperado;
    } casos[] = {
        {U"Serviço Iniciado"_cp, "Servi\xE7o Iniciado"},
        {U"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"_cp,
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98"
         "\x99\x9A\x9B\x9C\x9E\x9F"},
        {U"\u00A0¡ÀÿàÇ÷"_cp, "\xA0\xA1\xC0\xFF\xE0\xC7\xF7"},
        // Escapes are bytes, never characters to convert: UTF-8 spelled out
        // stays UTF-8.
        {U"\xC3\xA7 ç \347 \u00E7 \x80"_cp, "\xC3\xA7 \xE7 \xE7 \xE7 \x80"},
        {UR"(raw "ç" \xE7)"_cp, "raw \"\xE7\" \\xE7"},
        {U"Versão "_cp TAV_TESTE_SUFIXO, "Vers\xE3o 0.1"},
        {U"Erro na Autenticação: "_cp + std::string("x"), "Erro na Autentica\xE7\xE3o: x"},
        {std::string(U"a\0é"_cp, 3), std::string("a\0\xE9", 3)},
        {Cp1252ToUtf8(U"Liberação Navio"_cp), "Libera\xC3\xA7\xC3\xA3o Navio"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado);
    const char* ponteiro = U"Início"_cp;
    EXPECT_STREQ(ponteiro,
                 "In\xED"
                 "cio");
    EXPECT_EQ(std::string(1, U'ç'_cp), "\xE7");
}

}  // namespace
}  // namespace tav
