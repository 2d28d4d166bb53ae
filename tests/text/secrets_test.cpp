#include "text/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

// Every known value is masked wherever it stands, the longer first when one
// holds another; short or empty values, and a masker without values, leave
// the text as it is; UTF-16 texts (the integration log's answer) too.
TEST(Segredos, MaskEveryKnownValueByValue) {
    std::vector<std::string> valores = {"abc", "", "segredo", "segredo-longo", U"tok€n"_cp};
    const Segredos segredos([&valores] { return valores; });
    struct Caso {
        std::string texto, esperado;
    };
    const Caso casos[] = {
        {"nada aqui", "nada aqui"},
        {"segredo", "********"},
        {"x segredo-longo y segredo", "x ******** y ********"},
        {"abc abc", "abc abc"},  // too short to tell from a word
        {U"a tok€ntok€n"_cp, "a ****************"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(segredos.Oculta(c.texto), c.esperado) << c.texto;
        std::string copia;
        const std::string_view visto = segredos.Oculta(c.texto, copia);
        EXPECT_EQ(visto, c.esperado);
        // Nothing copied when nothing is masked.
        if (c.texto == c.esperado) EXPECT_TRUE(copia.empty());
        EXPECT_EQ(segredos.Oculta(Cp1252ToUtf16(c.texto)), Cp1252ToUtf16(c.esperado));
    }
    // The values are taken when a text is written: a token got later is masked.
    valores.push_back("novo-token");
    EXPECT_EQ(segredos.Oculta("[novo-token]"), "[********]");
    EXPECT_EQ(Segredos().Oculta("segredo"), "segredo");
}

}  // namespace
}  // namespace tav
