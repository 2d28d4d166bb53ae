#include <gtest/gtest.h>

#include "gateway/soap.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/gateway_sim.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

using teste::RespostaSimulada;
using teste::SimuladorGateway;

// The message of the Error the call raises, "" when it returns; Retorno is
// always left as the call left it.
std::string Chama(const std::string& url, std::string& retorno, const LimitesHttp& limites = {},
                  const std::string& envelope = "<a/>") {
    retorno = "anterior";
    return teste::ErroDe(
        [&] { ChamaWebService(url, "SendRest", envelope, true, retorno, limites); });
}

TEST(ChamaWebService, PostsUtf8WithTheSoapHeaders) {
    SimuladorGateway sim;
    std::string retorno;
    ASSERT_EQ(Chama(sim.Url(), retorno, {}, "<a>Autenticação €</a>"), "");
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].Caminho, "/WsTessaline.asmx");
    EXPECT_EQ(pedidos[0].Cabecalhos.at("soapaction"), "\"SendRest\"");
    EXPECT_EQ(pedidos[0].Cabecalhos.at("content-type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(pedidos[0].Corpo, Cp1252ToUtf8("<a>Autenticação €</a>"));
    EXPECT_NE(retorno.find("<StatusCode>201</StatusCode>"), std::string::npos);  // unescaped
}

// Nothing of one call serves the next: each opens its own connection.
TEST(ChamaWebService, EveryCallConnectsAnew) {
    SimuladorGateway sim;
    std::string retorno;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Chama(sim.Url(), retorno), "");
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_NE(pedidos[0].PortaCliente, pedidos[1].PortaCliente);
    EXPECT_NE(pedidos[1].PortaCliente, pedidos[2].PortaCliente);
    EXPECT_NE(pedidos[0].PortaCliente, pedidos[2].PortaCliente);
}

TEST(ChamaWebService, AnswersByStatusAndContentType) {
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string erro;     // "" when the call returns
        std::string retorno;  // what Retorno holds afterwards
    };
    SimuladorGateway sim;
    const std::string url = sim.Url();
    const std::string tipoInvalido = "Received content of invalid Content-Type setting: ";
    const Caso casos[] = {
        {"fault",
         {.Http = 500, .ContentType = "text/xml", .Corpo = "<f>Servidor &amp; fila</f>"},
         "",
         "<f>Servidor & fila</f>"},
        {"404",
         {.Http = 404, .ContentType = "text/html", .Corpo = "<h1>x</h1>"},
         "Not Found (404) - '" + url + "'",
         ""},
        {"302", {.Http = 302, .Corpo = ""}, "Found (302) - '" + url + "'", ""},
        {"html",
         {.ContentType = "text/html", .Corpo = "<html/>"},
         tipoInvalido + "text/html - SOAP expects \"text/xml\"",
         ""},
        {"plain",
         {.ContentType = "TEXT/Plain", .Corpo = "x"},
         tipoInvalido + "TEXT/Plain - SOAP expects \"text/xml\"",
         ""},
        {"html with a parameter",
         {.ContentType = "text/html; charset=utf-8", .Corpo = "<a/>"},
         "",
         "<a/>"},
        {"not utf-8", {.Corpo = "<a>\xE7\xE3o</a>"}, "", ""},
        {"utf-8 accents",
         {.Corpo = "<a>Autentica\xC3\xA7\xC3\xA3o</a>"},
         "",
         "<a>Autenticação</a>"},
    };
    for (const Caso& c : casos) sim.Roteiro({c.resposta});
    for (const Caso& c : casos) {
        std::string retorno;
        EXPECT_EQ(Chama(url, retorno), c.erro) << c.nome;
        EXPECT_EQ(retorno, c.retorno) << c.nome;
    }
}

TEST(ChamaWebService, RefusesOtherSchemesBeforeAnyNetworkWork) {
    std::string retorno;
    EXPECT_EQ(Chama("ftp://gw/ws", retorno),
              "Invalid url 'ftp://gw/ws' - only supports 'http' and 'https' schemes");
    EXPECT_EQ(retorno, "");
}

TEST(ChamaWebService, NetworkFailuresNameTheAddressAndOperation) {
    std::string fechado;
    {
        SimuladorGateway sim;
        fechado = sim.Url();
    }
    SimuladorGateway lento;
    lento.Roteiro({{.Atraso = std::chrono::milliseconds(4000)}});
    SimuladorGateway https(true);

    const LimitesHttp curtos{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)};
    for (const std::string& url : {fechado, lento.Url(), https.Url()}) {
        std::string retorno;
        const std::string erro = Chama(url, retorno, curtos);
        const std::string sufixo = " - URL:" + url + " - SOAPAction:SendRest";
        ASSERT_GT(erro.size(), sufixo.size()) << url << " " << retorno.substr(0, 80);
        EXPECT_EQ(erro.substr(erro.size() - sufixo.size()), sufixo) << erro;
        EXPECT_EQ(retorno, "") << url;
    }
    EXPECT_TRUE(https.Pedidos().empty());  // no request passed the refused handshake
}

TEST(ChamaWebService, CarriesATenMegabyteAnswer) {
    SimuladorGateway sim;
    const std::string grande(10 * 1024 * 1024, 'x');
    sim.Roteiro({{.Corpo = "<a>" + grande + "</a>"}});
    std::string retorno;
    ASSERT_EQ(Chama(sim.Url(), retorno), "");
    EXPECT_EQ(retorno.size(), grande.size() + 7);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(LeRoteiro, ReadsBlocksOfFieldsWithEscapes) {
    const auto roteiro = teste::LeRoteiro(
        "# a refusal\n"
        "StatusCode: 400\r\n"
        "Erros: S\n"
        "Detalhes: Placa inv\\xe1lida\\n\\\\\n"
        "\n"
        "\n"
        "Http: 404\n"
        "Corpo: \\xff\n"
        "Atraso: 2500\n"
        "SemTokens: N\n");
    ASSERT_EQ(roteiro.size(), 2u);
    EXPECT_EQ(roteiro[0].StatusCode, "400");
    EXPECT_TRUE(roteiro[0].Erros);
    EXPECT_EQ(roteiro[0].Detalhes, "Placa inválida\n\\");
    EXPECT_FALSE(roteiro[0].Atributo);
    EXPECT_EQ(roteiro[1].Http, 404);
    EXPECT_EQ(roteiro[1].Corpo, "\xFF");
    EXPECT_EQ(roteiro[1].Atraso, std::chrono::milliseconds(2500));
    for (const char* ruim : {"Status: 1", "Erros: sim", "Http: 4o4", "sem dois pontos", "X: \\q"})
        EXPECT_THROW(teste::LeRoteiro(ruim), std::invalid_argument) << ruim;
}

}  // namespace
}  // namespace tav
