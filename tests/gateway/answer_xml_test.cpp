/*
 * Checks the tree side of the answer reading. RespostaXml parses a body, LocalizaNo and
 * FilhoDireto find elements in it, and TextoElemento and MarcacaoElemento give back their text or
 * markup. A second group of tests reads bodies built by the gateway simulator in two ways and
 * compares them: Antiga decodes entities over the whole text and searches one tree, while Nova
 * goes through the service's forward readers. Rows where the two must differ carry their expected
 * Leitura. A last test checks that a RespostaXml still reads correctly after it has been moved.
 */
#include "gateway/answer_xml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include "gateway/soap.hpp"
#include "tests/support/erro.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

// Builds a slash-separated path by walking up through element ancestors and prepending each name,
// stopping at the document node. A null node fails the loop test at once and gives "", which is
// how the cases below express "no match".
std::string Caminho(pugi::xml_node no) {
    std::string c;
    for (; no && no.type() == pugi::node_element; no = no.parent())
        c = std::string("/") + no.name() + c;
    return c;
}

// Each row pins one rule of LocalizaNo: document order, case-insensitive ASCII comparison, the
// start node excluded, and a prefix counted as part of the name.
TEST(LocalizaNo, PreOrderSearchBelowTheStartIgnoringAsciiCase) {
    const RespostaXml r(
        "<StatusResult>"
        "<a><b><StatusMessage>deep</StatusMessage></b></a>"
        "<StatusMessage>shallow</StatusMessage>"
        "<x:StatusCode>1</x:StatusCode>"
        "<c><StatusResult id='inner'/></c>"
        "</StatusResult>");
    // The start node is itself a StatusResult, so the "STATUSRESULT" row can only be met by the
    // inner one under c.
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
    // "statusmessage" matches the StatusMessage inside a/b because a pre-order walk reaches it
    // before its shallower sibling. "StatusCode" finds nothing because the only candidate is named
    // "x:StatusCode".
    for (const auto& c : casos) EXPECT_EQ(Caminho(LocalizaNo(c.nome, raiz)), c.caminho) << c.nome;
    // A null start node gives a null result instead of throwing.
    EXPECT_FALSE(LocalizaNo("a", pugi::xml_node()));
}

// TextoElemento accepts only an element whose content is text or CDATA. Mixed content (m) and an
// element child (n) both throw.
TEST(TextoElemento, OnlyChildTextOrCdataOrNothing) {
    const RespostaXml r(
        "<r><t>um &amp; dois</t><c><![CDATA[<x>]]></c><e/><w>  </w><m>a<b/>c</m><n><b/></n>"
        "<u>ma\xE7\xE3</u></r>");
    const pugi::xml_node raiz = r.DocumentElement();
    // The &amp; reference arrives decoded, and the CDATA in c comes back as raw "<x>" with no
    // markup meaning.
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "t")), "um & dois");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "c")), "<x>");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "e")), "");
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "w")), "");  // blanks alone are not significant
    EXPECT_EQ(TextoElemento(FilhoDireto(raiz, "u")), U"maçã"_cp);
    EXPECT_THROW(TextoElemento(FilhoDireto(raiz, "m")), Error);
    EXPECT_THROW(TextoElemento(FilhoDireto(raiz, "n")), Error);
    // Unlike LocalizaNo, FilhoDireto compares names exactly, so "T" does not find t.
    EXPECT_FALSE(FilhoDireto(raiz, "T"));  // direct children match exactly
}

// An empty string gives a document with no element and does not throw. Blanks alone, a bare
// declaration, text without an element, two roots and unbalanced tags all throw.
TEST(RespostaXml, EmptyTextHasNoDocumentElementAndBadTextFails) {
    EXPECT_FALSE(RespostaXml("").DocumentElement());
    for (const char* ruim :
         {"<a>", "<a></b>", "texto", "   ", "<a/><b/>", "<?xml version=\"1.0\"?>"})
        EXPECT_THROW(RespostaXml{ruim}, Error) << ruim;
}

// The declaration claims utf-16, yet the bytes are read as written: the element's text equals the
// same literal that was put in.
TEST(RespostaXml, EncodingDeclarationPlaysNoPart) {
    const RespostaXml r(U"<?xml version=\"1.0\" encoding=\"utf-16\"?><a>ç</a>"_cp);
    EXPECT_EQ(TextoElemento(r.DocumentElement()), U"ç"_cp);
}

// With 100000 levels of <a>, a walk that recursed per level would likely exhaust the stack; the
// test passes only if every step below handles the depth.
TEST(RespostaXml, DeepNestingIsWalkedWithoutRecursion) {
    constexpr int kNiveis = 100000;
    std::string texto;
    // Each level adds 7 bytes ("<a>" plus "</a>"), and the middle is 41 bytes, so kNiveis * 7 + 64
    // covers the whole text without reallocating.
    texto.reserve(kNiveis * 7 + 64);
    for (int i = 0; i < kNiveis; ++i) texto += "<a>";
    texto += "<Erros><detalhes>fundo</detalhes></Erros>";
    for (int i = 0; i < kNiveis; ++i) texto += "</a>";
    const RespostaXml r(texto);
    EXPECT_FALSE(LocalizaNo("StatusResult", r.DocumentElement()));
    // The search is case-insensitive, so the lowercase "erros" finds Erros at the bottom of the
    // nesting.
    const pugi::xml_node erros = LocalizaNo("erros", r.DocumentElement());
    ASSERT_TRUE(erros);
    EXPECT_EQ(TextoElemento(FilhoDireto(erros, "detalhes")), "fundo");
    // The input has no blanks and no declaration, so the markup written back from the root must
    // match the input byte for byte; equal sizes check exactly that.
    EXPECT_EQ(MarcacaoElemento(r.DocumentElement()).size(), texto.size());
}

// Whatever the bytes, reading them is a function of them (twice the same
// bytes, twice the same outcome) and a refusal always says why.
TEST(RespostaXml, RandomBytesNeverCrash) {
    // Gives the error ErroDe reports, if any, together with the markup of the root and of the
    // first StatusResult. The pair is the whole observable outcome of one read.
    const auto Le = [](const std::string& texto) {
        std::string lido;
        const std::optional<std::string> erro = teste::ErroDe([&] {
            const RespostaXml r(texto);
            lido = MarcacaoElemento(r.DocumentElement()) + "|" +
                   MarcacaoElemento(LocalizaNo("StatusResult", r.DocumentElement()));
        });
        return std::make_pair(erro, lido);
    };
    std::mt19937 gerador(20240305);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 200; ++n) {
        // Lengths run from 0 to 1393 bytes in steps of 7, with every byte value possible, NUL
        // included.
        std::string texto(static_cast<size_t>(n * 7), '\0');
        for (char& c : texto) c = static_cast<char>(byte(gerador));
        // Odd rounds wrap the noise in an element, so some inputs get past the first tag and reach
        // content parsing.
        if (n % 2) texto = "<a>" + texto + "</a>";
        const auto primeira = Le(texto);
        // A second read of the same bytes must give the same pair, error and markup alike.
        EXPECT_EQ(Le(texto), primeira) << n;
        if (primeira.first) {
            // Whenever a read fails, the reason given must not be empty.
            EXPECT_NE(*primeira.first, "") << n;
        }
    }
}

TEST(MarcacaoElemento, GivesTheElementWithItsContent) {
    // The indentation between elements is whitespace-only text, and the expected markup drops it.
    // The &amp; stays escaped and the attribute keeps its double quotes.
    const RespostaXml r("<r><Erros>\n  <atributo a=\"1\">x &amp; y</atributo>\n</Erros></r>");
    EXPECT_EQ(MarcacaoElemento(FilhoDireto(r.DocumentElement(), "Erros")),
              "<Erros><atributo a=\"1\">x &amp; y</atributo></Erros>");
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// What the readers take from an answer: the status of a SendRest, the tokens
// and status of an Autenticar. erro is the parse or read error ("" when read).
struct Leitura {
    // Holds the error text. When it is set, every other field keeps its default, because both
    // readers reset the whole Leitura before storing it.
    std::string erro;
    // Set only when a StatusResult was found. The five strings after it stay "" otherwise and read
    // "(ausente)" for a child that is missing.
    bool status = false;
    std::string StatusCode, StatusMessage, protocolo, dtHrTransmissao, TempoEspera, detalhe;
    bool autenticar = false;
    std::string jwt_pucomex, jwt_token, access_token, codigo, mensagem;
    // The defaulted comparison covers every field, the error text included, so rows must agree on
    // the exact wording of a failure too.
    bool operator==(const Leitura&) const = default;
};

// gtest calls this overload to print a Leitura when an expectation fails. Without it, the failure
// would show raw bytes.
void PrintTo(const Leitura& l, std::ostream* os) {
    *os << "{erro=" << l.erro << " status=" << l.status << " " << l.StatusCode << "|"
        << l.StatusMessage << "|" << l.protocolo << "|" << l.dtHrTransmissao << "|" << l.TempoEspera
        << "|" << l.detalhe << " autenticar=" << l.autenticar << " " << l.jwt_pucomex << "|"
        << l.jwt_token << "|" << l.access_token << "|" << l.codigo << "|" << l.mensagem << "}";
}

// The "(ausente)" marker keeps a missing child apart from a present but empty one, which reads "".
std::string Filho(pugi::xml_node pai, const char* nome) {
    const pugi::xml_node no = FilhoDireto(pai, nome);
    return no ? TextoElemento(no) : "(ausente)";
}

// The forward reader's counterpart to Filho: a TextoLido that tests false is shown with the same
// "(ausente)" marker.
std::string Campo(const TextoLido& t) {
    return t ? t.Texto() : "(ausente)";
}

// A null result leaves autenticar false and every token field empty, which is what an answer
// without an AutenticarResult should compare equal to.
void LeAutenticar(pugi::xml_node resultado, Leitura& l) {
    if (!resultado) return;
    l.autenticar = true;
    l.jwt_pucomex = Filho(resultado, "jwt_pucomex");
    l.jwt_token = Filho(resultado, "jwt_token");
    l.access_token = Filho(resultado, "access_token");
    l.codigo = Filho(resultado, "StatusCode");
    l.mensagem = Filho(resultado, "StatusMessage");
}

// As the service read before: the entities decoded over the whole answer,
// then the elements found anywhere in the one tree.
Leitura Antiga(const std::string& corpo) {
    Leitura l;
    try {
        // Decoding entities over the whole body first turns a carried result into live markup, so
        // one tree holds both. The catch is that a '<' written as &lt; inside a value also becomes
        // markup, which the rows with esperado set rely on.
        const RespostaXml r(ConverteEntidadesXml(corpo, DirecaoEntidades::Decodifica));
        const pugi::xml_node raiz = r.DocumentElement();
        // LocalizaNo searches the whole tree, so a StatusResult in a SOAP header or a fault is
        // taken as the answer's status. The "forged" rows show this.
        if (const pugi::xml_node s = LocalizaNo("StatusResult", raiz)) {
            l.status = true;
            l.StatusCode = Filho(s, "StatusCode");
            l.StatusMessage = Filho(s, "StatusMessage");
            l.protocolo = Filho(s, "protocolo");
            l.dtHrTransmissao = Filho(s, "dtHrTransmissao");
            l.TempoEspera = Filho(s, "TempoEspera");
        }
        const pugi::xml_node erros = LocalizaNo("Erros", raiz);
        // An Erros with no child at all leaves detalhe empty. When both children are present,
        // detalhes overrides atributo.
        if (erros && erros.first_child()) {
            if (FilhoDireto(erros, "atributo")) l.detalhe = Filho(erros, "atributo");
            if (FilhoDireto(erros, "detalhes")) l.detalhe = Filho(erros, "detalhes");
        }
        LeAutenticar(LocalizaNo("AutenticarResult", raiz), l);
    } catch (const Error& e) {
        // Resetting first drops anything already read, so a failure is represented by the error
        // text alone.
        l = {};
        l.erro = e.what();
    }
    return l;
}

// As the service reads now, through its own readers: forward over the body.
Leitura Nova(const std::string& corpo, const char* resultado) {
    Leitura l;
    try {
        // The result name picks the operation. Any name other than "AutenticarResult" is read as a
        // SendRest answer.
        if (std::string_view(resultado) == "AutenticarResult") {
            const RespostaAutenticar a = LeAutenticarCorpo(corpo);
            if (a.TemResultado) {
                l.autenticar = true;
                l.jwt_pucomex = Campo(a.jwt_pucomex);
                l.jwt_token = Campo(a.jwt_token);
                l.access_token = Campo(a.access_token);
                l.codigo = Campo(a.StatusCode);
                l.mensagem = Campo(a.StatusMessage);
            }
            // An Autenticar reading stops here, so its status fields keep their defaults, as they
            // do in Antiga's Autenticar rows.
            return l;
        }
        const StatusEnvio s = LeStatusEnvioCorpo(corpo);
        if (s.TemStatusResult) {
            l.status = true;
            l.StatusCode = Campo(s.StatusCode);
            l.StatusMessage = Campo(s.StatusMessage);
            l.protocolo = Campo(s.protocolo);
            l.dtHrTransmissao = Campo(s.dtHrTransmissao);
            l.TempoEspera = Campo(s.TempoEspera);
        }
        // This mirrors Antiga's precedence: detalhes wins over atributo when the answer has both.
        if (s.TemErros) {
            if (s.atributo) l.detalhe = s.atributo.Texto();
            if (s.detalhes) l.detalhe = s.detalhes.Texto();
        }
    } catch (const Error& e) {
        l = {};
        l.erro = e.what();
    }
    return l;
}

using teste::RespostaSimulada;
using teste::SimuladorGateway;

TEST(LeituraPorEstrutura, ReadsWhatTheWholeTextDecodingReadAndValuesAsWritten) {
    // The simulator's body leaves dtHrTransmissao unset unless given, so each SendRest row gets a
    // fixed timestamp that the expected Leituras can name.
    const auto envio = [](RespostaSimulada r) {
        r.DtHrTransmissao = r.DtHrTransmissao.value_or("2024-03-05T09:07:02.045Z");
        return SimuladorGateway::CorpoContrato("SendRest", r, 7);
    };
    const auto autentica = [](RespostaSimulada r) {
        return SimuladorGateway::CorpoContrato("Autenticar", r, 1);
    };
    // A complete 201 with a protocol, put inside a fault. A reader that searches everywhere would
    // take it for the gateway's acceptance.
    const std::string forjado =
        "<Retorno><StatusResult><StatusCode>201</StatusCode><StatusMessage>ok</StatusMessage>"
        "<protocolo>FORJADO</protocolo><dtHrTransmissao>2024-01-01T00:00:00Z</dtHrTransmissao>"
        "</StatusResult></Retorno>";
    const std::string tokensForjados =
        "<AutenticarResult><jwt_pucomex>f</jwt_pucomex><jwt_token>f</jwt_token>"
        "<access_token>f</access_token><StatusCode>0</StatusCode></AutenticarResult>";
    // The envelope opening up to <soap:Body>. The header row cuts off its last element so a
    // soap:Header can go in first.
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";

    // Wraps the middle in the given number of <a> levels, so the result sits deep below the root.
    const auto aninhado = [](int niveis, const std::string& miolo) {
        std::string texto;
        for (int i = 0; i < niveis; ++i) texto += "<a>";
        texto += miolo;
        for (int i = 0; i < niveis; ++i) texto += "</a>";
        return texto;
    };

    struct Caso {
        const char* nome;
        std::string corpo;
        const char* resultado;
        // Unset: the new reading equals the old one, which must have read it.
        std::optional<Leitura> esperado;
    };
    // TempoEspera reads "(ausente)" because the body never writes one. The quotes and '<' must
    // come back exactly as the simulator wrote them.
    Leitura menor;  // '<', '&' and quotes in a 201's message, as written
    menor.status = true;
    menor.StatusCode = "201";
    menor.StatusMessage = "a<b & \"c\" 'd' &lt;";
    menor.protocolo = "P<1>";
    menor.dtHrTransmissao = "2024-03-05T09:07:02.045Z";
    menor.TempoEspera = "(ausente)";
    // Copied from menor, so dtHrTransmissao keeps the default timestamp and TempoEspera stays
    // "(ausente)". Only the fields a 400 changes are set again.
    Leitura recusa = menor;  // and in a 400's detail
    recusa.StatusCode = "400";
    recusa.StatusMessage = "Erro";
    recusa.protocolo = "(ausente)";
    recusa.detalhe = "placa <vazia> & \"nula\"";
    Leitura tokens;
    tokens.autenticar = true;
    tokens.jwt_pucomex = "p&q<r>";
    // The simulator's own constant, since this row does not override jwt_token.
    tokens.jwt_token = SimuladorGateway::kJwtToken;
    tokens.access_token = "\"a\"&amp;";
    tokens.codigo = "0";
    tokens.mensagem = "Autenticado";

    // Rows without esperado only check agreement with the old reading. Rows that carry one record
    // where the old reading was wrong, so they must also differ from it.
    const Caso casos[] = {
        {"201", envio({}), "SendRestResult", {}},
        {"200 with protocol",
         envio({.StatusCode = "200", .Protocolo = "P-9"}),
         "SendRestResult",
         {}},
        {"400 atributo and detalhes",
         envio({.StatusCode = "400",
                .Erros = true,
                .Atributo = "placa",
                .Detalhes = U"Placa inválida"_cp}),
         "SendRestResult",
         {}},
        {"400 atributo only",
         envio({.StatusCode = "400", .Erros = true, .Atributo = "placa"}),
         "SendRestResult",
         {}},
        {"422 empty Erros",
         envio({.StatusCode = "422", .StatusMessage = "Unprocessable", .Erros = true}),
         "SendRestResult",
         {}},
        {"429 with TempoEspera and a detail",
         envio({.StatusCode = "429", .TempoEspera = "5", .Erros = true, .Detalhes = "Aguarde"}),
         "SendRestResult",
         {}},
        {"StatusCode not a number", envio({.StatusCode = "abc"}), "SendRestResult", {}},
        {"accented entities in the carried text",
         Cp1252ToUtf8(envelope +
                      "<SendRestResponse><SendRestResult>&lt;Retorno&gt;&lt;StatusResult&gt;"
                      "&lt;StatusCode&gt;400&lt;/StatusCode&gt;&lt;StatusMessage&gt;Autentica"
                      "&ccedil;&atilde;o &amp;Eacute;&lt;/StatusMessage&gt;&lt;/StatusResult&gt;"
                      "&lt;/Retorno&gt;</SendRestResult></SendRestResponse></soap:Body>"
                      "</soap:Envelope>"),
         "SendRestResult",
         {}},
        {"no protocol (raw form of the service tests)",
         envelope +
             "<SendRestResponse xmlns=\"http://tempuri.org/\"><SendRestResult>&lt;Retorno&gt;"
             "&lt;StatusResult&gt;&lt;StatusCode&gt;201&lt;/StatusCode&gt;&lt;StatusMessage&gt;"
             "Created&lt;/StatusMessage&gt;&lt;/StatusResult&gt;&lt;/Retorno&gt;</SendRestResult>"
             "</SendRestResponse></soap:Body></soap:Envelope>",
         "SendRestResult",
         {}},
        {"StatusResult as markup",
         "<r><SendRestResult><StatusResult><StatusCode>201</StatusCode></StatusResult>"
         "</SendRestResult></r>",
         "SendRestResult",
         {}},
        {"no StatusResult", "<r><statusresul/></r>", "SendRestResult", {}},
        {"empty StatusResult",
         "<r><SendRestResult><StatusResult/></SendRestResult></r>",
         "SendRestResult",
         {}},
        {"empty answer", "", "SendRestResult", {}},
        {"not UTF-8", "<r>\xC0</r>", "SendRestResult", {}},
        {"plain SOAP fault", envio({.Fault = U"Servidor indisponível"_cp}), "SendRestResult", {}},
        {"Autenticar", autentica({}), "AutenticarResult", {}},
        {"Autenticar refused",
         autentica({.StatusCode = "401", .StatusMessage = U"Não autorizado"_cp, .SemTokens = true}),
         "AutenticarResult",
         {}},
        {"Autenticar UTF-8 and entity accents",
         Cp1252ToUtf8(
             "<r><AutenticarResult><StatusCode>1</StatusCode><StatusMessage>"
             U"Autenticação &amp;ccedil;&Atilde;</StatusMessage></AutenticarResult></r>"_cp),
         "AutenticarResult",
         {}},
        {"Autenticar deep StatusMessage only",
         "<Envelope><Body><x><y><StatusMessage>Portal fora</StatusMessage></y></x></Body>"
         "</Envelope>",
         "AutenticarResult",
         {}},
        {"comments, instructions and CDATA in markup",
         "<?xml version=\"1.0\"?><r><SendRestResult><!-- c --><StatusResult><?p x?><StatusCode>"
         "<![CDATA[201]]></StatusCode><StatusMessage>o<!---->k</StatusMessage><protocolo>P"
         "</protocolo><dtHrTransmissao>t</dtHrTransmissao></StatusResult></SendRestResult></r>",
         "SendRestResult",
         {}},
        {"prefixes, '>' in quoted attributes, self-closing elements",
         "<s:r xmlns:s='u'><SendRestResult><StatusResult a='x>y'><StatusCode>400</StatusCode>"
         "<StatusMessage/></StatusResult><x:Erros><y/></x:Erros><Erros b=\"/>\"><atributo/>"
         "<detalhes>d</detalhes></Erros></SendRestResult></s:r>",
         "SendRestResult",
         {}},
        {"byte-order mark", "\xEF\xBB\xBF" + envio({}), "SendRestResult", {}},
        {"deep nesting",
         aninhado(2000,
                  "<SendRestResult><StatusResult><StatusCode>201</StatusCode><StatusMessage>ok"
                  "</StatusMessage></StatusResult><Erros><detalhes>d</detalhes></Erros>"
                  "</SendRestResult>"),
         "SendRestResult",
         {}},
        {"truncated", envio({}).substr(0, 200), "SendRestResult", {}},
        // What the whole-text decoding could not read, or read wrongly.
        {"'<', '&' and quotes in a 201",
         envio({.StatusMessage = "a<b & \"c\" 'd' &lt;", .Protocolo = "P<1>"}), "SendRestResult",
         menor},
        {"'<', '&' and quotes in a 400's detail",
         envio({.StatusCode = "400", .Erros = true, .Detalhes = "placa <vazia> & \"nula\""}),
         "SendRestResult", recusa},
        {"'<' and '&' in tokens", autentica({.JwtPucomex = "p&q<r>", .AccessToken = "\"a\"&amp;"}),
         "AutenticarResult", tokens},
        {"forged StatusResult in a fault", envio({.Fault = forjado}), "SendRestResult", Leitura{}},
        {"forged tokens in a fault", autentica({.Fault = tokensForjados}), "AutenticarResult",
         Leitura{}},
        // Only the operation's result speaks for the portal.
        {"StatusResult in the SOAP header, the result empty",
         envelope.substr(0, envelope.size() - std::string("<soap:Body>").size()) +
             "<soap:Header><StatusResult><StatusCode>201</StatusCode><protocolo>H</protocolo>"
             "</StatusResult><Erros><detalhes>h</detalhes></Erros></soap:Header><soap:Body>"
             "<SendRestResponse><SendRestResult/></SendRestResponse></soap:Body></soap:Envelope>",
         "SendRestResult", Leitura{}},
        {"StatusResult beside the result",
         envelope + "<SendRestResponse><SendRestResult>&lt;Retorno/&gt;</SendRestResult>"
                    "<StatusResult><StatusCode>201</StatusCode></StatusResult></SendRestResponse>"
                    "</soap:Body></soap:Envelope>",
         "SendRestResult", Leitura{}},
        {"tokens outside the result",
         envelope + "<AutenticarResponse><jwt_pucomex>f</jwt_pucomex><AutenticarResult>"
                    "<StatusCode>1</StatusCode></AutenticarResult></AutenticarResponse>"
                    "</soap:Body></soap:Envelope>",
         "AutenticarResult", std::nullopt},
        {"forged StatusResult as markup in a fault",
         envelope + "<soap:Fault><faultstring>x</faultstring><detail>" + forjado +
             "</detail></soap:Fault></soap:Body></soap:Envelope>",
         "SendRestResult", Leitura{}},
    };
    // SCOPED_TRACE labels every failure with the row's name, because many rows share the same body
    // shape.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Leitura nova = Nova(c.corpo, c.resultado);
        if (c.esperado) {
            EXPECT_EQ(nova, *c.esperado);
            // If the old reading agreed, the row would not show anything the new reader does
            // differently, so the row would lose its point.
            EXPECT_NE(Antiga(c.corpo), nova);  // the reason for the row
        } else {
            // Copied so its error text can be replaced before the full comparison.
            Leitura antiga = Antiga(c.corpo);
            // An answer that is not well-formed fails either way; the reason
            // is now the well-formedness check's.
            EXPECT_EQ(antiga.erro.empty(), nova.erro.empty()) << antiga.erro << nova.erro;
            // The wording of the two errors is allowed to differ, so it is made equal here and
            // every other field must still match.
            antiga.erro = nova.erro;
            EXPECT_EQ(nova, antiga);
        }
    }
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// The parsed nodes are built in place over the answer's bytes, so after a move they must still
// reach text that is valid.
TEST(RespostaXml, ParsedInPlaceAndStillReadAfterAMove) {
    // A body short enough to sit inside its string object, and a carried one.
    RespostaXml curta = RespostaXml::DoCorpo("<a>x</a>", "SendRestResult");
    const RespostaXml curtaMovida(std::move(curta));
    EXPECT_EQ(TextoElemento(curtaMovida.DocumentElement()), "x");

    // The result carries its content as escaped text. That text is parsed as a separate document
    // and reached through Conteudo, which must also survive the move.
    RespostaXml carregada = RespostaXml::DoCorpo(
        "<r><SendRestResult>&lt;a&gt;y&lt;/a&gt;</SendRestResult></r>", "SendRestResult");
    const RespostaXml carregadaMovida(std::move(carregada));
    EXPECT_EQ(TextoElemento(LocalizaNo("a", carregadaMovida.Conteudo())), "y");
}

}  // namespace
}  // namespace tav
