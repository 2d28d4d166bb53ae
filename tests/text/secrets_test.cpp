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

// An echo of a secret in an encoded form is masked as the plain one: XML
// references, JSON escapes, %-encoding (of the code page's byte or of UTF-8)
// and any letter case, mixed within one value; text around stays.
TEST(Segredos, MaskTheEncodedFormsOfAValue) {
    const Segredos segredos([] { return std::vector<std::string>{U"Senha&Ção9"_cp}; });
    struct Caso {
        std::string texto, esperado;
    };
    const Caso casos[] = {
        {U"a Senha&Ção9 b"_cp, "a ******** b"},
        {U"a SENHA&çãO9 b"_cp, "a ******** b"},
        {U"<m>Senha&amp;Ção9</m>"_cp, "<m>********</m>"},
        {"<m>&#83;&#x65;&#X6E;ha&#38;&#xC7;&#227;o9</m>", "<m>********</m>"},
        {"{\"m\":\"Senh\\u0061\\u0026\\u00c7\\u00E3o9\"}", "{\"m\":\"********\"}"},
        {"?s=Senha%26%C3%87%C3%A3o9&x=1", "?s=********&x=1"},
        {"?s=senha%26%c7%e3O9", "?s=********"},
        // Not the secret: a letter missing, another reference, a broken escape.
        {U"Senha&Ção"_cp, U"Senha&Ção"_cp},
        {"Senha&#39;Cao9", "Senha&#39;Cao9"},
        {"Senh\\u06a&\\u00c7\\u00e3o9", "Senh\\u06a&\\u00c7\\u00e3o9"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(segredos.Oculta(c.texto), c.esperado) << c.texto;
        EXPECT_EQ(segredos.Oculta(Cp1252ToUtf16(c.texto)), Cp1252ToUtf16(c.esperado)) << c.texto;
    }
}

}  // namespace
}  // namespace tav
