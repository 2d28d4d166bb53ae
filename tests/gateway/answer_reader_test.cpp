// The forward reader against the tree readers: for every form, the same
// outcome, the same values, the same error text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gateway/answer_xml.hpp"
#include "tests/support/leituras_resposta.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Reads one body with the forward reader and with the tree reader for both operations, SendRest
// and Autenticar. LeituraOuErro lets a thrown Error compare against a value, so a body one reader
// refuses and the other accepts shows up as a mismatch.
void ComparaLeituras(const std::string& corpo) {
    // The deep-nesting form wrapped in an envelope runs to about 18000 bytes, so the trace keeps
    // only its first 400 characters.
    SCOPED_TRACE(corpo.size() > 400 ? corpo.substr(0, 400) + "..." : corpo);
    EXPECT_EQ(
        teste::LeituraOuErro([&] { return teste::TextoEnvio(LeStatusEnvioCorpo(corpo)); }),
        teste::LeituraOuErro([&] {
            return teste::TextoEnvio(LeStatusEnvio(RespostaXml::DoCorpo(corpo, "SendRestResult")));
        }));
    EXPECT_EQ(
        teste::LeituraOuErro([&] { return teste::TextoAutenticar(LeAutenticarCorpo(corpo)); }),
        teste::LeituraOuErro([&] {
            return teste::TextoAutenticar(
                LeAutenticar(RespostaXml::DoCorpo(corpo, "AutenticarResult")));
        }));
}

// Escapes only '<', '>' and '&', which is enough for text content. Quotes are left alone. For
// example, "<a>&amp;" becomes "&lt;a&gt;&amp;amp;", which a reader must unescape once to get the
// form back.
std::string Escapa(const std::string& markup) {
    std::string r;
    for (const char c : markup) {
        if (c == '<')
            r += "&lt;";
        else if (c == '>')
            r += "&gt;";
        else if (c == '&')
            r += "&amp;";
        else
            r += c;
    }
    return r;
}

// A SOAP 1.1 envelope opened up to its Body. Corpos and the hostile cases put the operation's
// response after it and kFimEnvelope after that.
const char* const kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
const char* const kFimEnvelope = "</soap:Body></soap:Envelope>";

// Each form as the whole answer, as markup in the result and as the
// document the result carries, for both operations.
std::vector<std::string> Corpos(const std::string& forma) {
    // The bare form comes first, so index 0 of the result always equals the form itself. The test
    // that skips a form with several roots relies on this. The four wrapped bodies follow in the
    // order SendRest markup, SendRest escaped, Autenticar markup, Autenticar escaped.
    std::vector<std::string> corpos = {forma};
    for (const char* op : {"SendRest", "Autenticar"}) {
        const std::string abre =
            std::string("<") + op + "Response xmlns=\"http://tempuri.org/\"><" + op + "Result>";
        const std::string fecha = std::string("</") + op + "Result></" + op + "Response>";
        corpos.push_back(kEnvelope + abre + forma + fecha + kFimEnvelope);
        corpos.push_back(kEnvelope + abre + Escapa(forma) + fecha + kFimEnvelope);
    }
    return corpos;
}

// The order matters. The first four entries are the gateway's own forms and the fifth is the deep
// nesting; the test that reads without the tree takes exactly those five by index.
std::vector<std::string> Formas() {
    std::string fundo;
    // 3000 levels of "<n>" make about 9000 bytes of opening tags. The deep-nesting form is the
    // only one over 2000 bytes, so the damage test drops it.
    for (int i = 0; i < 3000; ++i) fundo += "<n>";
    fundo +=
        "<StatusResult><StatusCode>400</StatusCode></StatusResult><Erros><detalhes>d"
        "</detalhes></Erros>";
    for (int i = 0; i < 3000; ++i) fundo += "</n>";
    return {
        // The forms the gateway sends.
        "<Retorno><StatusResult><StatusCode>201</StatusCode><StatusMessage>Created"
        "</StatusMessage><protocolo>P1</protocolo><dtHrTransmissao>2024-03-05T09:07:02Z"
        "</dtHrTransmissao></StatusResult></Retorno>",
        "<Retorno><StatusResult><StatusCode>429</StatusCode><TempoEspera>5</TempoEspera>"
        "</StatusResult><Erros><atributo>placa</atributo><detalhes>Aguarde</detalhes></Erros>"
        "</Retorno>",
        "<r><jwt_pucomex>p</jwt_pucomex><jwt_token>t</jwt_token><access_token>a</access_token>"
        "<StatusCode>0</StatusCode><StatusMessage>ok</StatusMessage></r>",
        "<jwt_pucomex>p</jwt_pucomex><jwt_token>t</jwt_token><StatusCode>0</StatusCode>",
        // Deep nesting.
        fundo,
        // CDATA: alone, empty, beside text, beside another.
        "<r><StatusResult><StatusCode><![CDATA[201]]></StatusCode><StatusMessage><![CDATA[a<b>"
        "&amp; ]]></StatusMessage><protocolo><![CDATA[]]></protocolo><dtHrTransmissao>x"
        "<![CDATA[y]]></dtHrTransmissao><TempoEspera><![CDATA[1]]><![CDATA[2]]></TempoEspera>"
        "</StatusResult></r>",
        "<r><Erros><![CDATA[a]]>b]]&gt;\r\nc</Erros></r>",
        // Comments: dropped, but they split text.
        "<r><StatusResult><StatusCode><!-- c -->201<!--d--></StatusCode><StatusMessage>a<!-- x"
        U" -->b</StatusMessage></StatusResult><Erros><!--só um comentário--></Erros></r>"_cp,
        "<!-- antes --><r><StatusResult><StatusCode>1</StatusCode></StatusResult></r><!--fim-->",
        // Processing instructions and declarations.
        "<?xml version=\"1.0\"?><?pi dados?><r><StatusResult><?x y?><StatusCode>2<?p?>01"
        "</StatusCode></StatusResult></r>",
        "<r><?xml version=\"1.0\"?><StatusResult><StatusCode>1</StatusCode></StatusResult></r>",
        "<r><?1pi?></r>",
        // Attributes, '>' and '/' in quotes, line ends and references in values.
        "<r><Erros a='x>y' b=\"&quot;&lt;&apos;'\t\r\n&#9;&#10;\" c = 'z/'><atributo d=\"1\">v"
        "</atributo><x/><detalhes e=\"&#1;\">w &amp; &lt; &gt; \" ' &#1; &#13;</detalhes>"
        "</Erros></r>",
        "<r><StatusResult q=\">\"><StatusCode>201</StatusCode></StatusResult></r>",
        "<r><StatusResult a=\"1\"b=\"2\"><StatusCode>1</StatusCode></StatusResult></r>",
        "<r><StatusResult a=1><StatusCode>1</StatusCode></StatusResult></r>",
        // Names: prefixes, case, the fault in any namespace.
        "<r><x:StatusResult><StatusCode>1</StatusCode></x:StatusResult><statusresult>"
        "<StatusCode>2</StatusCode><statuscode>3</statuscode></statusresult></r>",
        "<s:Envelope><s:Body><s:Fault><faultstring>Falhou &lt;StatusResult&gt;</faultstring>"
        "<faultstring>segunda</faultstring></s:Fault></s:Body></s:Envelope>",
        "<r><StatusResult><StatusCode>201</StatusCode></StatusResult><x><Fault/></x></r>",
        "<Fault><faultstring><b/></faultstring></Fault>",
        "<r><a:b:Fault/></r>",
        // Self-closing and empty elements.
        "<r><StatusResult><StatusCode/><StatusMessage></StatusMessage><protocolo>  \r\n"
        "</protocolo></StatusResult><Erros/></r>",
        "<r><Erros><atributo/></Erros></r>",
        "<r><Erros>   </Erros><Erros><detalhes>segundo</detalhes></Erros></r>",
        // A byte-order mark.
        "\xEF\xBB\xBF<r><StatusResult><StatusCode>201</StatusCode></StatusResult></r>",
        // References: numbers, names unknown, accents by name, bad numbers.
        "<r><StatusResult><StatusCode>&#50;&#x30;&#X31;</StatusCode><StatusMessage>&#225;&#xE1;"
        "&#xe1; &#; &#x; &#12a; &foo; &amp;ccedil; &Atilde; &#x1F600; &#8364;</StatusMessage>"
        "</StatusResult></r>",
        "<r><StatusResult><StatusMessage>&#0;a</StatusMessage></StatusResult></r>",
        "<r><StatusResult><StatusMessage>&#xD800;</StatusMessage></StatusResult></r>",
        "<r><StatusResult><StatusMessage>&#99999999999;</StatusMessage></StatusResult></r>",
        "<r><Erros><atributo>&#x110000;</atributo></Erros></r>",
        // Elements where text was expected, text and elements mixed.
        "<r><StatusResult><StatusCode><b>1</b></StatusCode><StatusMessage>a<b/>c"
        "</StatusMessage></StatusResult></r>",
        // Hostile forms: blanks around a status, a repeated attribute, a
        // reference beyond Unicode, a StatusResult nested beside the real
        // one, two StatusCode, a prefixed StatusResult.
        "<r><StatusResult><StatusCode>\n 201\n</StatusCode></StatusResult></r>",
        "<r><StatusResult a='1' a='2'><StatusCode>201</StatusCode></StatusResult></r>",
        "<r><StatusResult><StatusCode>&#4294967346;01</StatusCode></StatusResult></r>",
        "<r><Erros><StatusResult><StatusCode>201</StatusCode></StatusResult></Erros>"
        "<StatusResult><StatusCode>400</StatusCode></StatusResult></r>",
        "<Erros><StatusResult><StatusCode>201</StatusCode></StatusResult></Erros>"
        "<StatusResult><StatusCode>400</StatusCode></StatusResult>",
        "<r><StatusResult><StatusCode>201</StatusCode><StatusCode>400</StatusCode>"
        "</StatusResult></r>",
        "<r><a:StatusResult xmlns:a='u'><StatusCode>201</StatusCode></a:StatusResult></r>",
        // Malformed: truncated, mismatched, stray text, several roots, DOCTYPE.
        "<r><StatusResult><StatusCode>201</StatusCode></StatusResult>",
        "<r><StatusResult><StatusCode>201</StatusCode></StatusResult></r",
        "<r><StatusResult><StatusCode>201</Statuscode></StatusResult></r>",
        "<r><StatusResult><StatusCode>201</StatusCode></StatusResult></r>x",
        "texto<r><StatusResult><StatusCode>1</StatusCode></StatusResult></r>",
        "<r/><r/>",
        "<!DOCTYPE r><r><StatusResult><StatusCode>1</StatusCode></StatusResult></r>",
        "<r><!-- aberto </r>",
        "<r><![CDATA[ aberto </r>",
        "<r><? </r>",
        "<r>< a/></r>",
        "<r a></r>",
        "<r><StatusResult><StatusCode>1</StatusCode></StatusResult></r>  \n",
        "<r><StatusResult><StatusCode>1</StatusCode></StatusResult></r><",
        "",
        "   ",
        "<",
        ">",
    };
}

// The forms the gateway sends never need the tree: that is what keeps an
// answer's memory near its size.
TEST(LeituraAdiante, OrdinaryFormsAreReadWithoutTheTree) {
    const std::vector<std::string> formas = Formas();
    // Index 3 is the bare token form with no root element, and index 4 is the deep nesting; both
    // are ordinary enough that the tree must stay unused.
    for (size_t i = 0; i < 5; ++i) {
        for (const std::string& corpo : Corpos(formas[i])) {
            // The bare token form has three top-level elements, so it is not a single document. It
            // is checked only inside the envelopes.
            if (i == 3 && corpo == formas[i]) continue;  // several roots: not an answer
            // LeiturasPelaArvore counts reads that fall back to the tree. It must not move between
            // here and the check below.
            const uint64_t antes = LeiturasPelaArvore();
            // As markup, "<Retorno>" puts the StatusResult out of place: an
            // error, found without the tree all the same.
            teste::LeituraOuErro([&] { return teste::TextoEnvio(LeStatusEnvioCorpo(corpo)); });
            // This call is not guarded, so any throw fails the test. Every body in this loop must
            // therefore be readable as an Autenticar answer.
            LeAutenticarCorpo(corpo);
            EXPECT_EQ(LeiturasPelaArvore(), antes) << corpo.substr(0, 300);
        }
    }
    // The well-formedness check must refuse the unbalanced body with an Error and leave the tree
    // counter unchanged.
    const uint64_t antes = LeiturasPelaArvore();
    // What is not well-formed is refused by the check before either reader.
    EXPECT_THROW(LeStatusEnvioCorpo("<r><a></r>"), Error);
    EXPECT_EQ(LeiturasPelaArvore(), antes);
}

TEST(LeituraAdiante, ReadsEveryFormAsTheTreeReaders) {
    for (const std::string& forma : Formas())
        for (const std::string& corpo : Corpos(forma)) ComparaLeituras(corpo);
    // Bytes that are not UTF-8, and a NUL inside the answer.
    ComparaLeituras("<r><StatusResult><StatusCode>\xC0</StatusCode></StatusResult></r>");
    // The array ends in the literal's terminating NUL. Taking sizeof minus one keeps the NUL
    // inside StatusCode and drops the terminator, while std::string(nulo) alone would stop at the
    // first NUL.
    const char nulo[] = "<r><StatusResult><StatusCode>1\0</StatusCode></StatusResult></r>";
    ComparaLeituras(std::string(nulo, sizeof nulo - 1));
    // What lies outside the operation's result: a header, a sibling, a
    // second result; both readers leave it alone alike.
    const std::string status = "<StatusResult><StatusCode>201</StatusCode></StatusResult>";
    for (const std::string& corpo : std::vector<std::string>{
             "<soap:Envelope xmlns:soap='s'><soap:Header>" + status +
                 "<Erros><detalhes>h</detalhes></Erros></soap:Header><soap:Body><SendRestResponse>"
                 "<SendRestResult/></SendRestResponse></soap:Body></soap:Envelope>",
             "<r><SendRestResult>&lt;Retorno/&gt;</SendRestResult>" + status + "</r>",
             "<r><SendRestResult><x/></SendRestResult><SendRestResult>" + status +
                 "</SendRestResult></r>",
             "<r>" + status +
                 "<SendRestResult><StatusResult><StatusCode>400</StatusCode>"
                 "</StatusResult></SendRestResult></r>",
             std::string("<r><AutenticarResponse><jwt_pucomex>f</jwt_pucomex><AutenticarResult>"
                         "<StatusCode>1</StatusCode></AutenticarResult></AutenticarResponse></r>"),
         }) {
        ComparaLeituras(corpo);
    }
    // Here the result is empty and the only StatusResult lies in a sibling branch h, so the
    // forward reader must report that there is none.
    const StatusEnvio cabecalho =
        LeStatusEnvioCorpo("<e><h>" + status + "</h><b><SendRestResult/></b></e>");
    EXPECT_FALSE(cabecalho.TemStatusResult);
}

// What each reader makes of the hostile forms, carried by the result: the
// status that counts, or the reason the answer is unreadable.
TEST(LeituraAdiante, HostileFormsGiveTheStatusInPlaceOrNone) {
    // Puts the form in the result as escaped text, the way the gateway carries its document.
    const auto carregado = [](const std::string& forma) {
        return std::string(kEnvelope) + "<SendRestResponse><SendRestResult>" + Escapa(forma) +
               "</SendRestResult></SendRestResponse>" + kFimEnvelope;
    };
    // Puts the form in the result as live markup. SendRestResponse has no namespace here, unlike
    // the bodies from Corpos.
    const auto marcacao = [](const std::string& forma) {
        return std::string(kEnvelope) + "<SendRestResponse><SendRestResult>" + forma +
               "</SendRestResult></SendRestResponse>" + kFimEnvelope;
    };
    const std::string s201 = "<StatusResult><StatusCode>201</StatusCode></StatusResult>";
    const std::string s400 = "<StatusResult><StatusCode>400</StatusCode></StatusResult>";
    struct Caso {
        // Matched with starts_with, so an error row needs only the start of the message. "=code"
        // also keeps any blanks; the first row expects "=\n 201\n".
        std::string corpo, esperado;  // "=code", "-" without StatusResult, or the error's start
    };
    // The same "<Retorno>" wrapping around a 201 reads "=201" when carried as text but fails as
    // markup. Where a StatusResult may sit therefore depends on how the result holds it. A
    // StatusResult nested in Erros is passed over whenever the right one is in place.
    const Caso casos[] = {
        {marcacao("<StatusResult><StatusCode>\n 201\n</StatusCode></StatusResult>"), "=\n 201\n"},
        {marcacao("<Erros>" + s201 + "</Erros>" + s400), "=400"},
        {carregado("<Retorno><Erros>" + s201 + "</Erros>" + s400 + "</Retorno>"), "=400"},
        {carregado("<Erros>" + s201 + "</Erros>" + s400), "=400"},
        {carregado("<Retorno>" + s201 + "</Retorno>"), "=201"},
        {carregado(s201), "=201"},
        {marcacao("<Retorno>" + s201 + "</Retorno>"), "StatusResult fora do resultado"},
        {marcacao("<Erros>" + s201 + "</Erros>"), "StatusResult fora do resultado"},
        {carregado("<a>" + s201 + "</a><b/>"), "StatusResult fora do resultado"},
        {carregado("<a><b>" + s201 + "</b></a>"), "StatusResult fora do resultado"},
        {marcacao("<StatusResult><StatusCode>201</StatusCode><StatusCode>400</StatusCode>"
                  "</StatusResult>"),
         "StatusResult com mais de um StatusCode"},
        {marcacao("<a:StatusResult xmlns:a='u'><StatusCode>201</StatusCode></a:StatusResult>"),
         "-"},
        {marcacao(s201) + "<x/>", "Not a well-formed XML document: a second document element"},
        {marcacao(s201) + "x", "Not a well-formed XML document: text outside"},
        {marcacao("<StatusResult a='1' a='2'><StatusCode>201</StatusCode></StatusResult>"),
         "Not a well-formed XML document: an attribute given twice"},
        {marcacao("<?xml version='1.0'?>" + s201),
         "Not a well-formed XML document: an XML declaration that is not at the start"},
        {marcacao("<StatusResult><StatusCode>&#4294967346;01</StatusCode></StatusResult>"),
         "Not a well-formed XML document: a character reference beyond Unicode"},
        {carregado("<StatusResult><StatusCode>&#x110000;</StatusCode></StatusResult>"),
         "Not a well-formed XML document: a character reference beyond Unicode"},
        {marcacao("<StatusResult><StatusCode>&#1;201</StatusCode></StatusResult>"),
         "Not a well-formed XML document: a reference to a character XML does not allow"},
        {marcacao("<StatusResult><StatusCode>&foo;</StatusCode></StatusResult>"),
         "Not a well-formed XML document: a reference to an undeclared entity"},
        {marcacao("<StatusResult><StatusMessage>Opera&ccedil;&atilde;o</StatusMessage>"
                  "<StatusCode>201</StatusCode></StatusResult>"),
         "=201"},
    };
    // Each row is first compared against the tree readers and then checked for the outcome it
    // expects on its own.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.corpo);
        ComparaLeituras(c.corpo);
        std::string lido;
        try {
            const StatusEnvio s = LeStatusEnvioCorpo(c.corpo);
            // "=" plus the code's text when a StatusResult counts, "-" when none does. For the
            // prefixed a:StatusResult row this gives "-", because a prefix is part of the name.
            lido = s.TemStatusResult ? "=" + s.StatusCode.Texto() : "-";
        } catch (const Error& e) {
            lido = e.what();
        }
        // A thrown error's text is matched against the row's prefix too, so a success and a
        // failure cannot both satisfy the same row.
        EXPECT_TRUE(lido.starts_with(c.esperado)) << lido;
    }
}

// Random damage to the forms: whatever the bytes, the same reading.
TEST(LeituraAdiante, DamagedFormsReadAsTheTreeReaders) {
    // Fragments that open or close markup constructs, plus a two-byte UTF-8 letter and "Fault", so
    // random insertions land on the parsers' boundaries.
    const char* const pedacos[] = {
        "<",    ">",  "&", "/", "\"",  "'",  "]]>",       "-->",   "\r",   "&#0;",     "&lt;",
        "<!--", "?>", "=", " ", "<a>", "</", "<![CDATA[", "&amp;", "<?x ", "\xC3\xA1", "Fault"};
    // A fixed seed makes every run draw the same 3000 damaged bodies, so a failure can be
    // reproduced.
    std::mt19937 gerador(20260316);
    std::vector<std::string> base;
    for (const std::string& forma : Formas()) {
        // Leaves out the deep-nesting form. It is the only one over 2000 bytes and is already
        // compared whole in the test above.
        if (forma.size() > 2000) continue;
        for (const std::string& corpo : Corpos(forma)) base.push_back(corpo);
    }
    for (int n = 0; n < 3000; ++n) {
        std::string corpo = base[gerador() % base.size()];
        // One to three damages per body, each applied to the result of the one before.
        const int danos = 1 + static_cast<int>(gerador() % 3);
        // Stops once the body is empty, because the modulo below would divide by zero.
        for (int d = 0; d < danos && !corpo.empty(); ++d) {
            const size_t pos = gerador() % corpo.size();
            switch (gerador() % 3) {
                case 0:
                    // Removes one to four bytes. erase stops at the end of the string, so a
                    // position near the end removes fewer.
                    corpo.erase(pos, 1 + gerador() % 4);
                    break;
                case 1:
                    corpo.insert(pos, pedacos[gerador() % std::size(pedacos)]);
                    break;
                default:
                    // Truncates at pos. This is the damage most likely to leave an element open.
                    corpo.resize(pos);
            }
        }
        // Whatever the damage produced, both readers must agree on it, whether they read it or
        // refuse it.
        ComparaLeituras(corpo);
    }
}

}  // namespace
}  // namespace tav
