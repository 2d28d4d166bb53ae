/*
 * Exercises EnviaRest, which posts a SendRest SOAP request to a simulated gateway and turns the
 * answer into a Veredito: a Desfecho of Aceito, Recusado or Pendente, plus an optional Troca with
 * the masked request and the decoded answer. The fixture points the gateway at the simulator, sets
 * its tokens and serial, and swaps the wait hook for one that only records each pause it is asked
 * for. Envia scripts one answer, runs the relay and reduces the verdict to the record's error
 * line. The tests then compare that verdict with what the simulator received and with what
 * registros collected (XML dumps, text log lines, integration entries). Fixture state carries over
 * between calls, so loops reset what each case checks.
 */
#include "gateway/relay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <variant>

#include "gateway/soap.hpp"
#include "routines/frame.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/gateway_registros.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

// The refusal mark a verdict asks for.
struct FalhaGravada {
    // Copied from a Recusado so that cases can compare the refused table and its description as
    // one value.
    std::string Tabela, Descricao;
};
using teste::RespostaSimulada;
using teste::SimuladorGateway;

// The table word the routine of that word gives its requests.
std::string TabelaDe(std::string_view Tipo) {
    // Linear scan of the routine table. For example, the cases expect Georreferenciamento to give
    // GeorreferenciamentoEnv and Indisponibilidade to give IndisponibilidadeEquipamento, as the
    // refused Tabela shows.
    for (const rotinas::Rotina* rotina : rotinas::kRotinas) {
        if (rotina->Tipo == Tipo) return std::string(rotina->Tabela);
    }
    // An empty table word when no routine has that type.
    return {};
}

// Each test gets a fresh simulator and gateway state, but calls inside one test share registros,
// esperas and the last verdict.
class EnviaRestTest : public ::testing::Test {
  protected:
    // The URL must come from the simulator so that every post reaches it. The tokens land in the
    // request as jwt_pucomex, jwt_token and access_token, in that order. The wait hook returns
    // true, meaning the wait ran to its end, but it does not sleep, so 429 cases finish at once.
    EnviaRestTest() {
        gateway.Parametros.TavUrlWsTessaline = sim.Url();
        gateway.Parametros.TavSerialCert = "0A1B2C";
        gateway.Tokens = {"pucomex-real", "jwt-real", "access-real"};
        gateway.Opcoes.Espera = [this](long long ms) {
            esperas.push_back(ms);
            return true;
        };
    }

    // The record's error line of the verdict, "" for an acceptance; the
    // verdict is kept, and the answer of the integration log's entry.
    std::string Envia(RespostaSimulada resposta, const std::string& Tipo = "AcessoVeiculo") {
        // The simulator answers the next post with this one scripted answer.
        sim.Roteiro({std::move(resposta)});
        // The request is the portal URL, the JSON body, the routine type, the IdTessaline "123"
        // and that type's table word, which the refusal carries back as Tabela.
        veredito = EnviaRest(
            gateway, registros,
            {"https://portal/ext/acesso-veiculos", "{\"a\":\"b\"}", Tipo, "123", TabelaDe(Tipo)});
        // "intocado" marks a verdict without a Troca, so tests can tell "no answer kept" from an
        // empty answer.
        retorno = veredito.Troca ? Utf16ToCp1252(veredito.Troca->XmlRet) : "intocado";
        // Pendente and Recusado each give their line; only Aceito falls through to "".
        if (const auto* p = std::get_if<Pendente>(&veredito.Desfecho)) return p->Motivo;
        if (const auto* r = std::get_if<Recusado>(&veredito.Desfecho)) return r->Erro;
        return "";
    }
    bool Aceitou() const { return std::holds_alternative<Aceito>(veredito.Desfecho); }
    // Empty for both acceptance and pending, so it tells a refusal apart from a record left
    // pending.
    std::optional<FalhaGravada> Recusa() const {
        const auto* r = std::get_if<Recusado>(&veredito.Desfecho);
        if (!r) return std::nullopt;
        return FalhaGravada{r->Tabela, r->Descricao};
    }

    SimuladorGateway sim;
    EstadoGateway gateway;
    teste::RegistrosGravados registros;
    // Every value passed to the wait hook, in call order; the 1000 ms pause before the post comes
    // first.
    std::vector<long long> esperas;
    std::string retorno;
    // Overwritten by each Envia call.
    Veredito veredito;
};

TEST_F(EnviaRestTest, AcceptedAnswerIsReturnedAndLoggedOnce) {
    // The default simulated answer is a 201 Created; only the protocol and transmission time are
    // set here.
    ASSERT_EQ(Envia({.Protocolo = "P-1", .DtHrTransmissao = "2024-03-05T09:07:02.045Z"}), "");
    EXPECT_NE(retorno.find("<protocolo>P-1</protocolo>"), std::string::npos);
    EXPECT_EQ(esperas, std::vector<long long>{1000});  // the pause before the post
    ASSERT_TRUE(Aceitou());
    const Aceito& aceito = std::get<Aceito>(veredito.Desfecho);
    EXPECT_EQ(aceito.StatusCode, "201");
    EXPECT_EQ(aceito.StatusMessage, "Created");
    EXPECT_EQ(aceito.protocolo, "P-1");
    EXPECT_EQ(aceito.dtHrTransmissao, "2024-03-05T09:07:02.045Z");

    // The expected request body byte for byte, including the runs of blanks between elements and
    // the element names as the gateway takes them.
    const std::string corpo =
        "      <xml>        <Request>          <UrlApi>https://portal/ext/acesso-veiculos</UrlApi> "
        "          <PostData><![CDATA[{\"a\":\"b\"}]]></PostData>           <HtppVerb>POST"
        "</HtppVerb>           <jwt_pucomex>pucomex-real</jwt_pucomex>           <access_token>"
        "access-real</access_token>           <jwt_token>jwt-real</jwt_token>           <Tipo>"
        "AcessoVeiculo</Tipo>           <IdTessaline>123</IdTessaline>           <SerialNumber>"
        "0A1B2C</SerialNumber>        </Request>      </xml>";
    // The body is wrapped in the envelope under the default namespace, and the simulator must
    // receive exactly that text.
    const std::string envelope = MontaEnvelope("SendRest", corpo, kNamespaceWsPadrao);
    ASSERT_EQ(sim.Pedidos().size(), 1u);
    EXPECT_EQ(sim.Pedidos()[0].Corpo, envelope);
    // The simulator's header map is looked up in lower case, and the SOAPAction value keeps its
    // quotes.
    EXPECT_EQ(sim.Pedidos()[0].Cabecalhos.at("soapaction"), "\"SendRest\"");

    // The three token elements are masked in every copy kept, so neither the Troca nor the dumps
    // hold a live token.
    const std::string oculto =
        OcultaSegredos(envelope, {"jwt_pucomex", "access_token", "jwt_token"});
    // The integration log's entry is the caller's to write, from the verdict.
    EXPECT_TRUE(registros.Integracao.empty());
    ASSERT_TRUE(veredito.Troca);
    EXPECT_EQ(veredito.Troca->XmlEnv, oculto);

    // Two dumps, request then answer. Their names share one stamp of 8 digits, an underscore and 9
    // digits, so the pair can be matched on disk.
    ASSERT_EQ(registros.Arquivos.size(), 2u);
    std::smatch m;
    const std::regex nome(R"(SendRest_(\d{8}_\d{9})\.xml)");
    ASSERT_TRUE(std::regex_match(registros.Arquivos[0].Nome, m, nome));
    EXPECT_EQ(registros.Arquivos[1].Nome, "SendRestRet_" + m[1].str() + ".xml");
    // The dump folder is the routine type.
    EXPECT_EQ(registros.Arquivos[0].Pasta, "AcessoVeiculo");
    EXPECT_EQ(registros.Arquivos[0].Conteudo, oculto);
    // The answer dump holds the same Cp1252 text as the Troca's decoded answer.
    EXPECT_EQ(registros.Arquivos[1].Conteudo, retorno);
}

TEST_F(EnviaRestTest, EveryAnswerEndsAsTheContractSays) {
    // 400 characters, enough to push a description past the 300-character cut.
    const std::string d400(400, 'd');
    // erro "?" means only that some line is expected; teste means a third dump of the answer's
    // Erros.
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string Tipo;
        std::string erro;  // "" when accepted
        std::optional<FalhaGravada> falha;
        std::vector<long long> esperas;  // after the 1000 ms pause
        bool teste;                      // a SendRestTeste_ dump
    };
    // The prefix of every line that is not a bare detail: type, then IdEnvio, then the reason.
    const std::string p = "Erro AcessoVeiculo: IdEnvio: 123 - ";
    // A fault whose text looks like a 201 acceptance. The relay must treat it as fault text only
    // and leave the record pending.
    const std::string forjado =
        "<Retorno><StatusResult><StatusCode>201</StatusCode><protocolo>FORJADO</protocolo>"
        "<dtHrTransmissao>2024-01-01T00:00:00Z</dtHrTransmissao></StatusResult></Retorno>";
    // The outcomes these cases pin down. A status of 200 or 201 accepts. A status of 500 to 599, a
    // 429, a fault, or a status that is not a plain decimal leaves the record pending. Any other
    // number refuses, including 202, negatives and 600. Erros replaces "code - message" with
    // Detalhes, or with Atributo when there is no detail. The refused description starts with
    // "Erro: ", loses ´ and `, and is cut to 300 characters.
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
         FalhaGravada{"AcessoVeiculo", "Erro: 400 - a<b & \"c\""},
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
         {.StatusCode = "400",
          .Erros = true,
          .Atributo = "placa",
          .Detalhes = U"Placa inválida"_cp},
         "AcessoVeiculo",
         p + U"Placa inválida"_cp,
         FalhaGravada{"AcessoVeiculo", U"Erro: Placa inválida"_cp},
         {},
         true},
        {"400 atributo only",
         {.StatusCode = "400", .Erros = true, .Atributo = "placa"},
         "AcessoVeiculo",
         p + "placa",
         FalhaGravada{"AcessoVeiculo", "Erro: placa"},
         {},
         true},
        {"422 empty Erros",
         {.StatusCode = "422", .StatusMessage = "Unprocessable", .Erros = true},
         "AcessoVeiculo",
         p + "422 - Unprocessable",
         FalhaGravada{"AcessoVeiculo", "Erro: 422 - Unprocessable"},
         {},
         false},
        {"202 is not a success",
         {.StatusCode = "202", .StatusMessage = "Accepted"},
         "AcessoVeiculo",
         p + "202 - Accepted",
         FalhaGravada{"AcessoVeiculo", "Erro: 202 - Accepted"},
         {},
         false},
        {"negative status",
         {.StatusCode = "-1", .StatusMessage = "x"},
         "AcessoVeiculo",
         p + "-1 - x",
         FalhaGravada{"AcessoVeiculo", "Erro: -1 - x"},
         {},
         false},
        {"georeferencing table word",
         {.StatusCode = "400", .StatusMessage = "M"},
         "Georreferenciamento",
         "Erro Georreferenciamento: IdEnvio: 123 - 400 - M",
         FalhaGravada{"GeorreferenciamentoEnv", "Erro: 400 - M"},
         {},
         false},
        {"unavailability table word",
         {.StatusCode = "400", .StatusMessage = "M"},
         "Indisponibilidade",
         "Erro Indisponibilidade: IdEnvio: 123 - 400 - M",
         FalhaGravada{"IndisponibilidadeEquipamento", "Erro: 400 - M"},
         {},
         false},
        {"a portal failing on its side (500) leaves the record pending",
         {.StatusCode = "500", .StatusMessage = "M"},
         "Indisponibilidade",
         "Erro Indisponibilidade: IdEnvio: 123 - 500 - M",
         {},
         {},
         false},
        {"503 with a detail leaves the record pending",
         {.StatusCode = "503", .Erros = true, .Detalhes = "Fora do ar"},
         "AcessoVeiculo",
         p + "Fora do ar",
         {},
         {},
         true},
        {"599 leaves the record pending",
         {.StatusCode = "599", .StatusMessage = "M"},
         "AcessoVeiculo",
         p + "599 - M",
         {},
         {},
         false},
        {"600 is a refusal",
         {.StatusCode = "600", .StatusMessage = "M"},
         "AcessoVeiculo",
         p + "600 - M",
         FalhaGravada{"AcessoVeiculo", "Erro: 600 - M"},
         {},
         false},
        {"a status in hexadecimal is no status",
         {.StatusCode = "$C9"},
         "AcessoVeiculo",
         p + "'$C9' is not a valid integer value",
         {},
         {},
         false},
        {"a negative hexadecimal status is no status",
         {.StatusCode = "-$FFFFFF37"},
         "AcessoVeiculo",
         p + "'-$FFFFFF37' is not a valid integer value",
         {},
         {},
         false},
        {"0x status is no status", {.StatusCode = "0xC9"}, "AcessoVeiculo", "?", {}, {}, false},
        {"StatusResult in the SOAP header, an empty result",
         {.Corpo = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<soap:Header><StatusResult><StatusCode>201</StatusCode><protocolo>H"
                   "</protocolo></StatusResult></soap:Header><soap:Body><SendRestResponse>"
                   "<SendRestResult/></SendRestResponse></soap:Body></soap:Envelope>"},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"StatusResult beside the result",
         {.Corpo = "<r><SendRestResult>&lt;Retorno/&gt;</SendRestResult><StatusResult>"
                   "<StatusCode>201</StatusCode></StatusResult></r>"},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"description cut to 300, accents signs removed",
         {.StatusCode = "400", .Erros = true, .Detalhes = U"O'Br´i`en "_cp + d400},
         "AcessoVeiculo",
         p + U"O'Br´i`en "_cp + d400,
         FalhaGravada{"AcessoVeiculo", ("Erro: O'Brien " + d400).substr(0, 300)},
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
        {"429 without TempoEspera",
         {.StatusCode = "429", .StatusMessage = ""},
         "AcessoVeiculo",
         p + U"Status 429 recebido com TempoEspera inutilizável: StatusResult sem TempoEspera; "
             U"aguardados 600 s"_cp,
         {},
         {600000},
         false},
        {"429 with a wait no integer holds",
         {.StatusCode = "429", .StatusMessage = "", .TempoEspera = "1e308"},
         "AcessoVeiculo",
         p + U"Status 429 recebido com TempoEspera inutilizável: '1e308' is not a valid integer "
             U"value; aguardados 600 s"_cp,
         {},
         {600000},
         false},
        {"SOAP fault",
         {.Fault = U"Servidor indisponível"_cp},
         "AcessoVeiculo",
         p + U"Servidor indisponível"_cp,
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
         {.Corpo = "<r><SendRestResult><statusresul/></SendRestResult></r>"},
         "AcessoVeiculo",
         p + "Retorno sem StatusResult",
         {},
         {},
         false},
        {"StatusCode not a number", {.StatusCode = "abc"}, "AcessoVeiculo", "?", {}, {}, false},
        {"StatusCode missing",
         {.Corpo = "<r><SendRestResult><StatusResult/></SendRestResult></r>"},
         "AcessoVeiculo",
         p + "StatusResult sem StatusCode",
         {},
         {},
         false},
    };
    // registros and esperas are reset before each case because the fixture keeps them between
    // calls.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        registros = {};
        esperas.clear();
        const std::string erro = Envia(c.resposta, c.Tipo);
        // For "?" cases the parser's own wording is not pinned, only that the record is not
        // accepted.
        if (c.erro == "?") {
            EXPECT_FALSE(erro.empty());
        } else {
            EXPECT_EQ(erro, c.erro);
        }
        // An empty line and acceptance must go together; no case accepts with a line or fails
        // without one.
        EXPECT_EQ(Aceitou(), c.erro.empty());
        // Every case here reaches a parsed answer, so a Troca exists even for faults and pending
        // records.
        EXPECT_TRUE(veredito.Troca);  // every parsed answer is for the log
        EXPECT_TRUE(registros.Integracao.empty());
        const std::optional<FalhaGravada> recusa = Recusa();
        ASSERT_EQ(recusa.has_value(), c.falha.has_value());
        if (c.falha) {
            EXPECT_EQ(recusa->Tabela, c.falha->Tabela);
            EXPECT_EQ(recusa->Descricao, c.falha->Descricao);
        }
        // The 1000 ms pause always comes first. A 429 adds its wait in ms, clamped to 0..600 s:
        // 2147483647 gives 600000, and -3 gives 0, which is never requested.
        std::vector<long long> esperado = {1000};
        esperado.insert(esperado.end(), c.esperas.begin(), c.esperas.end());
        EXPECT_EQ(esperas, esperado);
        // The Erros dump is the third file, written after the request and answer dumps.
        ASSERT_EQ(registros.Arquivos.size(), c.teste ? 3u : 2u);
        if (c.teste) {
            EXPECT_EQ(registros.Arquivos[2].Nome.substr(0, 14), "SendRestTeste_");
            // "SendRest_" is 9 characters and "SendRestTeste_" is 14, so this compares the stamp
            // and extension of the two names.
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
        // Every XML dump write fails with this reason, which lets the test check that the verdict
        // ignores dump failures.
        registros.FalhaArquivoXml = "No space left on device";
        EXPECT_EQ(Envia(c.resposta), c.erro);
        EXPECT_EQ(Aceitou(), c.erro.empty());
        EXPECT_TRUE(veredito.Troca);
        EXPECT_EQ(Recusa().has_value(), c.falhas == 1);
        // An Erros answer makes a third dump attempt, so a third log line.
        const size_t dumps = c.resposta.Erros ? 3u : 2u;
        ASSERT_EQ(registros.LogTexto.size(), dumps);
        const char* nomes[] = {"AcessoVeiculo/SendRest_", "AcessoVeiculo/SendRestRet_",
                               "AcessoVeiculo/SendRestTeste_"};
        // Each failed dump logs one line, in dump order, naming its folder and file; rfind at 0 is
        // a prefix test.
        for (size_t i = 0; i < dumps; ++i) {
            EXPECT_EQ(
                registros.LogTexto[i].rfind(std::string("Erro ao Gravar o Arquivo ") + nomes[i], 0),
                0u)
                << registros.LogTexto[i];
            EXPECT_TRUE(registros.LogTexto[i].ends_with(".xml: No space left on device"));
        }
    }
}

// Only 200 and 201 accept; an acceptance carries what the answer has, and
// lacks what it lacks, which takes nothing from the acceptance.
TEST_F(EnviaRestTest, AcceptanceIsOnlyAStatusOf200Or201AndWhateverItLacks) {
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        bool aceito;
    };
    // An escaped document carried inside the result, holding only a 201 StatusCode: no message,
    // protocol or time.
    const std::string semCampos =
        "<r><SendRestResult>&lt;Retorno&gt;&lt;StatusResult&gt;&lt;StatusCode&gt;201"
        "&lt;/StatusCode&gt;&lt;/StatusResult&gt;&lt;/Retorno&gt;</SendRestResult></r>";
    const Caso casos[] = {
        {"201", {}, true},
        {"200", {.StatusCode = "200"}, true},
        {" +201 as the system reads decimals", {.StatusCode = " +201"}, true},
        {"201 without the other elements", {.Corpo = semCampos}, true},
        {"400", {.StatusCode = "400"}, false},
        {"429", {.StatusCode = "429", .TempoEspera = "0"}, false},
        {"fault", {.Fault = "F"}, false},
        {"no StatusCode",
         {.Corpo = "<r><SendRestResult><StatusResult/></SendRestResult></r>"},
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Envia(c.resposta);
        EXPECT_EQ(Aceitou(), c.aceito);
    }
    // Rerun the bare 201 so its Aceito can be inspected field by field.
    Envia({.Corpo = semCampos});
    ASSERT_TRUE(Aceitou());
    const Aceito& aceito = std::get<Aceito>(veredito.Desfecho);
    EXPECT_EQ(aceito.StatusCode, "201");
    // The optional fields stay empty instead of taking a default value.
    EXPECT_FALSE(aceito.StatusMessage);
    EXPECT_FALSE(aceito.protocolo);
    EXPECT_FALSE(aceito.dtHrTransmissao);
    // The receipt time is set even when the answer carries no transmission time.
    EXPECT_NE(aceito.Recebido, DataHora{});
}

// Answers a hostile or careless gateway may send: only a well-formed
// document whose result holds one StatusResult with one StatusCode decides;
// anything else leaves the record pending, and says why.
TEST_F(EnviaRestTest, OnlyAWellFormedAnswerWithItsStatusInPlaceDecides) {
    // Wraps content in SendRestResult under a root r; depois goes after the root, to test trailing
    // content.
    const auto resultado = [](const std::string& dentro, const std::string& depois = "") {
        return "<r><SendRestResult>" + dentro + "</SendRestResult></r>" + depois;
    };
    const std::string s201 = "<StatusResult><StatusCode>201</StatusCode></StatusResult>";
    const std::string s400 = "<StatusResult><StatusCode>400</StatusCode></StatusResult>";
    enum class Fim { Aceita, Recusada, Pendente };
    struct Caso {
        const char* nome;
        std::string corpo;
        Fim fim;
        const char* motivo = "";
    };
    // Blanks around the number are trimmed but blanks inside it are not. StatusResult counts only
    // as a direct child of the result, or as a direct child of the root of a document carried
    // escaped inside it. When direct and nested copies differ, as with the 201 in Erros beside the
    // 400, the direct one decides.
    const Caso casos[] = {
        {"pretty-printed 201",
         resultado("<StatusResult>\n  <StatusCode>\n 201\n</StatusCode>\n</StatusResult>"),
         Fim::Aceita},
        {"tab and CR around",
         resultado("<StatusResult><StatusCode>\t201\r\n</StatusCode></StatusResult>"), Fim::Aceita},
        {"blank inside the number",
         resultado("<StatusResult><StatusCode>2 01</StatusCode></StatusResult>"), Fim::Pendente,
         "is not a valid integer"},
        {"content after the document", resultado(s201, "<x/>"), Fim::Pendente,
         "second document element"},
        {"text after the document", resultado(s201, "lixo"), Fim::Pendente, "outside the document"},
        {"duplicate attribute",
         resultado("<StatusResult a='1' a='2'><StatusCode>201</StatusCode></StatusResult>"),
         Fim::Pendente, "attribute given twice"},
        {"declaration inside an element", resultado("<?xml version='1.0'?>" + s201), Fim::Pendente,
         "declaration that is not at the start"},
        {"reference beyond Unicode",
         resultado("<StatusResult><StatusCode>&#4294967346;01</StatusCode></StatusResult>"),
         Fim::Pendente, "beyond Unicode"},
        {"DOCTYPE", "<!DOCTYPE r>" + resultado(s201), Fim::Pendente, "document type"},
        {"201 nested in Erros beside the real 400", resultado("<Erros>" + s201 + "</Erros>" + s400),
         Fim::Recusada},
        {"the only StatusResult nested elsewhere", resultado("<x>" + s201 + "</x>"), Fim::Pendente,
         "StatusResult fora do resultado"},
        {"two StatusCode",
         resultado("<StatusResult><StatusCode>201</StatusCode><StatusCode>400</StatusCode>"
                   "</StatusResult>"),
         Fim::Pendente, "mais de um StatusCode"},
        {"prefixed StatusResult is not the portal's",
         resultado("<a:StatusResult xmlns:a='u'><StatusCode>201</StatusCode></a:StatusResult>"),
         Fim::Pendente, "Retorno sem StatusResult"},
        {"carried document, StatusResult under its root",
         resultado("&lt;Retorno&gt;&lt;StatusResult&gt;&lt;StatusCode&gt; 201 "
                   "&lt;/StatusCode&gt;&lt;/StatusResult&gt;&lt;/Retorno&gt;"),
         Fim::Aceita},
        {"carried document, StatusResult deeper",
         resultado("&lt;a&gt;&lt;b&gt;" +
                   std::string("&lt;StatusResult&gt;&lt;StatusCode&gt;201"
                               "&lt;/StatusCode&gt;&lt;/StatusResult&gt;") +
                   "&lt;/b&gt;&lt;/a&gt;"),
         Fim::Pendente, "StatusResult fora do resultado"},
        {"carried document not well-formed",
         resultado("&lt;StatusResult&gt;&lt;StatusCode&gt;201&lt;/StatusCode&gt;&lt;/StatusResult"),
         Fim::Pendente, "Not a well-formed"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string linha = Envia({.Corpo = c.corpo});
        EXPECT_EQ(Aceitou(), c.fim == Fim::Aceita) << linha;
        EXPECT_EQ(Recusa().has_value(), c.fim == Fim::Recusada) << linha;
        if (c.fim == Fim::Pendente) {
            // motivo is a fragment of the parser's message, so the exact wording may change around
            // it.
            EXPECT_NE(linha.find(c.motivo), std::string::npos) << linha;
            EXPECT_TRUE(linha.starts_with("Erro AcessoVeiculo: IdEnvio: 123 - ")) << linha;
        }
    }
}

// An answer past the memory limit is read whole from its file: an
// acceptance is one, however much the gateway pads it; what the dump and the
// integration log keep is its first part, saying it was cut. The file is gone
// once the call ends.
TEST_F(EnviaRestTest, AnAnswerPastTheMemoryLimitStillHasItsVerdict) {
    teste::PastaTemporaria pasta("tav-excedente");
    // 64 KiB, that is 65536 bytes; answers past it go to a file in this folder.
    gateway.Opcoes.Limites.MaxResposta = 64 << 10;
    gateway.Opcoes.Limites.PastaExcedente = pasta.Caminho().string();
    std::string enchimento;
    for (int i = 0; i < 20000; ++i) enchimento += "<pad>" + std::to_string(i) + "</pad>";
    std::string escapado;
    // The same padding escaped, so the carried-document case needs the same file-backed read.
    for (const char c : enchimento)
        escapado += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    // The StatusResult comes after the padding, so the verdict needs the part of the answer past
    // the limit in memory.
    const auto resposta = [&](const std::string& status, const std::string& depois = "") {
        return "<r><SendRestResult>" + enchimento + "<StatusResult><StatusCode>" + status +
               "</StatusCode><StatusMessage>Rejeitado</StatusMessage><protocolo>PRT-9"
               "</protocolo></StatusResult></SendRestResult></r>" +
               depois;
    };
    enum class Fim { Aceita, Recusada, Pendente };
    struct Caso {
        const char* nome;
        std::string corpo;
        Fim fim;
        const char* motivo = "";
    };
    const Caso casos[] = {
        {"201 with its protocol", resposta("201"), Fim::Aceita},
        {"400", resposta("400"), Fim::Recusada,
         "Erro AcessoVeiculo: IdEnvio: 123 - 400 - Rejeitado"},
        {"not well-formed", resposta("201", "lixo"), Fim::Pendente, "outside the document"},
        {"carried document",
         "<r><SendRestResult>&lt;Retorno&gt;" + escapado +
             "&lt;StatusResult&gt;&lt;StatusCode&gt;201&lt;/StatusCode&gt;&lt;protocolo&gt;PRT-9"
             "&lt;/protocolo&gt;&lt;/StatusResult&gt;&lt;/Retorno&gt;</SendRestResult></r>",
         Fim::Aceita},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_GT(c.corpo.size(), 4 * gateway.Opcoes.Limites.MaxResposta);
        // Only the dumps are cleared, because the size and name checks below look at them alone.
        registros.Arquivos.clear();
        const std::string linha = Envia({.Corpo = c.corpo});
        EXPECT_EQ(Aceitou(), c.fim == Fim::Aceita) << linha;
        EXPECT_EQ(Recusa().has_value(), c.fim == Fim::Recusada) << linha;
        EXPECT_NE(linha.find(c.motivo), std::string::npos) << linha;
        if (c.fim == Fim::Aceita) {
            EXPECT_EQ(std::get<Aceito>(veredito.Desfecho).protocolo, "PRT-9");
        }
        if (c.fim == Fim::Pendente) {
            EXPECT_TRUE(linha.starts_with("Erro AcessoVeiculo: IdEnvio: 123 - "));
        }
        ASSERT_EQ(registros.Arquivos.size(), 2u);
        const std::string& copia = registros.Arquivos[1].Conteudo;
        // The first part the memory keeps (the limit here), cut back to the
        // last tag or reference that starts in it: no value kept in part.
        const std::string aviso = "[Retorno cortado: primeiros ";
        // The kept copy is the cut text plus the cut notice, about 100 bytes at most.
        EXPECT_LE(copia.size(), gateway.Opcoes.Limites.MaxResposta + 100);
        const size_t noAviso = copia.find(aviso);
        ASSERT_NE(noAviso, std::string::npos) << copia.substr(copia.size() - 100);
        // The notice says how many bytes were shown. The cut goes back to the last tag or
        // reference starting within the limit, so this lies between 65521 and 65536.
        const size_t mostrados = std::stoul(copia.substr(noAviso + aviso.size()));
        EXPECT_LE(mostrados, 65536u);
        EXPECT_GT(mostrados, 65536u - 16);
        // The first byte not shown starts a tag or a reference, so no value is kept in part.
        EXPECT_TRUE(c.corpo[mostrados] == '<' || c.corpo[mostrados] == '&') << mostrados;
        // The notice also gives the answer's full size.
        EXPECT_NE(copia.find(" de " + std::to_string(c.corpo.size()) + " bytes]"),
                  std::string::npos);
        // The Troca's decoded answer is the same cut copy as the dump.
        if (veredito.Troca) {
            EXPECT_EQ(retorno, copia);
        }
        // The overflow file is deleted before EnviaRest returns, whatever the outcome.
        EXPECT_TRUE(std::filesystem::is_empty(pasta.Caminho()));
    }
}

// A stop during the pause: nothing is posted. During a 429 wait: the record
// stays pending, and the line says the wait was cut short.
TEST_F(EnviaRestTest, StopsCutTheWaitsShort) {
    // A wait hook that returns false is a stop request, and the 1000 ms pause is the first wait
    // asked for.
    gateway.Opcoes.Espera = [this](long long ms) {
        esperas.push_back(ms);
        return false;
    };
    // Four fields, without the table word, since nothing is posted.
    const Veredito parado =
        EnviaRest(gateway, registros, {"https://portal/x", "{}", "AcessoVeiculo", "123"});
    ASSERT_TRUE(std::holds_alternative<Pendente>(parado.Desfecho));
    EXPECT_TRUE(std::get<Pendente>(parado.Desfecho).Interrompido);
    // Stopping before the post leaves no exchange for the log, and the simulator sees no request.
    EXPECT_FALSE(parado.Troca);
    EXPECT_TRUE(sim.Pedidos().empty());

    // The 1000 ms pause completes, but the 30000 ms wait of a 429 is refused.
    gateway.Opcoes.Espera = [this](long long ms) {
        esperas.push_back(ms);
        return ms < 5000;
    };
    EXPECT_EQ(
        Envia({.StatusCode = "429", .StatusMessage = "", .TempoEspera = "30"}),
        "Erro AcessoVeiculo: IdEnvio: 123 - Status 429 recebido; espera de 30 s interrompida");
    // With an Erros detail the line is the detail alone, without the prefix, and it is still not a
    // refusal.
    EXPECT_EQ(Envia({.StatusCode = "429", .TempoEspera = "30", .Erros = true, .Detalhes = "D"}),
              "D");
    EXPECT_FALSE(Recusa());
}

TEST_F(EnviaRestTest, FailuresBeforeTheIntegrationLogLeaveNoTrace) {
    // A second simulator built with true. Pointing the gateway at it makes the post fail with a
    // line that names SOAPAction:SendRest.
    SimuladorGateway https(true);
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        size_t arquivos;
    };
    // arquivos counts dumps. A failure before an answer is read leaves only the request dump,
    // while malformed XML also keeps the answer dump, yet it still has no Troca.
    const Caso casos[] = {
        {"404", {.Http = 404, .Corpo = ""}, 1},
        {"text/html", {.ContentType = "text/html", .Corpo = "<html/>"}, 1},
        {"slower than the receive limit", {.Atraso = std::chrono::milliseconds(3000)}, 1},
        {"malformed XML", {.Corpo = "<r><StatusResult></r>"}, 2},
    };
    // Both limits are below the 3000 ms delay of the slow case.
    gateway.Opcoes.Limites = {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        registros = {};
        EXPECT_NE(Envia(c.resposta), "");
        // No Troca, so retorno keeps its marker and the caller has no integration entry to write.
        EXPECT_EQ(retorno, "intocado");
        EXPECT_FALSE(veredito.Troca);
        EXPECT_EQ(registros.Arquivos.size(), c.arquivos);
        EXPECT_TRUE(std::holds_alternative<Pendente>(veredito.Desfecho));
    }
    registros = {};
    gateway.Parametros.TavUrlWsTessaline = https.Url();
    EXPECT_NE(Envia({}).find("SOAPAction:SendRest"), std::string::npos);
    EXPECT_FALSE(veredito.Troca);
}

TEST_F(EnviaRestTest, HostileAnswersFailCleanly) {
    // A fixed seed, so the 64 KiB of random bytes is the same in every run.
    std::mt19937 gerador(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string aleatorio(64 * 1024, '\0');
    for (char& c : aleatorio) c = static_cast<char>(byte(gerador));

    // A SendRestResult nested 100000 levels deep. The result is searched at any depth, but its
    // StatusResult must still be a direct child.
    std::string profundo;
    for (int i = 0; i < 100000; ++i) profundo += "<a>";
    profundo +=
        "<SendRestResult><StatusResult><StatusCode>201</StatusCode></StatusResult>"
        "</SendRestResult>";
    for (int i = 0; i < 100000; ++i) profundo += "</a>";

    // A 10 MiB message in a 400. The line keeps all of it, while the refused description is still
    // cut to 300.
    const std::string grande =
        "<r><SendRestResult><StatusResult><StatusCode>400</StatusCode><StatusMessage>" +
        std::string(10 * 1024 * 1024, 'm') + "</StatusMessage></StatusResult></SendRestResult></r>";

    EXPECT_NE(Envia({.Corpo = aleatorio}), "");
    EXPECT_FALSE(Recusa());
    EXPECT_EQ(Envia({.Corpo = profundo}), "");  // found, however deep
    // Reset so the dumps of the deep answer do not pile up with those of the large one.
    registros = {};
    const std::string erro = Envia({.Corpo = grande});
    EXPECT_EQ(erro.size(),
              std::string("Erro AcessoVeiculo: IdEnvio: 123 - 400 - ").size() + 10 * 1024 * 1024);
    ASSERT_TRUE(Recusa());
    EXPECT_EQ(Recusa()->Descricao.size(), 300u);
}

}  // namespace
}  // namespace tav
