// The gateway operations on a whole site: the dump files and the text log on
// disk, the integration log and the event-table updates in the database
// double.

#include "service/site_records.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/activity_log.hpp"
#include "database/bookkeeping.hpp"
#include "gateway/authentication.hpp"
#include "gateway/relay.hpp"
#include "logging/text_log.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/fake_database.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;
using teste::RespostaSimulada;
using teste::SimuladorGateway;

const char* const kSegredos[] = {"chave-consumidor-99", "segredo-consumidor-77",
                                 SimuladorGateway::kJwtPucomex, SimuladorGateway::kJwtToken,
                                 SimuladorGateway::kAccessToken};

// The scratch folder with the text log's and the dumps' folders in it.
const teste::PastaTemporaria& CriaPastas(const teste::PastaTemporaria& pasta) {
    fs::create_directories(pasta / "log");
    fs::create_directories(pasta / "xml");
    return pasta;
}

class SiteTest : public ::testing::Test {
  protected:
    SiteTest() {
        conexao->Open("Provider=SQLOLEDB.1;Data Source=site");
        PreparaSpGravaLog(spGravaLog);
        gateway.Parametros = {.TavUrlWsTessaline = sim.Url(),
                              .TavUrlWsPortal = "https://portal",
                              .TavUrlWsAutenticar = "https://portal/autenticacao",
                              .TavSerialCert = "0A1B2C",
                              .TavConsumerKey = kSegredos[0],
                              .TavConsumerSecret = kSegredos[1],
                              .TavPerfil = "RECINTO"};
        gateway.Opcoes.PausaEnvio = 2;  // keeps the relays' millisecond stamps apart
    }
    // One relay, its outcome written as the routines write it: the
    // integration log's entry, then a refusal's mark. The record's error
    // line, "" for an acceptance.
    std::string Envia(const std::string& registro) {
        Veredito v = EnviaRest(gateway, registros,
                               {.UrlApi = "https://portal/ext/acesso-veiculos",
                                .PostData = "{}",
                                .Tipo = "AcessoVeiculo",
                                .IdTessaline = registro,
                                .Tabela = "AcessoVeiculo"});
        if (v.Troca) {
            registros.GravaLogIntegracao(std::stoi(registro), "AcessoVeiculo", "Envio",
                                         v.Troca->XmlEnv, std::move(v.Troca->XmlRet));
        }
        if (const auto* r = std::get_if<Recusado>(&v.Desfecho)) {
            GravaFalha(qryAtualiza, "Tav" + r->Tabela, registro, r->Descricao);
            return r->Erro;
        }
        if (const auto* p = std::get_if<Pendente>(&v.Desfecho)) return p->Motivo;
        return "";
    }

    teste::PastaTemporaria pastaTemporaria{"tav-gateway-site"};
    const fs::path& pasta = CriaPastas(pastaTemporaria);
    SimuladorGateway sim;
    teste::FakeDatabase db;
    std::unique_ptr<TADOConnection> conexao = db.Connection();
    TADOStoredProc spGravaLog{*conexao, "spGravaLog"};
    TADOStoredProc spAtualiza{*conexao, "spAtualiza"};
    TADOQuery qryAtualiza{*conexao, "qryAtualiza"};
    LogTexto log{true, (pasta / "log").string() + "/"};
    LogBanco banco{spGravaLog, log, "Korvane Tav Service"};
    const bool gravaXml = true;
    const std::string pastaXml = (pasta / "xml").string() + "/";
    RegistrosSite registros{banco, spAtualiza, qryAtualiza, gravaXml, pastaXml};
    EstadoGateway gateway;
};

TEST_F(SiteTest, NoCopyHoldsASecretWhileTheGatewayGetsThemAll) {
    sim.Roteiro({{},
                 {},
                 {.StatusCode = "400", .Erros = true, .Atributo = "placa", .Detalhes = "D"},
                 {.StatusCode = "429", .TempoEspera = "0"},
                 {.Fault = "Falha interna"},
                 {.StatusCode = "401", .StatusMessage = "Negado", .SemTokens = true}});

    AutenticaPortal(gateway, registros);
    EXPECT_EQ(Envia("1"), "");
    EXPECT_EQ(Envia("2"), "Erro AcessoVeiculo: IdEnvio: 2 - D");
    EXPECT_EQ(Envia("3"),
              "Erro AcessoVeiculo: IdEnvio: 3 - Status 429 recebido (Erro); aguardados 0 s");
    EXPECT_EQ(Envia("4"), "Erro AcessoVeiculo: IdEnvio: 4 - Falha interna");
    AutenticaPortal(gateway, registros);

    // The gateway received the real values.
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 6u);
    for (const char* s : {kSegredos[0], kSegredos[1]})
        EXPECT_NE(pedidos[0].Corpo.find(s), std::string::npos) << s;
    for (const char* s : {kSegredos[2], kSegredos[3], kSegredos[4]})
        EXPECT_NE(pedidos[1].Corpo.find(s), std::string::npos) << s;

    // No file written, dump or text log, holds one.
    int arquivos = 0;
    for (const auto& entrada : fs::recursive_directory_iterator(pasta)) {
        if (!entrada.is_regular_file()) continue;
        ++arquivos;
        std::ifstream f(entrada.path(), std::ios::binary);
        std::stringstream conteudo;
        conteudo << f.rdbuf();
        for (const char* s : kSegredos)
            EXPECT_EQ(conteudo.str().find(s), std::string::npos) << entrada.path() << " " << s;
    }
    EXPECT_EQ(arquivos, 2 + 2 + 3 + 2 + 2 + 1);  // Autent* once per day, relays, the text log

    // Nor does the integration log; every parsed answer is in it.
    const auto integracao = db.ProcCalls("TavIntegracaoLogGrava");
    ASSERT_EQ(integracao.size(), 6u);
    for (const auto& chamada : integracao)
        for (const char* campo : {"@XmlEnv", "@XmlRet"})
            for (const char* s : kSegredos)
                EXPECT_EQ(chamada.Param(campo).find(s), std::string::npos) << campo << " " << s;
    EXPECT_EQ(integracao[5].Param("@ErroIntegracao"), "401 - Negado");

    // Only the refusal touched the event table.
    std::vector<std::string> updates;
    for (const std::string& s : db.Statements())
        if (s.find("update Tav") != std::string::npos) updates.push_back(s);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("FlagIntegracao = 'N'"), std::string::npos);
    EXPECT_NE(updates[0].find("DescrRetorno   = 'Erro: D'"), std::string::npos);
    EXPECT_NE(updates[0].find("Registro       = 2"), std::string::npos);

    // The refused authentication reached the database log.
    const auto logBanco = db.ProcCalls("SisLogServicoGrava");
    ASSERT_EQ(logBanco.size(), 1u);
    EXPECT_EQ(logBanco[0].Param("@DescrLog"), U"Erro na Autenticação: Negado"_cp);
}

// The service's secrets are masked in what the answer says, never in the
// service's own text: with the password "Erro", the record's line and the
// refusal's description keep their "Erro" while the portal's echo of it, in
// any form, is masked in them, in the dumps and in the integration log.
TEST_F(SiteTest, TheAnswersEchoIsMaskedNotTheServicesOwnWords) {
    gateway.Ocultos = Segredos([] { return std::vector<std::string>{"Erro"}; });
    sim.Roteiro(
        {{.StatusCode = "400", .Erros = true, .Atributo = "placa", .Detalhes = "eRRo &#69;rro"},
         {.StatusCode = "201", .StatusMessage = "ERRO%20ok"}});
    EXPECT_EQ(Envia("1"), "Erro AcessoVeiculo: IdEnvio: 1 - ******** ********");
    std::vector<std::string> updates;
    for (const std::string& s : db.Statements())
        if (s.find("update Tav") != std::string::npos) updates.push_back(s);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("DescrRetorno   = 'Erro: ******** ********'"), std::string::npos)
        << updates[0];

    const Veredito v = EnviaRest(
        gateway, registros, {"https://portal/ext/acesso-veiculos", "{}", "AcessoVeiculo", "2"});
    const auto* aceito = std::get_if<Aceito>(&v.Desfecho);
    ASSERT_TRUE(aceito);
    EXPECT_EQ(aceito->StatusMessage, "********%20ok");
    ASSERT_TRUE(v.Troca);
    EXPECT_EQ(Utf16ToCp1252(v.Troca->XmlRet).find("ERRO"), std::string::npos);

    for (const auto& chamada : db.ProcCalls("TavIntegracaoLogGrava")) {
        EXPECT_EQ(chamada.Param("@ErroIntegracao"), "Envio");
        EXPECT_EQ(chamada.Param("@XmlRet").find("eRRo"), std::string::npos);
    }
    for (const auto& entrada : fs::recursive_directory_iterator(pasta / "xml")) {
        if (!entrada.is_regular_file()) continue;
        std::ifstream f(entrada.path(), std::ios::binary);
        std::stringstream conteudo;
        conteudo << f.rdbuf();
        for (const char* eco : {"eRRo", "&#69;rro", "ERRO"})
            EXPECT_EQ(conteudo.str().find(eco), std::string::npos) << entrada.path() << " " << eco;
    }
}

// A file where the day's routine folder should be: both dumps of the relay
// fail, the text log names each file, and the relay ends as accepted.
TEST_F(SiteTest, AnUnwritableDumpIsNamedAndTheRelayGoesOn) {
    RegistrosSite fixo{banco,    spAtualiza, qryAtualiza,
                       gravaXml, pastaXml,   [] { return DataHora{2024, 3, 5, 9, 7, 2, 45}; }};
    fs::create_directories(pasta / "xml" / "2024" / "03" / "05");
    std::ofstream(pasta / "xml" / "2024" / "03" / "05" / "AcessoVeiculo") << "x";
    sim.Roteiro({{}});
    const Veredito v = EnviaRest(
        gateway, fixo, {"https://portal/ext/acesso-veiculos", "{}", "AcessoVeiculo", "7"});
    EXPECT_TRUE(std::holds_alternative<Aceito>(v.Desfecho));
    ASSERT_TRUE(v.Troca);
    EXPECT_NE(Utf16ToCp1252(v.Troca->XmlRet).find("StatusResult"), std::string::npos);

    const std::vector<std::string> linhas = teste::LinhasLog(pasta / "log");
    ASSERT_EQ(linhas.size(), 2u);
    const std::string pastaDia = pastaXml + "2024/03/05/AcessoVeiculo/";
    EXPECT_NE(linhas[0].find(" - Erro ao Gravar o Arquivo " + pastaDia + "SendRest_"),
              std::string::npos)
        << linhas[0];
    EXPECT_NE(linhas[1].find(" - Erro ao Gravar o Arquivo " + pastaDia + "SendRestRet_"),
              std::string::npos)
        << linhas[1];
}

}  // namespace
}  // namespace tav
