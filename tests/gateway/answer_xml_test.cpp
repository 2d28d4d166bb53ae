#include "gateway/answer_xml.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/error.hpp"

namespace tav {
namespace {

std::string Caminho(pugi::xml_node no) {
    std::string c;
    for (; no && no.type() == pugi::node_element; no = no.parent())
        c = std::string("/") + no.name() + c;
    return c;
}

TEST(LocalizaNo, PreOrderSearchBelowTheStartIgnoringAsciiCase) {
    const RespostaXml r(
        "<StatusResult>"
        "<a><b><StatusMessage>deep</StatusMessage></b></a>"
        "<StatusMessage>shallow</StatusMessage>"
        "<x:StatusCode>1</x:StatusCode>"
        "<c><StatusResult id='inner'/></c>"
        "</StatusResult>");
    const pugi::xml_node raiz = r.DocumentElement();
    struct {
        const char* nome;
        const char* caminho;  // "" for none
    } casos[] = {
        {"statusmessage", "/StatusResult/a/b/StatusMessage"},  // the deep one wins
        {"STATUSRESULT", "/StatusResult/c/StatusResult"},      // never the start node
        {"StatusCode", ""},                                    // a prefix is part of the name
        {"x:statuscode", "/StatusResult/x:StatusCode"},
        {"Missing", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(Caminho(LocalizaNo(c.nome, raiz)), c.caminho) << c.nome;
    EXPECT_FALSE(LocalizaNo("a", pugi::xml_node()));
}

TEST(TextoElemento, OnlyChildTextOrCdataOrNothing) {
    const RespostaXml r(
        "<r><t>um &amp; dois</t><c><![CDATA[<x>]]></c><e/><w>  </w><m>a<b/>c</m><n><b/></n>"
        "<u>ma\xE7\xE3</u></r>");
    const pugi::xml_node raiz = r.DocumentElement();
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "t")), "um & dois");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "c")), "<x>");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "e")), "");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "w")), "");  // blanks alone are not significant
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "u")), "maçã");
    EXPECT_THROW(TextoElemento(FilhoDireto(raiz, "m")), Error);
    EXPECT_THROW(TextoElemento(FilhoDireto(raiz, "n")), Error);
    EXPECT_FALSE(FilhoDireto(raiz, "T"));  // direct children match exactly
}

TEST(RespostaXml, EmptyTextHasNoDocumentElementAndBadTextFails) {
    EXPECT_FALSE(RespostaXml("").DocumentElement());
    for (const char* ruim :
         {"<a>", "<a></b>", "texto", "   ", "<a/><b/>", "<?xml version=\"1.0\"?>"})
        EXPECT_THROW(RespostaXml{ruim}, Error) << ruim;
}

TEST(RespostaXml, EncodingDeclarationPlaysNoPart) {
    const RespostaXml r("<?xml version=\"1.0\" encoding=\"utf-16\"?><a>ç</a>");
    EXPECT_EQ(TextoElemento(r.DocumentElement()), "ç");
}

TEST(RespostaXml, DeepNestingIsWalkedWithoutRecursion) {
    constexpr int kNiveis = 100000;
    std::string texto;
    texto.reserve(kNiveis * 7 + 64);
    for (int i = 0; i < kNiveis; ++i) texto += "<a>";
    texto += "<Erros><detalhes>fundo</detalhes></Erros>";
    for (int i = 0; i < kNiveis; ++i) texto += "</a>";
    const RespostaXml r(texto);
    EXPECT_FALSE(LocalizaNo("StatusResult", r.DocumentElement()));
    const pugi::xml_node erros = LocalizaNo("erros", r.DocumentElement());
    ASSERT_TRUE(erros);
    EXPECT_EQ(TextoElemento(FilhoDireto(erros, "detalhes")), "fundo");
    EXPECT_EQ(MarcacaoElemento(r.DocumentElement()).size(), texto.size());
}

TEST(RespostaXml, RandomBytesNeverCrash) {
    std::mt19937 gerador(20240305);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 200; ++n) {
        std::string texto(static_cast<size_t>(n * 7), '\0');
        for (char& c : texto) c = static_cast<char>(byte(gerador));
        if (n % 2) texto = "<a>" + texto + "</a>";
        try {
            const RespostaXml r(texto);
            LocalizaNo("StatusResult", r.DocumentElement());
        } catch (const Error&) {
        }
    }
}

TEST(MarcacaoElemento, GivesTheElementWithItsContent) {
    const RespostaXml r("<r><Erros>\n  <atributo a=\"1\">x &amp; y</atributo>\n</Erros></r>");
    EXPECT_EQ(MarcacaoElemento(FilhoDireto(r.DocumentElement(), "Erros")),
              "<Erros><atributo a=\"1\">x &amp; y</atributo></Erros>");
}

}  // namespace
}  // namespace tav
