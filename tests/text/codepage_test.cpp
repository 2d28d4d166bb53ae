#include "text/codepage.hpp"

#include <gtest/gtest.h>

#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

TEST(CodePage, RoundTripsEveryByteThroughUtf8AndUtf16) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(all)), all);
}

// A text given up for its UTF-16 form converts as the copying form does,
// across the pieces it is cut into, and is left empty.
TEST(CodePage, MoveToUtf16ConvertsAcrossItsPieces) {
    constexpr size_t kPedaco = 1 << 20;
    for (const size_t tamanho : {size_t{0}, size_t{5}, kPedaco, kPedaco + 1, 3 * kPedaco - 1}) {
        std::string texto(tamanho, 'a');
        for (size_t i = 0; i < tamanho; i += 4093) texto[i] = static_cast<char>(0x80 + i % 128);
        if (tamanho > kPedaco) texto[kPedaco] = '\xE7';  // the first byte of the second piece
        const std::u16string esperado = Cp1252ToUtf16(texto);
        std::string dado = texto;
        EXPECT_EQ(MoveToUtf16(std::move(dado)), esperado) << tamanho;
        EXPECT_TRUE(dado.empty());
    }
}

TEST(CodePage, MapsTheHighRangeToItsUnicodeCharacters) {
    EXPECT_EQ(Cp1252ToCodePoint(0x80), U'\u20AC');
    EXPECT_EQ(Cp1252ToCodePoint(0x96), U'\u2013');
    EXPECT_EQ(Cp1252ToCodePoint(0x81), 0x81u);  // unassigned keeps its number
    EXPECT_EQ(Cp1252ToCodePoint(0xE7), 0xE7u);
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
}

// The conversions pass ASCII in blocks: characters of every width at every
// offset of a block, between runs of every length.
TEST(CodePage, ConvertsMixedTextWhereverTheAccentsFall) {
    struct Caractere {
        char cp1252;
        std::string utf8;
        char16_t utf16;
    };
    const Caractere caracteres[] = {
        {'\xE9', "\xC3\xA9", u'\u00E9'},      // é
        {'\x80', "\xE2\x82\xAC", u'\u20AC'},  // €
        {'\x9F', "\xC5\xB8", u'\u0178'},      // Ÿ
        {'\x81', "\xC2\x81", u'\u0081'},      // unassigned
    };
    for (const Caractere& c : caracteres) {
        for (size_t antes = 0; antes <= 17; ++antes) {
            const std::string ascii(antes, 'k');
            const std::string texto = ascii + c.cp1252 + ascii + c.cp1252 + "fim";
            const std::string utf8 = ascii + c.utf8 + ascii + c.utf8 + "fim";
            const std::u16string a16(ascii.begin(), ascii.end());
            EXPECT_EQ(Cp1252ToUtf8(texto), utf8) << antes;
            EXPECT_EQ(Cp1252ToUtf16(texto), a16 + c.utf16 + a16 + c.utf16 + u"fim") << antes;
            EXPECT_EQ(Utf8ToCp1252(utf8), texto) << antes;
            EXPECT_FALSE(Utf8ToCp1252(ascii + "\xC3").has_value()) << antes;
        }
    }
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\xAD"
                           "b"),
              "a?b");                                           // U+4E2D
    EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80"), "?");           // U+1F600
    EXPECT_EQ(Utf16ToCp1252(u"x\xD83D\xDE00y\xDC00"), "x?y?");  // pair, lone low surrogate
}

TEST(CodePage, ReportsInvalidUtf8) {
    for (const char* bad :
         {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(Utf8ToCp1252(bad).has_value()) << bad;
        EXPECT_FALSE(IsValidUtf8(bad));
        EXPECT_FALSE(Utf8ToUtf16(bad).has_value()) << bad;
    }
    EXPECT_EQ(Utf8ToCp1252(""), "");
}

TEST(CodePage, ConvertsBetweenUtf8AndUtf16WithoutTheCodePage) {
    struct Caso {
        std::string utf8;
        std::u16string utf16;
    } casos[] = {
        {"", u""},
        {"a\xC3\xA7\xE2\x82\xAC", u"a\u00E7\u20AC"},
        {"\xE4\xB8\xAD\xEF\xBF\xBF", u"\u4E2D\uFFFF"},  // outside the code page
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\xD83D\xDE00\xDBFF\xDFFF"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // Unpaired surrogates, high then low, at the end and in the middle.
    EXPECT_EQ(Utf16ToUtf8(u"x\xD83Dy\xDC00\xD800"), "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CodePage, LiteralsAreStoredInTheInternalCodePage) {
    EXPECT_EQ(std::string(U"ç"_cp), "\xE7");
    EXPECT_EQ(FromSystemText("S\xC3\xA3o Lu\xC3\xADs"), U"São Luís"_cp);
    EXPECT_EQ(FromSystemText("S\xE3o"), "S\xE3o");  // not UTF-8: bytes kept
}

}  // namespace
}  // namespace tav
