/*
 * Tests the text helpers that work on Windows-1252 bytes: accent folding, replacement, repetition,
 * right cuts, number padding, waiting, trimming and case comparison. Accented literals carry the
 * _cp suffix so the inputs hold code-page bytes, not UTF-8. Replacement comes in two kinds that
 * the tests keep apart: SubstituiTexto searches again from the start after each change until
 * nothing matches, while SubstituiTodas and its in-place form make a single left-to-right pass.
 */
#include "text/helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

TEST(RemoveAcentos, FoldsTheTableAndKeepsEverythingElse) {
    const struct {
        std::string texto, esperado;
    } casos[] = {
        {U"Ação Ñandú nº 5"_cp, "Acao Nandu n. 5"},
        {U"âäàåáã éêëè ïîìí óôöòõ ûùüú ç ÿ ñ ª"_cp, "aaaaaa eeee iiii ooooo uuuu c y n ."},
        {U"ÄÅÃÁÀÂ ÉÊËÈ ÍÎÏÌ ÓÔÒÕÖ ÚÛÙÜ Ç Ñ ƒ"_cp, "AAAAAA EEEE IIII OOOOO UUUU C N F"},
        {U"Ý ý ß Æ Ø æ ø Š €"_cp, U"Ý ý ß Æ Ø æ ø Š €"_cp},
        {"", ""},
        {std::string(U"a\0é"_cp, 3), std::string("a\0e", 3)},
    };
    // Only letters in the fold table change: ª becomes '.' and ƒ becomes 'F', while Ý, ß, Æ, Ø, Š
    // and € stay as they are. The embedded NUL survives, so the helper works on the string's
    // length, not up to a terminator.
    for (const auto& c : casos) EXPECT_EQ(RemoveAcentos(c.texto), c.esperado) << c.texto;
}

TEST(SubstituiTexto, SearchesAgainFromTheStartAfterEachReplacement) {
    const struct {
        std::string texto, procurado, substituto, esperado;
    } casos[] = {
        {"aabb", "ab", "", ""},  // each removal forms a new "ab"
        {"aaabbb", "ab", "", ""},     {"1.234.567", ".", "", "1234567"},
        {"12.5", ".", ",", "12,5"},   {"abc", "", "x", "abc"},
        {"", "a", "b", ""},           {"xaaay", "aa", "b", "xbay"},
        {"xaaaay", "aa", "a", "xay"},
    };
    // Worked example: "xaaaay" with "aa" replaced by "a" goes to "xaaay", then "xaay", then "xay",
    // because each search starts again from the beginning. An empty pattern leaves the text
    // unchanged.
    for (const auto& c : casos)
        EXPECT_EQ(SubstituiTexto(c.texto, c.procurado, c.substituto), c.esperado) << c.texto;
}

// The copying and the in-place forms give the same text.
TEST(SubstituiTodas, MakesOnePassWithoutOverlap) {
    const struct {
        std::string texto, procurado, substituto, esperado;
    } casos[] = {
        {"aabb", "ab", "", "ab"},
        {"aaaa", "aa", "a", "aa"},
        {"a.b.c", ".", "..", "a..b..c"},  // longer: in place falls back to a copy
        {"abc", "", "x", "abc"},
        {"abc", "x", "", "abc"},
        {"\r\n\r\nx\r\n", "\r\n", " ", "  x "},
        {"xxabxxabab", "ab", "-", "xx-xx--"},
        {"ab", "ab", "", ""},
    };
    for (const auto& c : casos) {
        // In a single pass, replaced text is not searched again: "aaaa" gives "aa" here, where
        // SubstituiTexto would keep shrinking it down to "a".
        EXPECT_EQ(SubstituiTodas(c.texto, c.procurado, c.substituto), c.esperado) << c.texto;
        std::string lugar = c.texto;
        SubstituiTodasNoLugar(lugar, c.procurado, c.substituto);
        EXPECT_EQ(lugar, c.esperado) << c.texto;
    }
}

TEST(SubstituiTexto, RefusesAReplacementThatWouldNeverEnd) {
    // A replacement that contains the searched text would grow without end under repeated
    // searching, so an Error is expected instead of a loop.
    EXPECT_THROW(SubstituiTexto("a", "a", "ba"), Error);
    EXPECT_THROW(SubstituiCaracteres("a.b", ".", ".."), Error);
}

TEST(SubstituiCaracteres, ReplacesEachCharacterOfTheSetInOrder) {
    EXPECT_EQ(SubstituiCaracteres("1.234,5", ".,", ""), "12345");
    EXPECT_EQ(SubstituiCaracteres("a-b_c", "-_", " "), "a b c");
    EXPECT_EQ(SubstituiCaracteres("ab", "", "x"), "ab");
    // Every character in the set is replaced, whatever its position in the set; an empty set
    // leaves the text alone.
    EXPECT_EQ(SubstituiCaracteres("abc", "ba", "x"), "xxc");
}

TEST(RepeteEDireitaTexto, FollowTheirCounts) {
    // Zero or negative counts give an empty result, and a right cut longer than the text returns
    // all of it.
    EXPECT_EQ(RepeteTexto("ab", 3), "ababab");
    EXPECT_EQ(RepeteTexto("ab", 0), "");
    EXPECT_EQ(RepeteTexto("ab", -2), "");
    EXPECT_EQ(DireitaTexto("abc", 5), "abc");
    EXPECT_EQ(DireitaTexto("abc", 3), "abc");
    EXPECT_EQ(DireitaTexto("abc", 2), "bc");
    EXPECT_EQ(DireitaTexto("abc", 0), "");
    EXPECT_EQ(DireitaTexto("abc", -1), "");
}

TEST(FormataNumero, PadsAndCutsToTheWidth) {
    // The result depends on the thousands and decimal marks, so the defaults are installed first.
    DefineFormatosProcesso(Formatos{});
    const struct {
        int32_t valor, largura, decimais;
        bool removePontos;
        std::string esperado;
    } casos[] = {
        {0, 2, 0, false, "00"},
        {5, 3, 0, false, "005"},
        {7, 2, 0, false, "07"},
        {12, 2, 0, false, "12"},
        {31, 2, 0, true, "31"},
        {1234567, 9, 0, false, "001234567"},  // thousands separators removed
        {1234567, 9, 0, true, "001234567"},
        {5, 6, 2, false, "005,00"},
        {2147483647, 10, 0, false, "2147483647"},
        {-5, 3, 0, false, "-05"},
        {-5, 4, 0, false, "-005"},
        {-1234, 6, 0, false, "-1.234"},  // wide enough: the separator stays
        {-1234, 6, 0, true, "-01234"},
        {-1234, 7, 0, false, "-001234"},
        {-42, 2, 0, false, "42"},  // already wide enough: only the rightmost digits stay
        {5, 0, 0, false, ""},
    };
    // The sign takes one place of the width: -5 with a width of 3 is "-05".
    for (const auto& c : casos)
        EXPECT_EQ(FormataNumero(c.valor, c.largura, c.decimais, c.removePontos), c.esperado)
            << c.valor << " width " << c.largura << " decimals " << c.decimais;
}

TEST(Aguarda, WaitsAtLeastTheTimeAndNothingForZeroOrLess) {
    using Relogio = std::chrono::steady_clock;
    auto inicio = Relogio::now();
    Aguarda(0);
    Aguarda(-5);
    Aguarda(INT32_MIN);
    // Zero, negative values and INT32_MIN must all return at once; 500 ms leaves room for the
    // scheduler.
    EXPECT_LT(Relogio::now() - inicio, std::chrono::milliseconds(500));
    inicio = Relogio::now();
    Aguarda(20);
    // Only a lower bound is checked, since a sleep may run over.
    EXPECT_GE(Relogio::now() - inicio, std::chrono::milliseconds(20));
}

TEST(Trim, RemovesEveryControlByteAndBlankAtTheEnds) {
    EXPECT_EQ(Trim(" \t\r\n\x01 a b \x1F\n"), "a b");
    // Every byte below the space counts as blank, but 0xA0 does not.
    EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // no-break space is no blank here
    EXPECT_EQ(Trim("   "), "");
}

TEST(CaseHelpers, FoldAsciiOrTheWholeCodePage) {
    // UpperCase folds only ASCII and leaves ç and é untouched.
    EXPECT_EQ(UpperCase(U"3a0f-çé"_cp), U"3A0F-çé"_cp);
    // SameText folds across the whole code page, including the pairs š/Š, œ/Œ, ž/Ž and ÿ/Ÿ. The
    // characters ß, µ and ÷ have no other case, so each matches only itself.
    EXPECT_TRUE(SameText(U"ação ÿ š œ ž ß µ ÷"_cp, U"AÇÃO Ÿ Š Œ Ž ß µ ÷"_cp));
    EXPECT_TRUE(SameText("TavUrlWsPortal", "tavurlwsportal"));
    EXPECT_TRUE(SameText(U"Configurações"_cp, U"CONFIGURAÇÕES"_cp));
    EXPECT_FALSE(SameText("abc", "abd"));
    EXPECT_FALSE(SameText("abc", "ab"));
    // ÷ and × sit 0x20 apart, like a case pair, yet they must not match.
    EXPECT_FALSE(SameText(U"÷"_cp, U"×"_cp));
}

}  // namespace
}  // namespace tav
