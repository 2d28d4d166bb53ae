/*
 * Tests the portal sign-in (AutenticaPortal) against a local gateway simulator. The fixture points
 * the gateway state at the simulator and gives it one scripted answer per call. It then records
 * the error raised, if any, along with the result, the tokens held, the text log, the dumped files
 * and the integration records. The tests check which tokens are kept or refused, and that no
 * credential or token reaches a written copy in clear. They also cover answers larger than the
 * memory limit, and failures that raise instead of being logged.
 */
#include "gateway/authentication.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "gateway/soap.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/gateway_registros.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

using teste::RespostaSimulada;
using teste::SimuladorGateway;
using Linhas = std::vector<std::string>;

class AutenticaPortalTest : public ::testing::Test {
  protected:
    AutenticaPortalTest() {
        // Only the Tessaline address points at the simulator; the other values are echoed back in
        // the request body checked in the first test.
        gateway.Parametros = {.TavUrlWsTessaline = sim.Url(),
                              .TavUrlWsAutenticar = "https://portal/autenticacao",
                              .TavSerialCert = "0A1B2C",
                              .TavConsumerKey = "chave-consumidor-99",
                              .TavConsumerSecret = "segredo-consumidor-77",
                              .TavPerfil = "RECINTO"};
    }

    // The error Autentica raises, "" when it returns.
    std::string Autentica(RespostaSimulada resposta) {
        // One scripted answer per call, so each Autentica expects exactly one request to the
        // simulator.
        sim.Roteiro({std::move(resposta)});
        // Cleared first so a call that raises leaves a default result, not the previous call's.
        resultado = {};
        // ErroDe yields the raised message or nothing, and value_or turns nothing into "", so the
        // tests compare against "".
        return teste::ErroDe([this] { resultado = AutenticaPortal(gateway, registros); })
            .value_or("");
    }

    SimuladorGateway sim;
    // Shared across calls within a test: tokens stored by one Autentica are still there for the
    // next.
    EstadoGateway gateway;
    // Collects the text log lines, the Log entries, the dumped files and the integration records
    // written by the call.
    teste::RegistrosGravados registros;
    ResultadoAutenticacao resultado;  // what the last Autentica returned
};

// Tokens set before a call to show that refusals and failures leave them in place.
const TokensPortal kAntigos = {"pucomex-antigo", "token-antigo", "access-antigo"};

TEST_F(AutenticaPortalTest, SuccessKeepsTheTokensAndMasksEveryCopy) {
    // An empty RespostaSimulada is the simulator's default success, carrying the three
    // kJwt/kAccess tokens checked below.
    ASSERT_EQ(Autentica({}), "");
    EXPECT_TRUE(resultado.Autenticou);
    EXPECT_EQ(gateway.Tokens.jwt_pucomex, SimuladorGateway::kJwtPucomex);
    EXPECT_EQ(gateway.Tokens.jwt_token, SimuladorGateway::kJwtToken);
    EXPECT_EQ(gateway.Tokens.access_token, SimuladorGateway::kAccessToken);
    EXPECT_EQ(registros.LogTexto,
              (Linhas{"Aviso: Iniciou Autenticacao", "Aviso: Finalizou Autenticacao"}));
    // A success writes only the two notices and no Log entry.
    EXPECT_TRUE(registros.Log.empty());

    // The whitespace is part of the expected text, because the envelope is compared byte for byte.
    const std::string corpo =
        "      <req>        <URL>https://portal/autenticacao</URL>        <SerialNumber>0A1B2C"
        "</SerialNumber>        <ConsumerKey>chave-consumidor-99</ConsumerKey>        "
        "<ConsumerSecret>segredo-consumidor-77</ConsumerSecret>        <Perfil>RECINTO</Perfil>"
        "      </req>";
    const std::string envelope = MontaEnvelope("Autenticar", corpo, kNamespaceWsPadrao);
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].Corpo, envelope);  // the gateway gets the real values
    EXPECT_EQ(pedidos[0].Cabecalhos.at("soapaction"), "\"Autenticar\"");

    // The dumped request and XmlEnv hold the envelope with ConsumerKey and ConsumerSecret masked.
    const std::string oculto = OcultaSegredos(envelope, {"ConsumerKey", "ConsumerSecret"});
    ASSERT_EQ(registros.Arquivos.size(), 2u);
    // The request is dumped first as Autent.xml and the answer second as AutentRet.xml.
    EXPECT_EQ(registros.Arquivos[0].Nome, "Autent.xml");
    EXPECT_EQ(registros.Arquivos[0].Pasta, "Autenticar");
    EXPECT_EQ(registros.Arquivos[0].Conteudo, oculto);
    EXPECT_EQ(registros.Arquivos[1].Nome, "AutentRet.xml");
    ASSERT_EQ(registros.Integracao.size(), 1u);
    const auto& log = registros.Integracao[0];
    EXPECT_EQ(log.Autorizacao, 0);
    EXPECT_EQ(log.Rotina, "Autenticar");
    EXPECT_EQ(log.ErroIntegracao, "");
    EXPECT_EQ(log.XmlEnv, oculto);
    EXPECT_EQ(log.XmlRet, registros.Arquivos[1].Conteudo);
    // Neither the sent copy nor the returned copy may contain the key, the secret or any of the
    // three tokens.
    for (const std::string& copia : {log.XmlEnv, log.XmlRet})
        for (const char* segredo :
             {"chave-consumidor-99", "segredo-consumidor-77", SimuladorGateway::kJwtPucomex,
              SimuladorGateway::kJwtToken, SimuladorGateway::kAccessToken})
            EXPECT_EQ(copia.find(segredo), std::string::npos) << segredo;
    // Masking leaves the status code readable in the answer copy.
    EXPECT_NE(log.XmlRet.find("<StatusCode>0</StatusCode>"), std::string::npos);
}

// The tokens are kept under the credentials that obtained them, and a site
// takes only those of its own credentials (the secret and the addresses are
// no part of them).
TEST_F(AutenticaPortalTest, TokensAreKeptAndTakenByTheirCredentials) {
    ASSERT_EQ(Autentica({}), "");
    // The key is serial, consumer key and profile, so the secret and the URLs do not choose the
    // stored tokens.
    const CredenciaisPortal primeira{"0A1B2C", "chave-consumidor-99", "RECINTO"};
    ASSERT_EQ(gateway.TokensGuardados.size(), 1u);
    EXPECT_EQ(gateway.TokensGuardados.at(primeira).jwt_pucomex, SimuladorGateway::kJwtPucomex);

    const ParametrosGateway mesma = gateway.Parametros;
    ParametrosGateway outroSegredo = mesma, outraChave = mesma, outroSerial = mesma,
                      outroPerfil = mesma;
    outroSegredo.TavConsumerSecret = "outro";
    // Changing the portal URL together with the secret still counts as the same credentials.
    outroSegredo.TavUrlWsPortal = "https://outro/";
    outraChave.TavConsumerKey = "outra";
    outroSerial.TavSerialCert = "0A1B2D";
    outroPerfil.TavPerfil = "OUTRO";
    const std::pair<ParametrosGateway, bool> casos[] = {{mesma, true},
                                                        {outroSegredo, true},
                                                        {outraChave, false},
                                                        {outroSerial, false},
                                                        {outroPerfil, false}};
    for (const auto& [parametros, proprios] : casos) {
        gateway.Parametros = parametros;
        // SelecionaTokens loads the tokens stored under the current credentials, or leaves them
        // empty when there are none.
        SelecionaTokens(gateway);
        EXPECT_EQ(gateway.Tokens.jwt_pucomex.empty(), !proprios);
        // With only the first credentials stored, this reports true exactly in the three cases
        // whose key differs.
        EXPECT_EQ(OutrasCredenciaisAutenticadas(gateway), !proprios);
    }

    // A refusal under other credentials keeps the first ones' tokens apart.
    gateway.Parametros = outraChave;
    SelecionaTokens(gateway);
    // A 401 answer without tokens returns normally and stores nothing; the map keeps one entry.
    ASSERT_EQ(Autentica({.StatusCode = "401", .StatusMessage = "M", .SemTokens = true}), "");
    EXPECT_FALSE(resultado.Autenticou);
    EXPECT_TRUE(gateway.Tokens.jwt_pucomex.empty());
    EXPECT_EQ(gateway.TokensGuardados.size(), 1u);
}

// Whatever the answer's form, no token the reader took is written in clear:
// an attribute holding "/>", a carried document, an echo in an encoded form.
TEST_F(AutenticaPortalTest, NoTokenTheReaderTookIsWrittenInClear) {
    // StatusMessage echoes one token in clear and another behind a doubly escaped character
    // reference.
    const std::string campos =
        "<jwt_token>tok-2222</jwt_token><access_token>acc-3333</access_token>"
        "<StatusCode>0</StatusCode><StatusMessage>eco SEGREDO-PUC-1 &amp;#x74;ok-2222"
        "</StatusMessage>";
    // Three forms: a double-quoted attribute holding "/>", a single-quoted attribute holding ">",
    // and the whole result escaped as text.
    const std::string formas[] = {
        "<r><AutenticarResult><jwt_pucomex k=\"/>\">SEGREDO-PUC-1</jwt_pucomex>" + campos +
            "</AutenticarResult></r>",
        "<r><AutenticarResult><jwt_pucomex k='>'>SEGREDO-PUC-1</jwt_pucomex>" + campos +
            "</AutenticarResult></r>",
        "<r><AutenticarResult>&lt;jwt_pucomex k=&quot;/&gt;&quot;&gt;SEGREDO-PUC-1"
        "&lt;/jwt_pucomex&gt;&lt;jwt_token&gt;tok-2222&lt;/jwt_token&gt;&lt;access_token&gt;"
        "acc-3333&lt;/access_token&gt;&lt;StatusCode&gt;0&lt;/StatusCode&gt;"
        "</AutenticarResult></r>",
    };
    for (const std::string& corpo : formas) {
        SCOPED_TRACE(corpo);
        // Both are reset so that each form's records and tokens stand alone.
        registros = {};
        gateway.Tokens = {};
        ASSERT_EQ(Autentica({.Corpo = corpo}), "");
        EXPECT_EQ(gateway.Tokens.jwt_pucomex, "SEGREDO-PUC-1");
        ASSERT_EQ(registros.Integracao.size(), 1u);
        for (const std::string& copia :
             {registros.Arquivos.at(1).Conteudo, registros.Integracao[0].XmlRet})
            for (const char* token : {"SEGREDO-PUC-1", "tok-2222", "acc-3333", "segredo-puc-1"})
                EXPECT_EQ(copia.find(token), std::string::npos) << token << " in " << copia;
    }
}

// An answer past the memory limit is read whole from its file: its tokens
// are taken however far the gateway pads them. The copies keep its first part
// and say it was cut; a token the cut falls in is left out, not kept in part.
// Where the forward reader would need the tree readers, the sign-in fails
// with the reason, as for an answer that is not well-formed.
TEST_F(AutenticaPortalTest, AnAnswerPastTheMemoryLimitStillSignsIn) {
    teste::PastaTemporaria pasta("tav-excedente");
    // 64 << 10 is 65536 bytes, which is the limit every body below exceeds.
    gateway.Opcoes.Limites.MaxResposta = 64 << 10;
    gateway.Opcoes.Limites.PastaExcedente = pasta.Caminho().string();
    const std::string tokens =
        "<jwt_pucomex>PUC-GRANDE-1</jwt_pucomex><jwt_token>TOK-GRANDE-2</jwt_token>"
        "<access_token>ACC-GRANDE-3</access_token><StatusCode>0</StatusCode>";
    // Builds an answer whose tokens sit after a padding element of the given size, followed by any
    // trailing text.
    const auto resposta = [&](size_t enchimento, const std::string& depois) {
        return "<r><AutenticarResult><pad>" + std::string(enchimento, 'x') + "</pad>" + tokens +
               "<StatusMessage>ok</StatusMessage></AutenticarResult></r>" + depois;
    };
    // The first token's text starts 10 bytes before the cut.
    const size_t cruzando = (64 << 10) - 10 - std::string("<r><AutenticarResult><pad>").size() -
                            std::string("</pad><jwt_pucomex>").size();
    struct Caso {
        const char* nome;
        std::string corpo;
        bool assina;
    };
    const Caso casos[] = {
        {"tokens far past the limit", resposta(200000, ""), true},
        {"a token across the cut", resposta(cruzando, std::string(100000, ' ')), true},
        {"not well-formed", resposta(200000, "lixo"), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_GT(c.corpo.size(), gateway.Opcoes.Limites.MaxResposta);
        gateway.Tokens = {};
        registros = {};
        const std::string erro = Autentica({.Corpo = c.corpo});
        // The overflow file is gone once the answer has been read.
        EXPECT_TRUE(std::filesystem::is_empty(pasta.Caminho()));
        ASSERT_EQ(registros.Arquivos.size(), 2u);
        const std::string& copia = registros.Arquivos[1].Conteudo;
        // The copy is at most the limit plus 100 bytes for the note saying it was cut, which names
        // the full size.
        EXPECT_LE(copia.size(), gateway.Opcoes.Limites.MaxResposta + 100);
        EXPECT_NE(copia.find(" de " + std::to_string(c.corpo.size()) + " bytes]"),
                  std::string::npos);
        // "PUC-GRANDE" checks that a token split by the cut is not kept in part.
        for (const char* token : {"PUC-GRANDE-1", "PUC-GRANDE", "TOK-GRANDE-2", "ACC-GRANDE-3"})
            EXPECT_EQ(copia.find(token), std::string::npos) << token;
        if (!c.assina) {
            // The failure raises with the parser's reason, writes no integration record and leaves
            // the cleared tokens empty.
            EXPECT_NE(erro.find("outside the document"), std::string::npos) << erro;
            EXPECT_TRUE(registros.Integracao.empty());
            EXPECT_EQ(gateway.Tokens.jwt_pucomex, "");
            continue;
        }
        EXPECT_EQ(erro, "");
        EXPECT_EQ(gateway.Tokens.jwt_pucomex, "PUC-GRANDE-1");
        EXPECT_EQ(gateway.Tokens.jwt_token, "TOK-GRANDE-2");
        EXPECT_EQ(gateway.Tokens.access_token, "ACC-GRANDE-3");
        EXPECT_EQ(registros.LogTexto,
                  (Linhas{"Aviso: Iniciou Autenticacao", "Aviso: Finalizou Autenticacao"}));
        ASSERT_EQ(registros.Integracao.size(), 1u);
        EXPECT_EQ(registros.Integracao[0].ErroIntegracao, "");
        EXPECT_EQ(registros.Integracao[0].XmlRet, copia);
    }
}

TEST_F(AutenticaPortalTest, RefusalsAreLoggedAndOldTokensStay) {
    // antes and depois are the tokens before and after the call; erroIntegracao is expected in
    // both the record and resultado.Erro.
    struct Caso {
        const char* nome;
        TokensPortal antes;
        RespostaSimulada resposta;
        TokensPortal depois;
        std::string erroIntegracao;
        // Each gravaLog line is also appended to the text log and becomes the sole Log entry,
        // tagged "L".
        Linhas texto;  // after the two notices
        std::string gravaLog;
    };
    // An ErroIntegracao is built as "<StatusCode> - <StatusMessage>". A 401 without held tokens
    // logs its message twice, and with tokens held, once. Status "00" stores the tokens and leaves
    // ErroIntegracao empty, yet still logs an error. An empty jwt_pucomex keeps the old value
    // while the other fields are replaced. A body that is not UTF-8 is reported as "RetWs vazio.".
    const Caso casos[] = {
        {"401 with tokens held",
         kAntigos,
         {.StatusCode = "401", .StatusMessage = U"Não autorizado"_cp, .SemTokens = true},
         kAntigos,
         U"401 - Não autorizado"_cp,
         {U"Erro: Não autorizado"_cp},
         U"Erro na Autenticação: Não autorizado"_cp},
        {"401 never authenticated",
         {},
         {.StatusCode = "401", .StatusMessage = "M", .SemTokens = true},
         {},
         "401 - M",
         {"Erro: M", "Erro: M"},
         U"Erro na Autenticação: M"_cp},
        {"status 00 counts as failure",
         {},
         {.StatusCode = "00", .StatusMessage = "ok?"},
         {SimuladorGateway::kJwtPucomex, SimuladorGateway::kJwtToken,
          SimuladorGateway::kAccessToken},
         "",
         {"Erro: ok?"},
         U"Erro na Autenticação: ok?"_cp},
        {"empty token element keeps the field",
         kAntigos,
         {.JwtPucomex = "", .JwtToken = "novo-token"},
         {"pucomex-antigo", "novo-token", SimuladorGateway::kAccessToken},
         "0 - Autenticado",  // this answer brought no jwt_pucomex
         {},
         ""},
        {"no AutenticarResult: the deep StatusMessage",
         {},
         {.Corpo = "<Envelope><Body><x><y><StatusMessage>Portal fora</StatusMessage></y></x>"
                   "</Body></Envelope>"},
         {},
         " - Portal fora",
         {"Erro: Portal fora", "Erro: Portal fora"},
         U"Erro na Autenticação: Portal fora"_cp},
        {"a fault brings no tokens, whatever its text holds",
         {},
         {.Fault = "<AutenticarResult><jwt_pucomex>f</jwt_pucomex><jwt_token>f</jwt_token>"
                   "<access_token>f</access_token><StatusCode>0</StatusCode>"
                   "<StatusMessage>ok</StatusMessage></AutenticarResult>"},
         {},
         " - ",
         {"Erro: ", "Erro: "},
         U"Erro na Autenticação: "_cp},
        {"tokens holding '<', '&' and quotes read as written",
         {},
         {.JwtPucomex = "p&q<r>", .JwtToken = "\"t\"", .AccessToken = "a&amp;"},
         {"p&q<r>", "\"t\"", "a&amp;"},
         "",
         {},
         ""},
        {"body not UTF-8 is an empty answer",
         kAntigos,
         {.Corpo = "<a>\xFF</a>"},
         kAntigos,
         "RetWs vazio.",
         {"Erro: "},
         U"Erro na Autenticação: "_cp},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        gateway.Tokens = c.antes;
        registros = {};
        ASSERT_EQ(Autentica(c.resposta), "");
        EXPECT_EQ(gateway.Tokens.jwt_pucomex, c.depois.jwt_pucomex);
        EXPECT_EQ(gateway.Tokens.jwt_token, c.depois.jwt_token);
        EXPECT_EQ(gateway.Tokens.access_token, c.depois.access_token);
        ASSERT_EQ(registros.Integracao.size(), 1u);
        EXPECT_EQ(registros.Integracao[0].ErroIntegracao, c.erroIntegracao);
        EXPECT_EQ(resultado.Erro, c.erroIntegracao);
        // Autenticou is true exactly when no integration error is recorded.
        EXPECT_EQ(resultado.Autenticou, c.erroIntegracao.empty());
        // The expected text log is the two notices, then the case's lines, then the gravaLog line.
        Linhas texto = {"Aviso: Iniciou Autenticacao", "Aviso: Finalizou Autenticacao"};
        texto.insert(texto.end(), c.texto.begin(), c.texto.end());
        if (!c.gravaLog.empty()) texto.push_back(c.gravaLog);
        EXPECT_EQ(registros.LogTexto, texto);
        if (c.gravaLog.empty()) {
            EXPECT_TRUE(registros.Log.empty());
        } else {
            ASSERT_EQ(registros.Log.size(), 1u);
            EXPECT_EQ(registros.Log[0], std::make_pair(c.gravaLog, std::string("L")));
        }
    }
}

// Transport and parse failures raise instead of being recorded as integration errors.
TEST_F(AutenticaPortalTest, TransportAndParserFailuresRaiseWithoutIntegrationLog) {
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string erro;
        size_t arquivos;
    };
    // A 404 leaves only the request dump, with the error naming the status and the simulator URL;
    // parse failures dump both files. A StatusCode holding an element in its text is rejected.
    const Caso casos[] = {
        {"404", {.Http = 404, .Corpo = ""}, "Not Found (404) - '" + sim.Url() + "'", 1},
        {"malformed", {.Corpo = "<a><b></a>"}, "", 2},
        {"no document element", {.Corpo = "  "}, "", 2},
        {"mixed content",
         {.Corpo = "<r><AutenticarResult><StatusCode>0<b/></StatusCode>"
                   "</AutenticarResult></r>"},
         "",
         2},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        gateway.Tokens = kAntigos;
        registros = {};
        const std::string erro = Autentica(c.resposta);
        EXPECT_FALSE(erro.empty());
        if (!c.erro.empty()) {
            EXPECT_EQ(erro, c.erro);
        }
        EXPECT_EQ(registros.Arquivos.size(), c.arquivos);
        // No integration record is written and the held tokens stay.
        EXPECT_TRUE(registros.Integracao.empty());
        EXPECT_EQ(gateway.Tokens.jwt_pucomex, kAntigos.jwt_pucomex);
    }
}

}  // namespace
}  // namespace tav
