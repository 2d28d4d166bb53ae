/*
 * Pins down the SOAP text helpers byte for byte: the one-line envelope builder, the entity
 * converter in both directions, and the answer-side decoders, which must agree with it, and secret
 * masking. Expected strings use the _cp literal, so accented text is compared as Cp1252 bytes on
 * the Cp1252 side and as UTF-8 bytes on the XML side. Masked output is compared against
 * Segredos::kMascara.
 */
#include "gateway/soap.hpp"

#include <gtest/gtest.h>

#include "text/cp1252_literal.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

TEST(Envelope, FrameIsOneLineWithTheNamespaceOnTheOperation) {
    // The declaration, the three namespaces on Envelope, the default namespace on the operation
    // element, and the blank runs between elements all belong to the expected bytes.
    EXPECT_EQ(MontaEnvelope("Autenticar", "      <req></req>", "urn:gw"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "  <soap:Body>    <Autenticar xmlns=\"urn:gw\">      <req></req>    </Autenticar>"
              "  </soap:Body></soap:Envelope>");
}

// One input and its expected output, shared by the decoding and masking tables.
struct CasoEntidades {
    const char* entrada;
    const char* esperado;
};

TEST(ConverteEntidadesXml, DecodesUtf8AndEntitiesPassByPass) {
    // Decoding reads the UTF-8 and then resolves entities twice, so "&amp;lt;" becomes "<" and
    // "&amp;amp;lt;" becomes "&amp;lt;". Names are case-sensitive, an entity without its semicolon
    // stays as written, and &#39; is resolved while &#231; is not. A character outside the code
    // page becomes "?", and input that is not UTF-8 gives "".
    const CasoEntidades casos[] = {
        {"Autentica\xC3\xA7\xC3\xA3o", U"Autenticação"_cp},  // UTF-8 bytes
        {"Autentica&ccedil;&atilde;o", U"Autenticação"_cp},
        {"&amp;lt;", "<"},  // escaped twice, decoded twice
        {"&amp;amp;lt; &amp;eacute; &&lt;; &lt&gt;", U"&amp;lt; é &<; &lt>"_cp},
        {"&lt;a&gt;&quot;x&quot; &#39;y&#39;&lt;/a&gt;", "<a>\"x\" 'y'</a>"},
        {"&Aacute;&Eacute;&Iacute;&Oacute;&Uacute;&Uuml;&Ccedil;&Atilde;&Otilde;&Acirc;&Ecirc;"
         "&Ocirc;&Agrave;",
         U"ÁÉÍÓÚÜÇÃÕÂÊÔÀ"_cp},
        {"&aacute;&eacute;&iacute;&oacute;&uacute;&uuml;&agrave;&acirc;&ecirc;&ocirc;&otilde;",
         U"áéíóúüàâêôõ"_cp},
        {"&CCEDIL; &amp &#231;", "&CCEDIL; &amp &#231;"},  // case matters; unknown stays
        {"\xE4\xB8\xAD", "?"},                             // outside the code page
        {"\xE2\x82\xAC", "\x80"},                          // euro sign
        {"ok\xFF", ""},                                    // not UTF-8
        {"\xC3", ""},
        {"", ""},
    };
    // DecodificaRetorno must match the converter on every case, including the failures that give
    // "".
    for (const auto& c : casos) {
        EXPECT_EQ(ConverteEntidadesXml(c.entrada, DirecaoEntidades::Decodifica), c.esperado)
            << c.entrada;
        // The answer path's decoding, built in place, gives the same text.
        EXPECT_EQ(DecodificaRetorno(c.entrada), c.esperado) << c.entrada;
    }
    // Only named accent entities that end in a semicolon are replaced; &amp;, &lt; and &otilde
    // without its semicolon stay.
    std::string valor = "&amp;ccedil; &Atilde;&lt; &otilde&ccedil;";
    DecodificaAcentos(valor);  // the accented letters only
    EXPECT_EQ(valor, U"&amp;ccedil; Ã&lt; &otildeç"_cp);
}

TEST(ConverteEntidadesXml, EncodesMarkupDropsNonBreakingSpacesAndGivesUtf8) {
    // <, &, ' and " become entities, and > becomes one too. The non-breaking byte 0xA0 is dropped,
    // and ç comes out as its two UTF-8 bytes.
    EXPECT_EQ(ConverteEntidadesXml("a<b & 'c'", DirecaoEntidades::Codifica),
              "a&lt;b &amp; &#39;c&#39;");
    EXPECT_EQ(ConverteEntidadesXml(U"\"x\">\xA0ç"_cp, DirecaoEntidades::Codifica),
              "&quot;x&quot;&gt;\xC3\xA7");
    const std::string texto = U"São <Paulo> & \"Ré\" l'été"_cp;
    // Encoding and then decoding returns the original Cp1252 text.
    EXPECT_EQ(ConverteEntidadesXml(ConverteEntidadesXml(texto, DirecaoEntidades::Codifica),
                                   DirecaoEntidades::Decodifica),
              texto);
}

TEST(OcultaSegredos, MasksOnlyTheContentOfTheNamedElements) {
    const std::vector<std::string> nomes = {"ConsumerKey", "ConsumerSecret"};
    // Each '#' in the expected text is replaced by the mask before comparing.
    const std::string m(Segredos::kMascara);
    // Name matching is exact and case-sensitive. Attributes are kept, and empty content still gets
    // the mask. A closing tag with a blank before '>' still matches. Self-closing and unterminated
    // elements are left as they are.
    const CasoEntidades casos[] = {
        {"<a><ConsumerKey>k1</ConsumerKey><ConsumerSecret>s&lt;</ConsumerSecret></a>",
         "<a><ConsumerKey>#</ConsumerKey><ConsumerSecret>#</ConsumerSecret></a>"},
        {"<ConsumerKey>1</ConsumerKey>x<ConsumerKey>2</ConsumerKey >",
         "<ConsumerKey>#</ConsumerKey>x<ConsumerKey>#</ConsumerKey >"},
        {"<ConsumerKey a=\"1\"></ConsumerKey>", "<ConsumerKey a=\"1\">#</ConsumerKey>"},
        {"<ConsumerKeyX>k</ConsumerKeyX><consumerkey>k</consumerkey>",
         "<ConsumerKeyX>k</ConsumerKeyX><consumerkey>k</consumerkey>"},
        {"<ConsumerKey/><Perfil>p</Perfil>", "<ConsumerKey/><Perfil>p</Perfil>"},
        {"<ConsumerKey>no end", "<ConsumerKey>no end"},
        {"", ""},
    };
    for (const auto& c : casos) {
        std::string esperado = c.esperado;
        for (size_t p; (p = esperado.find('#')) != std::string::npos;) esperado.replace(p, 1, m);
        EXPECT_EQ(OcultaSegredos(c.entrada, nomes), esperado) << c.entrada;
    }
    // Without names: every element that carries a secret, in any copy.
    EXPECT_EQ(OcultaSegredos("<ConsumerSecret>s</ConsumerSecret><jwt_pucomex>a</jwt_pucomex>"
                             "<jwt_token>b</jwt_token><access_token>c</access_token>"
                             "<ConsumerKey>k</ConsumerKey><Perfil>p</Perfil>"),
              "<ConsumerSecret>" + m + "</ConsumerSecret><jwt_pucomex>" + m +
                  "</jwt_pucomex><jwt_token>" + m + "</jwt_token><access_token>" + m +
                  "</access_token><ConsumerKey>" + m + "</ConsumerKey><Perfil>p</Perfil>");
}

}  // namespace
}  // namespace tav
