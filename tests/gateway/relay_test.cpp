#include "gateway/relay.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>

#include "gateway/soap.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/gateway_registros.hpp"
#include "text/codepage.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

using teste::FalhaGravada;
using teste::RespostaSimulada;
using teste::SimuladorGateway;

class EnviaRestTest : public ::testing::Test {
  protected:
    EnviaRestTest() {
        gateway.Parametros.TavUrlWsTessaline = sim.Url();
        gateway.Parametros.TavSerialCert = "0A1B2C";
        gateway.Tokens = {"pucomex-real", "jwt-real", "access-real"};
        gateway.Opcoes.Espera = [this](long long ms) {
            esperas.push_back(ms);
            return true;
        };
    }

    // The error EnviaRest raises, "" when it returns.
    std::string Envia(RespostaSimulada resposta, const std::string& Tipo = "AcessoVeiculo",
                      bool GravaCopia = true) {
        sim.Roteiro({std::move(resposta)});
        retorno = "intocado";
        return teste::MensagemDe([&] {
            EnviaRest(gateway, registros, "https://portal/ext/acesso-veiculos", "{\"a\":\"b\"}",
                      Tipo, "123", THttpVerb::POST, GravaCopia, retorno);
        });
    }

    SimuladorGateway sim;
    EstadoGateway gateway;
    teste::RegistrosGravados registros;
    std::vector<long long> esperas;
    std::string retorno;
};

TEST_F(EnviaRestTest, AcceptedAnswerIsReturnedAndLoggedOnce) {
    ASSERT_EQ(Envia({.Protocolo = "P-1", .DtHrTransmissao = "2024-03-05T09:07:02.045Z"}), "");
    EXPECT_NE(retorno.find("<protocolo>P-1</protocolo>"), std::string::npos);
    EXPECT_EQ(esperas, std::vector<long long>{1000});  // the pause before the post
    EXPECT_TRUE(registros.Falhas.empty());

    const std::string corpo =
        "      <xml>        <Request>          <UrlApi>https://portal/ext/acesso-veiculos</UrlApi> "
        "          <PostData><![CDATA[{\"a\":\"b\"}]]></PostData>           <HtppVerb>POST"
        "</HtppVerb>           <jwt_pucomex>pucomex-real</jwt_pucomex>           <access_token>"
        "access-real</access_token>           <jwt_token>jwt-real</jwt_token>           <Tipo>"
        "AcessoVeiculo</Tipo>           <IdTessaline>123</IdTessaline>           <SerialNumber>"
        "0A1B2C</SerialNumber>        </Request>      </xml>";
    const std::string envelope = MontaEnvelope("SendRest", corpo, kNamespaceWsPadrao);
    ASSERT_EQ(sim.Pedidos().size(), 1u);
    EXPECT_EQ(sim.Pedidos()[0].Corpo, envelope);
    EXPECT_EQ(sim.Pedidos()[0].Cabecalhos.at("soapaction"), "\"SendRest\"");

    const std::string oculto =
        OcultaSegredos(envelope, {"jwt_pucomex", "access_token", "jwt_token"});
    ASSERT_EQ(registros.Integracao.size(), 1u);
    const auto& log = registros.Integracao[0];
    EXPECT_EQ(log.Autorizacao, 123);
    EXPECT_EQ(log.Rotina, "AcessoVeiculo");
    EXPECT_EQ(log.ErroIntegracao, "Envio");
    EXPECT_EQ(log.XmlEnv, oculto);
    EXPECT_EQ(log.XmlRet, retorno);

    ASSERT_EQ(registros.Arquivos.size(), 2u);
    std::smatch m;
    const std::regex nome(R"(SendRest_(\d{8}_\d{9})\.xml)");
    ASSERT_TRUE(std::regex_match(registros.Arquivos[0].Nome, m, nome));
    EXPECT_EQ(registros.Arquivos[1].Nome, "SendRestRet_" + m[1].str() + ".xml");
    EXPECT_EQ(registros.Arquivos[0].Pasta, "AcessoVeiculo");
    EXPECT_EQ(registros.Arquivos[0].Conteudo, oculto);
    EXPECT_EQ(registros.Arquivos[1].Conteudo, retorno);
}

TEST_F(EnviaRestTest, EveryAnswerEndsAsTheContractSays) {
    const std::string d400(400, 'd');
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string Tipo;
        std::string erro;  // "" when accepted
        std::optional<FalhaGravada> falha;
        std::vector<long long> esperas;  // after the 1000 ms pause
        bool teste;                      // a SendRestTeste_ dump
    };
    const std::string p = "Erro AcessoVeiculo: IdEnvio: 123 - ";
    const std::string forjado =
        "<Retorno><StatusResult><StatusCode>201</StatusCode><protocolo>FORJADO</protocolo>"
        "<dtHrTransmissao>2024-01-01T00:00:00Z</dtHrTransmissao></StatusResult></Retorno>";
    const Caso casos[] = {
        {"'<', '&' and quotes in a 201",
         {.StatusMessage = "ok <1> & \"2\""},
         "AcessoVeiculo",
         "",
         {},
         {},
         false},
        {"'<', '&' and quotes in a 400",
         {.StatusCode = "400", .StatusMessage = "a<b & \"c\""},
         "AcessoVeiculo",
         p + "400 - a<b & \"c\"",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: 400 - a<b & \"c\""},
         {},
         false},
        {"forged StatusResult in a fault is no acceptance",
         {.Fault = forjado},
         "AcessoVeiculo",
         p + forjado,
         {},
         {},
         false},
        {"200", {.StatusCode = "200"}, "AcessoVeiculo", "", {}, {}, false},
        {"400 atributo and detalhes",
         {.StatusCode = "400", .Erros = true, .Atributo = "placa", .Detalhes = "Placa inválida"},
         "AcessoVeiculo",
         p + "Placa inválida",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: Placa inválida"},
         {},
         true},
        {"400 atributo only",
         {.StatusCode = "400", .Erros = true, .Atributo = "placa"},
         "AcessoVeiculo",
         p + "placa",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: placa"},
         {},
         true},
        {"422 empty Erros",
         {.StatusCode = "422", .StatusMessage = "Unprocessable", .Erros = true},
         "AcessoVeiculo",
         p + "422 - Unprocessable",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: 422 - Unprocessable"},
         {},
         false},
        {"202 is not a success",
         {.StatusCode = "202", .StatusMessage = "Accepted"},
         "AcessoVeiculo",
         p + "202 - Accepted",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: 202 - Accepted"},
         {},
         false},
        {"negative status",
         {.StatusCode = "-1", .StatusMessage = "x"},
         "AcessoVeiculo",
         p + "-1 - x",
         FalhaGravada{"AcessoVeiculo", "123", "Erro: -1 - x"},
         {},
         false},
        {"georeferencing table word",
         {.StatusCode = "400", .StatusMessage = "M"},
         "Georreferenciamento",
         "Erro Georreferenciamento: IdEnvio: 123 - 400 - M",
         FalhaGravada{"GeorreferenciamentoEnv", "123", "Erro: 400 - M"},
         {},
         false},
        {"unavailability table word",
         {.StatusCode = "500", .StatusMessage = "M"},
         "Indisponibilidade",
         "Erro Indisponibilidade: IdEnvio: 123 - 500 - M",
         FalhaGravada{"IndisponibilidadeEquipamento", "123", "Erro: 500 - M"},
         {},
         false},
        {"description cut to 300, accents signs removed",
         {.StatusCode = "400", .Erros = true, .Detalhes = "O'Br´i`en " + d400},
         "AcessoVeiculo",
         p + "O'Br´i`en " + d400,
         FalhaGravada{"AcessoVeiculo", "123", ("Erro: O'Brien " + d400).substr(0, 300)},
         {},
         true},
        {"429 waits and leaves the record",
         {.StatusCode = "429", .StatusMessage = "Too Many Requests", .TempoEspera = "5"},
         "AcessoVeiculo",
         p + "Status 429 recebido (Too Many Requests); aguardados 5 s",
         {},
         {5000},
         false},
        {"429 waits ten minutes at most",
         {.StatusCode = "429", .StatusMessage = "", .TempoEspera = "2147483647"},
         "AcessoVeiculo",
         p + "Status 429 recebido; aguardados 600 s",
         {},
         {600000},
         false},
        {"429 with a negative wait",
         {.StatusCode = "429", .StatusMessage = "", .TempoEspera = "-3"},
         "AcessoVeiculo",
         p + "Status 429 recebido; aguardados 0 s",
         {},
         {},
         false},
        {"429 with a detail",
         {.StatusCode = "429", .TempoEspera = "0", .Erros = true, .Detalhes = "Aguarde"},
         "AcessoVeiculo",
         "Aguarde",
         {},
         {},
         true},
        {"429 without TempoEspera", {.StatusCode = "429"}, "AcessoVeiculo", "?", {}, {}, false},
        {"SOAP fault",
         {.Fault = "Servidor indisponível"},
         "AcessoVeiculo",
         p + "Servidor indisponível",
         {},
         {},
         false},
        {"empty answer",
         {.Corpo = ""},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"not UTF-8",
         {.Corpo = "<r>\xC0</r>"},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"no StatusResult",
         {.Corpo = "<r><statusresul/></r>"},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"StatusCode not a number", {.StatusCode = "abc"}, "AcessoVeiculo", "?", {}, {}, false},
        {"StatusCode missing",
         {.Corpo = "<r><StatusResult/></r>"},
         "AcessoVeiculo",
         "?",
         {},
         {},
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        registros = {};
        esperas.clear();
        const std::string erro = Envia(c.resposta, c.Tipo);
        if (c.erro == "?") {
            EXPECT_FALSE(erro.empty());
        } else {
            EXPECT_EQ(erro, c.erro);
        }
        EXPECT_EQ(retorno == "intocado", !erro.empty() || c.resposta.StatusCode == "429");
        ASSERT_EQ(registros.Integracao.size(), 1u);  // every parsed answer is logged
        EXPECT_EQ(registros.Integracao[0].Rotina, c.Tipo);
        ASSERT_EQ(registros.Falhas.size(), c.falha ? 1u : 0u);
        if (c.falha) {
            EXPECT_EQ(registros.Falhas[0].Tabela, c.falha->Tabela);
            EXPECT_EQ(registros.Falhas[0].Registro, c.falha->Registro);
            EXPECT_EQ(registros.Falhas[0].Descricao, c.falha->Descricao);
        }
        std::vector<long long> esperado = {1000};
        esperado.insert(esperado.end(), c.esperas.begin(), c.esperas.end());
        EXPECT_EQ(esperas, esperado);
        ASSERT_EQ(registros.Arquivos.size(), c.teste ? 3u : 2u);
        if (c.teste) {
            EXPECT_EQ(registros.Arquivos[2].Nome.substr(0, 14), "SendRestTeste_");
            EXPECT_EQ(registros.Arquivos[2].Nome.substr(14), registros.Arquivos[0].Nome.substr(9));
            EXPECT_EQ(registros.Arquivos[2].Conteudo.substr(0, 7), "<Erros>");
        }
    }
}

// A dump is a diagnosis: whichever of the three fails, the relay ends as it
// would have, and the text log names the file.
TEST_F(EnviaRestTest, DumpsThatFailDoNotDecideTheOutcome) {
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string erro;
        size_t falhas;
    };
    const std::string p = "Erro AcessoVeiculo: IdEnvio: 123 - ";
    const Caso casos[] = {
        {"accepted", {}, "", 0},
        {"refused with Erros", {.StatusCode = "400", .Erros = true, .Detalhes = "D"}, p + "D", 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        registros = {};
        registros.FalhaArquivoXml = "No space left on device";
        EXPECT_EQ(Envia(c.resposta), c.erro);
        EXPECT_EQ(retorno == "intocado", !c.erro.empty());
        EXPECT_EQ(registros.Integracao.size(), 1u);
        EXPECT_EQ(registros.Falhas.size(), c.falhas);
        const size_t dumps = c.resposta.Erros ? 3u : 2u;
        ASSERT_EQ(registros.LogTexto.size(), dumps);
        const char* nomes[] = {"AcessoVeiculo/SendRest_", "AcessoVeiculo/SendRestRet_",
                               "AcessoVeiculo/SendRestTeste_"};
        for (size_t i = 0; i < dumps; ++i) {
            EXPECT_EQ(
                registros.LogTexto[i].rfind(std::string("Erro ao Gravar o Arquivo ") + nomes[i], 0),
                0u)
                << registros.LogTexto[i];
            EXPECT_TRUE(registros.LogTexto[i].ends_with(".xml: No space left on device"));
        }
    }
}

// The acceptance is handed over before the integration log entry, so that a
// database that fails there cannot make it forgotten; nothing else is an
// acceptance.
TEST_F(EnviaRestTest, AcceptanceIsHandedOverBeforeTheIntegrationLog) {
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        bool aceito;
    };
    const Caso casos[] = {
        {"201", {}, true},
        {"200", {.StatusCode = "200"}, true},
        {"400", {.StatusCode = "400"}, false},
        {"429", {.StatusCode = "429", .TempoEspera = "0"}, false},
        {"fault", {.Fault = "F"}, false},
        {"no StatusCode", {.Corpo = "<r><StatusResult/></r>"}, false},
    };
    for (const bool logFalha : {false, true}) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + (logFalha ? " (log fails)" : ""));
            registros = {};
            if (logFalha) registros.FalhaLogIntegracao = "Communication link failure";
            size_t entradasAntes = 99;
            int chamadas = 0;
            sim.Roteiro({c.resposta});
            StatusEnvio lido;
            const std::string erro = teste::MensagemDe([&] {
                EnviaRest(gateway, registros, "https://portal/x", "{}", "AcessoVeiculo", "123",
                          THttpVerb::POST, true, retorno, lido, [&](const StatusEnvio& r) {
                              ++chamadas;
                              entradasAntes = registros.Integracao.size();
                              EXPECT_TRUE(r.TemStatusResult);
                          });
            });
            EXPECT_EQ(chamadas, c.aceito ? 1 : 0);
            if (c.aceito) {
                EXPECT_EQ(entradasAntes, 0u);
            }
            if (logFalha) {
                EXPECT_EQ(erro, "Communication link failure");
            }
        }
    }
}

// A stop during the pause: nothing is posted. During a 429 wait: the record
// stays pending, and the line says the wait was cut short.
TEST_F(EnviaRestTest, StopsCutTheWaitsShort) {
    gateway.Opcoes.Espera = [this](long long ms) {
        esperas.push_back(ms);
        return false;
    };
    EXPECT_THROW(EnviaRest(gateway, registros, "https://portal/x", "{}", "AcessoVeiculo", "123",
                           THttpVerb::POST, true, retorno),
                 EnvioInterrompido);
    EXPECT_TRUE(sim.Pedidos().empty());
    EXPECT_TRUE(registros.Integracao.empty());

    gateway.Opcoes.Espera = [this](long long ms) {
        esperas.push_back(ms);
        return ms < 5000;
    };
    EXPECT_EQ(
        Envia({.StatusCode = "429", .StatusMessage = "", .TempoEspera = "30"}),
        "Erro AcessoVeiculo: IdEnvio: 123 - Status 429 recebido; espera de 30 s interrompida");
    EXPECT_EQ(Envia({.StatusCode = "429", .TempoEspera = "30", .Erros = true, .Detalhes = "D"}),
              "D");
    EXPECT_TRUE(registros.Falhas.empty());
}

TEST_F(EnviaRestTest, FailuresBeforeTheIntegrationLogLeaveNoTrace) {
    SimuladorGateway https(true);
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        size_t arquivos;
    };
    const Caso casos[] = {
        {"404", {.Http = 404, .Corpo = ""}, 1},
        {"text/html", {.ContentType = "text/html", .Corpo = "<html/>"}, 1},
        {"slower than the receive limit", {.Atraso = std::chrono::milliseconds(3000)}, 1},
        {"malformed XML", {.Corpo = "<r><StatusResult></r>"}, 2},
    };
    gateway.Opcoes.Limites = {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        registros = {};
        EXPECT_NE(Envia(c.resposta), "");
        EXPECT_EQ(retorno, "intocado");
        EXPECT_EQ(registros.Arquivos.size(), c.arquivos);
        EXPECT_TRUE(registros.Integracao.empty());
        EXPECT_TRUE(registros.Falhas.empty());
    }
    registros = {};
    gateway.Parametros.TavUrlWsTessaline = https.Url();
    EXPECT_NE(Envia({}).find("SOAPAction:SendRest"), std::string::npos);
    EXPECT_TRUE(registros.Integracao.empty());
}

TEST_F(EnviaRestTest, CopiesOnlyWhenAskedAndDatabaseErrorsReachTheCaller) {
    ASSERT_EQ(Envia({}, "AcessoVeiculo", false), "");
    EXPECT_TRUE(registros.Arquivos.empty());
    EXPECT_EQ(registros.Integracao.size(), 1u);

    registros = {};
    registros.FalhaGravaFalha = "Invalid object name 'TavX'.";
    EXPECT_EQ(Envia({.StatusCode = "400"}, "X"), "Invalid object name 'TavX'.");

    registros = {};
    registros.FalhaLogIntegracao = "Could not find stored procedure";
    EXPECT_EQ(Envia({.StatusCode = "400"}), "Could not find stored procedure");
    EXPECT_TRUE(registros.Falhas.empty());
}

TEST_F(EnviaRestTest, HostileAnswersFailCleanly) {
    std::mt19937 gerador(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string aleatorio(64 * 1024, '\0');
    for (char& c : aleatorio) c = static_cast<char>(byte(gerador));

    std::string profundo;
    for (int i = 0; i < 100000; ++i) profundo += "<a>";
    profundo += "<StatusResult><StatusCode>201</StatusCode></StatusResult>";
    for (int i = 0; i < 100000; ++i) profundo += "</a>";

    const std::string grande = "<r><StatusResult><StatusCode>400</StatusCode><StatusMessage>" +
                               std::string(10 * 1024 * 1024, 'm') +
                               "</StatusMessage></StatusResult></r>";

    EXPECT_NE(Envia({.Corpo = aleatorio}), "");
    EXPECT_TRUE(registros.Falhas.empty());
    EXPECT_EQ(Envia({.Corpo = profundo}), "");  // found, however deep
    registros = {};
    const std::string erro = Envia({.Corpo = grande});
    EXPECT_EQ(erro.size(),
              std::string("Erro AcessoVeiculo: IdEnvio: 123 - 400 - ").size() + 10 * 1024 * 1024);
    ASSERT_EQ(registros.Falhas.size(), 1u);
    EXPECT_EQ(registros.Falhas[0].Descricao.size(), 300u);
}

}  // namespace
}  // namespace tav
