// The routines run against the in-memory site database and the in-process
// gateway simulator: what reaches the gateway, every statement and procedure
// call in the site database, and the text log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "database/activity_log.hpp"
#include "database/ado.hpp"
#include "database/bookkeeping.hpp"
#include "gateway/registros.hpp"
#include "gateway/relay.hpp"
#include "gateway/settings.hpp"
#include "json/json.hpp"
#include "logging/journal.hpp"
#include "logging/text_log.hpp"
#include "routines/accepted_relays.hpp"
#include "routines/frame.hpp"
#include "routines/routines.hpp"
#include "service/site_records.hpp"
#include "tests/routines/routine_columns.hpp"
#include "tests/support/fake_database.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/date_time.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

using teste::Celula;
using teste::Chamada;
using teste::RespostaSimulada;
using Linha = std::vector<std::pair<std::string, Celula>>;

// Passed to the database log as its service name.
const char* const kServico = "Korvane Tav Service (Teste)";
// Base address that each relayed request carries as its UrlApi. Every expected relay below is this
// plus the routine's path, for example kPortal + "/ext/acesso-veiculos". The requests themselves
// are posted to the simulator's address, not to this one.
const char* const kPortal = "https://portal.example/api";
// Transmission time in every scripted acceptance. The success marks expect it as '20240305
// 09:07:02': the date loses its separators, and the milliseconds and zone are dropped.
const char* const kTransmissao = "2024-03-05T09:07:02.045Z";

// Members are built in declaration order, and that order matters. The connection comes from db_,
// the three queries and two procedures come from the connection, logBanco_ needs spGravaLog_ and
// log_, and registros_ needs logBanco_, spAtualiza_, qryAtualiza_ and the two XML settings. Moving
// a declaration above what it uses breaks construction.
class Ciclo : public ::testing::Test {
  protected:
    // The text log is switched on into the temporary folder, which pasta_ created first. Requests
    // go to the simulator's address, and TavUrlWsPortal only travels inside them. PausaEnvio 0
    // makes each pause before a post ask for 0 ms, and esperas_ counts these pauses in the first
    // test.
    Ciclo() {
        log_.Configura(true, pasta_.ComBarra());
        conexao_->Open("site");
        PreparaSpGravaLog(spGravaLog_);
        gateway_.Parametros.TavUrlWsTessaline = simulador_.Url();
        gateway_.Parametros.TavUrlWsPortal = kPortal;
        gateway_.Parametros.TavSerialCert = "SERIAL";
        gateway_.Tokens = {"jwt-p", "jwt-t", "access-t"};
        gateway_.Opcoes.PausaEnvio = 0;
        // Records each pause instead of sleeping. Returning true means the pause ran to its end;
        // returning false is how a stop cuts a pause short, as the last test does.
        gateway_.Opcoes.Espera = [this](long long ms) {
            esperas_.push_back(ms);
            return true;
        };
    }

    // One row of a routine's view: record number, event id, and the given
    // body cells; every other column NULL.
    static Linha Registro(const rotinas::Rotina& rotina, const std::string& numero,
                          const Linha& corpo = {}) {
        // Registro comes first, so linha[0] is the record number, which the bad-number test
        // overwrites. Example: Registro(kAcessoPessoa, "51", {{"catraca","CAT1"}}) gives Registro
        // "51", idEvento "EV51", tipoOperacao "I", catraca "CAT1", and NULL in every other header
        // and body column.
        Linha linha = {{"Registro", numero}};
        for (const std::string& coluna : teste::kColunasCabecalho)
            linha.emplace_back(coluna, coluna == "idEvento"       ? Celula("EV" + numero)
                                       : coluna == "tipoOperacao" ? Celula("I")
                                                                  : Celula(std::nullopt));
        // Body cells are matched by name. A name given twice keeps its last value, and a name that
        // is not one of the routine's body columns is dropped without notice.
        for (const std::string& coluna : teste::ColunasCorpo(rotina)) {
            Celula valor = std::nullopt;
            for (const auto& [nome, dado] : corpo)
                if (nome == coluna) valor = dado;
            linha.emplace_back(coluna, valor);
        }
        return linha;
    }

    void Pendente(const rotinas::Rotina& rotina, const std::string& numero,
                  const Linha& corpo = {}) {
        // Adds the row to the routine's own view, the table its pending-record query selects from.
        db_.AddRow(std::string(rotina.View), Registro(rotina, numero, corpo));
    }

    // An acceptance with protocol "P"+numero. Its message "Created" becomes DescrRetorno in the
    // success mark. Status "200" also passes as an acceptance, as record 51 in the first test
    // shows.
    static RespostaSimulada Aceita(const std::string& numero, const char* status = "201") {
        RespostaSimulada r;
        r.StatusCode = status;
        r.StatusMessage = "Created";
        r.Protocolo = "P" + numero;
        r.DtHrTransmissao = kTransmissao;
        return r;
    }

    // The text log's lines without their time stamps.
    std::vector<std::string> LinhasLog() const { return teste::MensagensLog(pasta_.Caminho()); }

    // Per request: the routine word, the record number, the relay address.
    struct Relay {
        // PostData is left out of equality, so the expected lists compare only the routine word,
        // the record and the address. Documents are checked one by one further down.
        std::string Tipo{}, Id{}, Url{}, PostData{};
        bool operator==(const Relay& o) const {
            return Tipo == o.Tipo && Id == o.Id && Url == o.Url;
        }
        friend std::ostream& operator<<(std::ostream& os, const Relay& r) {
            return os << r.Tipo << "/" << r.Id << " " << r.Url;
        }
    };
    // Returns the text after the first abre, up to the next fecha, or "?" when abre is absent.
    // When fecha is absent, substr clamps and the rest of the text comes back. Example:
    // Entre("<Tipo>X</Tipo>", "<Tipo>", "</Tipo>") is "X".
    static std::string Entre(const std::string& texto, const std::string& abre,
                             const std::string& fecha) {
        const auto a = texto.find(abre);
        if (a == std::string::npos) return "?";
        const auto b = texto.find(fecha, a + abre.size());
        return texto.substr(a + abre.size(), b - a - abre.size());
    }
    // One Relay per request the simulator received, in arrival order.
    std::vector<Relay> Relays() const {
        std::vector<Relay> r;
        for (const auto& pedido : simulador_.Pedidos()) {
            // Bodies go back from UTF-8 to CP1252 so that they compare with the _cp literals.
            const std::string corpo = *Utf8ToCp1252(pedido.Corpo);
            r.push_back({Entre(corpo, "<Tipo>", "</Tipo>"),
                         Entre(corpo, "<IdTessaline>", "</IdTessaline>"),
                         Entre(corpo, "<UrlApi>", "</UrlApi>"),
                         Entre(corpo, "<PostData><![CDATA[", "]]></PostData>")});
        }
        return r;
    }

    // The named parameter of each call to the procedure, in call order. The result is empty when
    // the procedure was never called.
    std::vector<std::string> Parametros(const char* procedimento, const char* parametro) const {
        std::vector<std::string> r;
        for (const Chamada& c : db_.ProcCalls(procedimento)) r.push_back(c.Param(parametro));
        return r;
    }

    // The last argument is the release callback. It counts liberacoes_ and writes the release
    // line, so the expected logs show exactly where each routine releases. Tests that build
    // ContextoRotina themselves go without it.
    ContextoRotina Contexto() {
        return {qryRegistros_, qrPedidoItem_, qryAtualiza_, gateway_, registros_, log_, [this] {
                    ++liberacoes_;
                    log_.GravaLogTexto(U"Liberando a Memória da Aplicação."_cp);
                }};
    }

    teste::PastaTemporaria pasta_{"tav_routines"};
    // Uses a fixed clock; LinhasLog strips the time stamps anyway. The log is only pointed at the
    // folder in the constructor body.
    LogTexto log_{false, {}, [] { return DataHora{2024, 3, 5, 10, 0, 0, 0}; }};
    teste::FakeDatabase db_;
    std::unique_ptr<TADOConnection> conexao_ = db_.Connection();
    TADOQuery qryRegistros_{*conexao_, "qryRegistros"};
    TADOQuery qrPedidoItem_{*conexao_, "qrPedidoItem"};
    TADOQuery qryAtualiza_{*conexao_, "qryAtualiza"};
    TADOStoredProc spGravaLog_{*conexao_, "spGravaLog"};
    TADOStoredProc spAtualiza_{*conexao_, "spAtualiza"};
    LogBanco logBanco_{spGravaLog_, log_, kServico};
    // Declared before registros_, which is given them, so both are initialised by the time it is
    // built.
    const bool gravaXml_ = false;
    const std::string pastaXml_;
    RegistrosSite registros_{logBanco_, spAtualiza_, qryAtualiza_, gravaXml_, pastaXml_};
    teste::SimuladorGateway simulador_;
    EstadoGateway gateway_;
    // One entry per pause the routines asked for, in milliseconds.
    std::vector<long long> esperas_;
    // Number of times any routine called the release callback.
    int liberacoes_ = 0;
};

// The exact text of a routine's pending-record query. Statements are compared character by
// character, so the CRLFs, the spacing and the alias must all match.
std::string Selecao(const std::string& view) {
    return "select * \r\nfrom   " + view + " G (nolock)";
}
// Detail query. The key is pasted in as given, so text keys such as gates are passed quoted
// ("'G1'") and record numbers are passed bare.
std::string Detalhe(const std::string& fonte, const std::string& chave) {
    return "select *\r\nfrom   " + fonte + " G (nolock) \r\nwhere  Registro = " + chave;
}
// Success mark: flag 'S', the transmission time as '20240305 09:07:02', protocol "P"+numero and
// DescrRetorno 'Created'. It is all on one line, unlike the refusal mark, which carries CRLFs.
std::string Integrado(const std::string& tabela, const std::string& numero) {
    return "update " + tabela +
           " set   FlagIntegracao = 'S',       DtIntegracao   = '20240305 09:07:02',"
           "       Protocolo      = 'P" +
           numero + "',       DescrRetorno   = 'Created' where Registro       = " + numero;
}

// All nine routines in one cycle; the vehicle-access routine has five
// records, the third refused; the release answers with a SOAP fault and the
// weighing with a 429.
TEST_F(Ciclo, NoveRotinasComRecusaEsperaEFalhaSoap) {
    using namespace rotinas;
    // The accented name is given in CP1252; the expected document below spells it "Patio".
    Pendente(kGeorreferenciamento, "11", {{"nome", U"Pátio"_cp}});
    // Item rows join on Registro. The coordinates are Reals and come out with six decimals, so
    // -23.5 becomes "-23.500000".
    db_.AddRow("TavGeorreferenciamentoItemView", {{"Registro", "11"},
                                                  {"idElemento", "1"},
                                                  {"latitude", TField::Real(-23.5)},
                                                  {"longitude", TField::Real(-46.25)}});
    Pendente(kIndisponibilidade, "21");
    Pendente(kCredenciamentoVeiculo, "31");
    Pendente(kCredenciamentoPessoa, "41");
    Pendente(kAcessoPessoa, "51", {{"catraca", "CAT1"}});
    // Five records share one gate, so the camera list is queried again for each record. Only
    // record 2 has an invoice item.
    for (const char* n : {"1", "2", "3", "4", "5"}) Pendente(kAcessoVeiculo, n, {{"gate", "G1"}});
    db_.AddRow("TavAcessoVeiculoItemView",
               {{"Registro", "2"}, {"idElemento", "1"}, {"chaveNfe", "NFE2"}});
    db_.AddRow("TavListaCameraView",
               {{"Registro", "G1"}, {"idElemento", "C1"}, {"protocoloCamera", "PC1"}});
    // portainer and balanca are the keys these two routines use for their camera lookups ('PT1',
    // 'BAL1').
    Pendente(kLiberacaoNavio, "71", {{"portainer", "PT1"}});
    Pendente(kPesagemVeiculo, "81", {{"balanca", "BAL1"}});

    // Scripted answers are used one per request, in order. There are twelve posts: one each for
    // the first five routines, five for vehicle access, none for ship scheduling (its view is
    // empty), and one each for release and weighing. So recusa meets vehicle record 3, falhaSoap
    // meets record 71 and espera meets record 81.
    RespostaSimulada recusa;
    recusa.StatusCode = "400";
    recusa.StatusMessage = "Bad Request";
    RespostaSimulada falhaSoap;
    falhaSoap.Fault = "Server was unable to process request.";
    RespostaSimulada espera;
    espera.StatusCode = "429";
    espera.StatusMessage = "Too Many Requests";
    // TempoEspera is in seconds, so "2" shows up as the final 2000 ms pause. With Erros set, the
    // details become the logged failure text.
    espera.TempoEspera = "2";
    espera.Erros = true;
    espera.Detalhes = "Limite de requisicoes";
    simulador_.Roteiro({Aceita("11"), Aceita("21"), Aceita("31"), Aceita("41"), Aceita("51", "200"),
                        Aceita("1"), Aceita("2"), recusa, Aceita("4"), Aceita("5"), falhaSoap,
                        espera});

    ContextoRotina contexto = Contexto();
    // Runs all nine routines in the order the expected statements show, from georeferencing to
    // vehicle weighing.
    ExecutaRotinas(contexto);

    // What reached the gateway, in order.
    const std::string url = kPortal;
    const std::vector<Relay> esperados = {
        {"Georreferenciamento", "11", url + "/ext/evento-georreferenciamento"},
        {"Indisponibilidade", "21", url + "/ext/indisponibilidade-equipamentos"},
        {"CredenciamentoVeiculo", "31", url + "/ext/credenciamento-veiculos"},
        {"CredenciamentoPessoa", "41", url + "/ext/credenciamento-pessoas"},
        {"AcessoPessoa", "51", url + "/ext/acesso-pessoas"},
        {"AcessoVeiculo", "1", url + "/ext/acesso-veiculos"},
        {"AcessoVeiculo", "2", url + "/ext/acesso-veiculos"},
        {"AcessoVeiculo", "3", url + "/ext/acesso-veiculos"},
        {"AcessoVeiculo", "4", url + "/ext/acesso-veiculos"},
        {"AcessoVeiculo", "5", url + "/ext/acesso-veiculos"},
        {"LiberacaoNavio", "71", url + "/ext/embarque-desembarque-navios"},
        {"PesagemVeiculo", "81", url + "/ext/pesagem-veiculos-cargas"},
    };
    const std::vector<Relay> relays = Relays();
    // EXPECT comes first so a mismatch prints both lists. The ASSERT then guards the indexed reads
    // below.
    EXPECT_EQ(relays, esperados);
    ASSERT_EQ(relays.size(), esperados.size());
    // The document lists header columns first, with NULLs as "", then body columns; item rows go
    // into listaCoordenadas.
    EXPECT_EQ(relays[0].PostData,
              R"({"tipoOperacao":"I","idEvento":"EV11","dataHoraOcorrencia":"",)"
              R"("dataHoraRegistro":"","cpfOperadorOcorrencia":"","cpfOperadorRegistro":"",)"
              R"("contingencia":"","codigoRecinto":"","nome":"Patio","listaCoordenadas":)"
              R"([{"idElemento":"1","latitude":"-23.500000","longitude":"-46.250000"}]})");
    // relays[6] is vehicle record 2, since indices 5 to 9 are records 1 to 5. NULL nested members
    // come out as {} and []. The invoice item and the gate's camera become one-element arrays.
    EXPECT_EQ(
        relays[6].PostData,
        R"({"tipoOperacao":"I","idEvento":"EV2","dataHoraOcorrencia":"",)"
        R"("dataHoraRegistro":"","contingencia":"","codigoRecinto":"","motorista":{},)"
        R"("listaSemirreboque":[],"gate":"G1","listaNfe":[{"idElemento":"1",)"
        R"("chaveNfe":"NFE2"}],"listaCameras":[{"idElemento":"C1","protocoloCamera":"PC1"}]})");
    // Each record's own document: the first record's invoices do not leak
    // into the next one.
    EXPECT_EQ(relays[7].PostData.find("listaNfe"), std::string::npos);

    // Every statement, in order: the pending records, the detail queries,
    // the success marks, the refusal mark; nothing for the SOAP fault and
    // the 429.
    const std::vector<std::string> comandos = {
        Selecao("TavGeorreferenciamentoView"),
        Detalhe("TavGeorreferenciamentoItemView", "11"),
        Integrado("TavGeorreferenciamentoEnv", "11"),
        Selecao("TavIndisponibilidadeView"),
        Integrado("TavIndisponibilidadeEquipamento", "21"),
        Selecao("TavCredenciamentoVeiculoView"),
        Integrado("TavCredenciamentoVeiculo", "31"),
        Selecao("TavCredenciamentoPessoaView"),
        Integrado("TavCredenciamentoPessoa", "41"),
        Selecao("TavAcessoPessoaView"),
        Detalhe("TavListaCameraView", "'CAT1'"),
        Integrado("TavAcessoPessoa", "51"),
        Selecao("TavAcessoVeiculoView"),
        Detalhe("TavAcessoVeiculoItemView", "1"),
        Detalhe("TavListaCameraView", "'G1'"),
        Integrado("TavAcessoVeiculo", "1"),
        Detalhe("TavAcessoVeiculoItemView", "2"),
        Detalhe("TavListaCameraView", "'G1'"),
        Integrado("TavAcessoVeiculo", "2"),
        Detalhe("TavAcessoVeiculoItemView", "3"),
        Detalhe("TavListaCameraView", "'G1'"),
        "update TavAcessoVeiculo\r\n set   FlagIntegracao = 'N', \r\n"
        "       DtIntegracao   = GetDate(), \r\n"
        "       DescrRetorno   = 'Erro: 400 - Bad Request'\r\n where Registro       = 3",
        Detalhe("TavAcessoVeiculoItemView", "4"),
        Detalhe("TavListaCameraView", "'G1'"),
        Integrado("TavAcessoVeiculo", "4"),
        Detalhe("TavAcessoVeiculoItemView", "5"),
        Detalhe("TavListaCameraView", "'G1'"),
        Integrado("TavAcessoVeiculo", "5"),
        Selecao("TavAgendamentoNavioView"),
        Selecao("TavLiberacaoNavioView"),
        Detalhe("TavLiberacaoNavioPorto", "71"),
        Detalhe("TavLiberacaoNavioPortoDest", "71"),
        Detalhe("TavLiberacaoNavioDestino", "71"),
        Detalhe("TavListaCameraView", "'PT1'"),
        Selecao("TavPesagemVeiculoView"),
        Detalhe("TavListaCameraView", "'BAL1'"),
        Detalhe("TavPesagemVeiculoNfe", "81"),
    };
    // Georeferencing and the two accreditations run no camera query, while access and weighing
    // look cameras up by their own key. The refusal mark uses GetDate() and "Erro: <status> -
    // <message>". Release runs three detail queries and, like weighing, writes no mark after its
    // failure.
    EXPECT_EQ(db_.Statements(), comandos);

    // One integration-log entry per relay; one database-log entry per failed
    // record.
    EXPECT_EQ(Parametros("TavIntegracaoLogGrava", "@Rotina"),
              (std::vector<std::string>{"Georreferenciamento", "Indisponibilidade",
                                        "CredenciamentoVeiculo", "CredenciamentoPessoa",
                                        "AcessoPessoa", "AcessoVeiculo", "AcessoVeiculo",
                                        "AcessoVeiculo", "AcessoVeiculo", "AcessoVeiculo",
                                        "LiberacaoNavio", "PesagemVeiculo"}));
    // @Autorizacao is the record number. Refused or failed records (3, 71, 81) get their entry
    // too, so there is one entry per post whatever its outcome.
    EXPECT_EQ(Parametros("TavIntegracaoLogGrava", "@Autorizacao"),
              (std::vector<std::string>{"11", "21", "31", "41", "51", "1", "2", "3", "4", "5", "71",
                                        "81"}));
    // A refusal logs "Erro <Tipo>: IdEnvio: <n> - <status> - <message>". The SOAP fault logs its
    // fault string after the id. The 429 logs only its details.
    const std::vector<std::string> erros = {
        "Erro AcessoVeiculo: IdEnvio: 3 - 400 - Bad Request",
        "Erro LiberacaoNavio: IdEnvio: 71 - Server was unable to process request.",
        "Limite de requisicoes",
    };
    EXPECT_EQ(Parametros("SisLogServicoGrava", "@DescrLog"), erros);
    EXPECT_EQ(Parametros("SisLogServicoGrava", "@TipoLog"),
              (std::vector<std::string>{"E", "E", "E"}));
    // One pause per post: twelve of PausaEnvio's 0 ms, then the 429's 2 s as 2000 ms.
    EXPECT_EQ(esperas_, (std::vector<long long>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2000}));
    // Six routines release: unavailability, person access, vehicle access, scheduling, release and
    // weighing. Georeferencing and both accreditations do not.
    EXPECT_EQ(liberacoes_, 6);

    // Each routine has its own labels. Georeferencing's count line keeps the start prefix,
    // unavailability writes no count line, person accreditation ends with "Pessoas", and release
    // adds an "- Envio" line. Each record failure also goes to the text log, ahead of the release
    // line.
    const std::vector<std::string> log = {
        U"Início de Rotina - Georreferenciamento"_cp,
        U"Início de Rotina - Georreferenciamento - Existem 1 para ser integrado."_cp,
        "Final de Rotina - Georreferenciamento",
        U"Início de Rotina - Indisponibilidade"_cp,
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Indisponibilidade",
        U"Início de Rotina - Credenciamento de Veiculo"_cp,
        "Credenciamento Veiculo - Existem 1 para ser integrado.",
        "Final de Rotina - Credenciamento de Veiculo",
        U"Início de Rotina - Credenciamento de Pessoa"_cp,
        "Credenciamento Pessoa - Existem 1 para ser integrado.",
        "Final de Rotina - Credenciamento de Pessoas",
        U"Início de Rotina - Acesso de Pessoas"_cp,
        "Acesso de Pessoas - Existem 1 para ser integrado.",
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Acesso de Pessoas",
        U"Início de Rotina - Acesso de Veiculos"_cp,
        "Acesso de Veiculos - Existem 5 para ser integrado.",
        erros[0],
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Acesso de Veiculos",
        U"Início de Rotina - Agendamento Navio"_cp,
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Agendamento Navio",
        U"Início de Rotina - Liberação Navio"_cp,
        U"Liberação Navio - Existem 1 para ser integrado."_cp,
        U"Início de Rotina - Liberação Navio - Envio"_cp,
        erros[1],
        U"Liberando a Memória da Aplicação."_cp,
        U"Final de Rotina - Liberação Navio"_cp,
        U"Início de Rotina - Pesagem de Veiculos"_cp,
        "Pesagem Veiculo - Existem 1 para ser integrado.",
        erros[2],
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Pesagem de Veiculos",
    };
    EXPECT_EQ(LinhasLog(), log);
}

// A record's failure is logged with the person-accreditation prefix; the
// document is cleared between records, so a member of the first record does
// not reach the second.
TEST_F(Ciclo, PrefixoDoCredenciamentoDePessoasEDocumentoLimpo) {
    using namespace rotinas;
    // Only record 1 has "areas". The first answer refuses it, and the second accepts record 2.
    Pendente(kCredenciamentoPessoa, "1", {{"areas", "A1"}});
    Pendente(kCredenciamentoPessoa, "2");
    RespostaSimulada recusa;
    recusa.StatusCode = "422";
    // With Erros set, the details "CPF invalido" are what gets logged, not the status code.
    recusa.Erros = true;
    recusa.Atributo = "cpf";
    recusa.Detalhes = "CPF invalido";
    simulador_.Roteiro({recusa, Aceita("2")});

    ContextoRotina contexto = Contexto();
    // Runs this one routine only.
    rotinas::ExecutaRotina(contexto, rotinas::kCredenciamentoPessoa);

    const std::vector<Relay> relays = Relays();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_NE(relays[0].PostData.find(R"("areas":"A1")"), std::string::npos);
    // The key is absent from record 2's document, not merely empty, so nothing of record 1's
    // members remains.
    EXPECT_EQ(relays[1].PostData.find("areas"), std::string::npos);
    // Person accreditation wraps the usual failure text in "Erro: Durante Rotina Credenciamento de
    // pessoas - ".
    EXPECT_EQ(Parametros("SisLogServicoGrava", "@DescrLog"),
              (std::vector<std::string>{"Erro: Durante Rotina Credenciamento de pessoas - Erro "
                                        "CredenciamentoPessoa: IdEnvio: 1 - CPF invalido"}));
    // This routine never calls the release callback.
    EXPECT_EQ(liberacoes_, 0);
    EXPECT_EQ(LinhasLog().back(), "Final de Rotina - Credenciamento de Pessoas");
}

// A 201 whose StatusResult lacks one of the other three elements is an
// acceptance all the same: marked with an empty protocol or message, or with
// the local time of the answer for a missing transmission time, and a
// warning line names what was missing.
TEST_F(Ciclo, RespostaIncompletaAindaEAceite) {
    using namespace rotinas;
    // The portal's answer travels escaped inside the gateway's own; each
    // case renames one of the four elements, which then counts as missing.
    const std::pair<const char*, const char*> casos[] = {
        {"protocolo", "Protocolo"},
        {"dtHrTransmissao", "dtHrtransmissao"},
        {"StatusMessage", "Mensagem"},
    };
    std::vector<RespostaSimulada> roteiro;
    std::vector<std::string> avisos;
    int numero = 0;
    // One record per case, numbered 1 to 3. Each is answered by a body in which one element has
    // been renamed.
    for (const auto& [elemento, outro] : casos) {
        const std::string n = std::to_string(++numero);
        Pendente(kIndisponibilidade, n);
        // The simulator builds the gateway's answer for an acceptance of record n, with the
        // portal's answer escaped inside it.
        std::string corpo = teste::SimuladorGateway::CorpoContrato("SendRest", Aceita(n), numero);
        // Renames the opening tag, then the closing tag, leaving "&gt;" in place. For protocolo,
        // "&lt;protocolo&gt;" becomes "&lt;Protocolo&gt;" and "&lt;/protocolo&gt;" becomes
        // "&lt;/Protocolo&gt;". The names differ only in case, and that is enough for the element
        // to count as missing.
        for (const std::string marca : {"&lt;", "&lt;/"}) {
            const auto onde = corpo.find(marca + elemento + "&gt;");
            // Ends the test if the built body does not contain the element.
            ASSERT_NE(onde, std::string::npos);
            corpo.replace(onde, marca.size() + std::string(elemento).size(), marca + outro);
        }
        RespostaSimulada resposta;
        resposta.Corpo = corpo;
        roteiro.push_back(resposta);
        // The warning each case expects, such as "Aviso: Envio aceito sem protocolo -
        // Indisponibilidade Registro 1; marcado com o que o retorno traz".
        avisos.push_back(std::string("Aviso: Envio aceito sem ") + elemento +
                         " - Indisponibilidade Registro " + n +
                         "; marcado com o que o retorno traz");
    }
    // A record with a whole answer after the three cases shows that the routine carries on as
    // usual.
    Pendente(kIndisponibilidade, "9");
    roteiro.push_back(Aceita("9"));
    simulador_.Roteiro(roteiro);

    ContextoRotina contexto = Contexto();
    rotinas::ExecutaRotina(contexto, rotinas::kIndisponibilidade);

    // Warnings are not failures, so nothing reaches the database log.
    EXPECT_TRUE(Parametros("SisLogServicoGrava", "@DescrLog").empty());
    const auto linhas = LinhasLog();
    for (const std::string& aviso : avisos)
        EXPECT_NE(std::find(linhas.begin(), linhas.end(), aviso), linhas.end()) << aviso;
    const auto marca = [](const std::string& hora, const std::string& protocolo,
                          const std::string& mensagem, const std::string& n) {
        return "update TavIndisponibilidadeEquipamento set   FlagIntegracao = 'S',       "
               "DtIntegracao   = '" +
               hora + "',       Protocolo      = '" + protocolo + "',       DescrRetorno   = '" +
               mensagem + "' where Registro       = " + n;
    };
    const std::vector<std::string> comandos = db_.Statements();
    // The pending-record select plus four marks; unavailability runs no detail query.
    ASSERT_EQ(comandos.size(), 5u);
    EXPECT_EQ(comandos[0], Selecao("TavIndisponibilidadeView"));
    // With the protocol missing, the mark has Protocolo ''.
    EXPECT_EQ(comandos[1], marca("20240305 09:07:02", "", "Created", "1"));
    // The local time of the answer, as "YYYYMMDD HH:NN:SS".
    const std::regex hora(
        R"(update TavIndisponibilidadeEquipamento set   FlagIntegracao = 'S',)"
        R"(       DtIntegracao   = '\d{8} \d{2}:\d{2}:\d{2}',       Protocolo)"
        R"(      = 'P2',       DescrRetorno   = 'Created' where Registro       = 2)");
    // With the transmission time missing, the mark takes the clock at the answer, which is not
    // fixed, so only the shape is checked.
    EXPECT_TRUE(std::regex_match(comandos[2], hora)) << comandos[2];
    // With the message missing, the mark has DescrRetorno ''.
    EXPECT_EQ(comandos[3], marca("20240305 09:07:02", "P3", "", "3"));
    EXPECT_EQ(comandos[4], Integrado("TavIndisponibilidadeEquipamento", "9"));
}

// When the database log itself fails while a record's failure is logged,
// the routine stops with its error line (after the release) and the next
// routine runs.
TEST_F(Ciclo, FalhaDoLogDoBancoEncerraARotina) {
    using namespace rotinas;
    // Two vehicle records, of which the first is refused, then one scheduling record.
    for (const char* n : {"1", "2"}) Pendente(kAcessoVeiculo, n);
    Pendente(kAgendamentoNavio, "9");
    RespostaSimulada recusa;
    recusa.StatusCode = "400";
    recusa.StatusMessage = "Bad Request";
    simulador_.Roteiro({recusa, Aceita("9")});
    // Makes the database-log procedure fail with this message. Here its first call comes from
    // record 1's refusal.
    db_.FailOn("SisLogServicoGrava", "Timeout expired");

    ContextoRotina contexto = Contexto();
    // Record 2 is never posted. The routine stops on the logging failure and writes its error line
    // after the release line, with no end line.
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    // The next routine still runs. Its acceptance needs no database-log call, so it ends with its
    // usual end line.
    rotinas::ExecutaRotina(contexto, rotinas::kAgendamentoNavio);

    const std::vector<Relay> relays = Relays();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[1].Tipo, "AgendamentoNavio");
    EXPECT_EQ(liberacoes_, 2);
    const std::vector<std::string> log = {
        U"Início de Rotina - Acesso de Veiculos"_cp,
        "Acesso de Veiculos - Existem 2 para ser integrado.",
        U"Liberando a Memória da Aplicação."_cp,
        "Erro de Rotina - Acesso de Veiculos: Erro ao Gravar Log: Timeout expired",
        U"Início de Rotina - Agendamento Navio"_cp,
        "Agendamento Navio - Existem 1 para ser integrado.",
        U"Liberando a Memória da Aplicação."_cp,
        "Final de Rotina - Agendamento Navio",
    };
    EXPECT_EQ(LinhasLog(), log);
}

// A pending-record query that cannot be opened: the routine's error line
// with its own spelling of the label, no end line, nothing relayed.
TEST_F(Ciclo, ConsultaQueFalhaEscreveALinhaDeErroDaRotina) {
    // The error lines use each routine's own label, so georeferencing's reads "Georeferenciamento"
    // with one r, unlike its start line.
    db_.FailOn("TavGeorreferenciamentoView", "Invalid object name 'TavGeorreferenciamentoView'.");
    db_.FailOn("TavIndisponibilidadeView", "Invalid object name 'TavIndisponibilidadeView'.");
    ContextoRotina contexto = Contexto();
    rotinas::ExecutaRotina(contexto, rotinas::kGeorreferenciamento);
    rotinas::ExecutaRotina(contexto, rotinas::kIndisponibilidade);
    // Georeferencing writes no release line even on error, while unavailability releases before
    // its error line. Neither writes an end line.
    const std::vector<std::string> log = {
        U"Início de Rotina - Georreferenciamento"_cp,
        "Erro de Rotina - Georeferenciamento: Invalid object name 'TavGeorreferenciamentoView'.",
        U"Início de Rotina - Indisponibilidade"_cp,
        U"Liberando a Memória da Aplicação."_cp,
        "Erro de Rotina - Indisponibilidade: Invalid object name 'TavIndisponibilidadeView'.",
    };
    EXPECT_EQ(LinhasLog(), log);
    EXPECT_TRUE(simulador_.Pedidos().empty());
}

// An empty view: start and end lines only (the release's line where the
// routine makes one), no count line, no relay.
TEST_F(Ciclo, ViewVaziaSoInicioEFinal) {
    ContextoRotina contexto = Contexto();
    // Release still releases with nothing pending; vehicle accreditation does not.
    rotinas::ExecutaRotina(contexto, rotinas::kLiberacaoNavio);
    rotinas::ExecutaRotina(contexto, rotinas::kCredenciamentoVeiculo);
    EXPECT_EQ(LinhasLog(), (std::vector<std::string>{
                               U"Início de Rotina - Liberação Navio"_cp,
                               U"Liberando a Memória da Aplicação."_cp,
                               U"Final de Rotina - Liberação Navio"_cp,
                               U"Início de Rotina - Credenciamento de Veiculo"_cp,
                               "Final de Rotina - Credenciamento de Veiculo",
                           }));
    EXPECT_TRUE(simulador_.Pedidos().empty());
}

// A Registro that is not a plain decimal number within 32 bits is not
// relayed: its line names the routine and the text; the good records around
// it go as usual, under the number's own decimal text.
TEST_F(Ciclo, RegistroQueNaoEUmNumeroNaoEEnviado) {
    // Each bad value comes with the text its error line expects: NULL, empty, a hex-like text, a
    // leading space, a trailing letter, two values above 2147483647 (one of them 2147483648) and a
    // negative.
    const std::pair<Celula, std::string> ruins[] = {
        {std::nullopt, "Registro nulo"},
        {"", U"Registro inválido ''"_cp},
        {"$25A", U"Registro inválido '$25A'"_cp},
        {" 12", U"Registro inválido ' 12'"_cp},
        {"12a", U"Registro inválido '12a'"_cp},
        {"99999999999", U"Registro inválido '99999999999'"_cp},
        {"2147483648", U"Registro inválido '2147483648'"_cp},
        {"-5", U"Registro inválido '-5'"_cp},
    };
    // A good record placed before the bad ones.
    db_.AddRow("TavIndisponibilidadeView", Registro(rotinas::kIndisponibilidade, "1"));
    for (const auto& [celula, texto] : ruins) {
        // Starts from a full row and replaces only the Registro cell, linha[0]. idEvento stays
        // "EVx".
        Linha linha = Registro(rotinas::kIndisponibilidade, "x");
        linha[0].second = celula;
        db_.AddRow("TavIndisponibilidadeView", linha);
    }
    // "0042" is relayed as 42. 2147483647 is the largest value a 32-bit int holds, so it passes
    // where 2147483648 is refused.
    db_.AddRow("TavIndisponibilidadeView", Registro(rotinas::kIndisponibilidade, "0042"));
    db_.AddRow("TavIndisponibilidadeView", Registro(rotinas::kIndisponibilidade, "2147483647"));
    // Only three answers, since bad records are never posted and use none.
    simulador_.Roteiro({Aceita("1"), Aceita("42"), Aceita("2147483647")});
    ContextoRotina contexto = Contexto();
    rotinas::ExecutaRotina(contexto, rotinas::kIndisponibilidade);

    std::vector<std::string> ids;
    for (const Relay& r : Relays()) ids.push_back(r.Id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "42", "2147483647"}));
    std::vector<std::string> erros;
    for (const auto& [celula, texto] : ruins)
        erros.push_back("Erro Indisponibilidade: " + texto + U", não enviado"_cp);
    EXPECT_EQ(Parametros("SisLogServicoGrava", "@DescrLog"), erros);
    const auto comandos = db_.Statements();
    // The select plus three marks, each ending with the number's decimal text.
    ASSERT_EQ(comandos.size(), 4u);
    EXPECT_TRUE(comandos[1].ends_with("where Registro       = 1")) << comandos[1];
    EXPECT_TRUE(comandos[2].ends_with("where Registro       = 42")) << comandos[2];
    EXPECT_TRUE(comandos[3].ends_with("where Registro       = 2147483647")) << comandos[3];
    // The integration log also gets 42, not "0042".
    EXPECT_EQ(Parametros("TavIntegracaoLogGrava", "@Autorizacao"),
              (std::vector<std::string>{"1", "42", "2147483647"}));
}

// The memory of accepted relays as the frame sees it, with what the site
// database had seen when each acceptance arrived.
class AceitesEmMemoria final : public MemoriaAceites {
  public:
    // Keeps a reference to the database so that Guarda can count the integration-log entries
    // already written when an acceptance arrives.
    explicit AceitesEmMemoria(const teste::FakeDatabase& db) : db_(db) {}
    // Available until a failing Guarda sets motivo.
    bool Disponivel() const override { return motivo.empty(); }
    std::string Motivo() const override { return motivo; }
    // Looks in entradas only, by routine and record.
    bool Contem(std::string_view Rotina, std::string_view Registro) const override {
        for (const EnvioAceito& e : entradas)
            if (e.Rotina == Rotina && e.Registro == Registro) return true;
        return false;
    }
    void Guarda(const EnvioAceito& envio) override {
        // Counts entries whose @Autorizacao equals the record, across all routines. A "(0 logs)"
        // event shows the acceptance was kept before its entry was written.
        int logs = 0;
        for (const Chamada& c : db_.ProcCalls("TavIntegracaoLogGrava"))
            logs += c.Param("@Autorizacao") == envio.Registro;
        eventos.push_back("guarda " + envio.Registro + " " + envio.Protocolo + " (" +
                          std::to_string(logs) + " logs)");
        // Every acceptance carries its event and when it came in; the names'
        // entries are compared without them.
        EXPECT_FALSE(envio.Impressao.empty());
        EXPECT_GT(envio.RecebidoEm, 0);
        // porEvento keeps the acceptance as it came in. entradas keep a copy without impression
        // and time, so tests can compare them with plain EnvioAceito literals.
        porEvento.push_back(envio);
        EnvioAceito semEvento = envio;
        semEvento.Impressao.clear();
        semEvento.RecebidoEm = 0;
        entradas.push_back(semEvento);
        // The entry is already stored when this throws. motivo is set first, so Disponivel turns
        // false for every later call.
        if (!falhaGuarda.empty()) {
            motivo = falhaGuarda;
            throw AceitesIndisponiveis(falhaGuarda);
        }
    }
    // Removes the record from both lists and notes the call in eventos.
    void Esquece(std::string_view Rotina, std::string_view Registro) override {
        eventos.push_back("esquece " + std::string(Registro));
        std::erase_if(entradas, [&](const EnvioAceito& e) {
            return e.Rotina == Rotina && e.Registro == Registro;
        });
        std::erase_if(porEvento, [&](const EnvioAceito& e) {
            return e.Rotina == Rotina && e.Registro == Registro;
        });
    }
    // Matches routine, record and impression in porEvento. entradas are not consulted, so an entry
    // is still found after entradas are cleared.
    std::optional<EnvioAceito> ProcuraEvento(std::string_view Rotina, std::string_view Registro,
                                             std::string_view Impressao) const override {
        for (const EnvioAceito& e : porEvento)
            if (e.Rotina == Rotina && e.Registro == Registro && e.Impressao == Impressao) return e;
        return std::nullopt;
    }
    // Removes every equal entry from porEvento only; entradas keep theirs.
    void EsqueceEvento(const EnvioAceito& envio) override {
        eventos.push_back("esquece evento " + envio.Registro);
        std::erase(porEvento, envio);
    }

    // What Contem searches: kept entries without impression and time.
    std::vector<EnvioAceito> entradas;
    std::vector<EnvioAceito> porEvento;  // as kept, with the event
    // Each call to the memory, in order, as a short text.
    std::vector<std::string> eventos;
    // A non-empty falhaGuarda makes every Guarda fail with that text.
    std::string motivo, falhaGuarda;

  private:
    const teste::FakeDatabase& db_;
};

// Each acceptance is kept before its integration log entry and let go after
// its mark; a record the memory holds is not relayed; an integration log
// entry or a mark that fails leaves the acceptance kept.
TEST_F(Ciclo, AceitesGuardadosAntesDoBancoEEsquecidosAposAMarca) {
    using namespace rotinas;
    // Record 2 is already held (antigo) and must be skipped. Records 1, 3 and 4 are accepted, and
    // 5 is refused.
    for (const char* n : {"1", "2", "3", "4", "5"}) Pendente(kAcessoVeiculo, n);
    AceitesEmMemoria aceites(db_);
    const EnvioAceito antigo{"AcessoVeiculo", "2", "20240305 09:07:02", "P2", "Created", "201"};
    aceites.entradas.push_back(antigo);
    RespostaSimulada recusa;
    recusa.StatusCode = "400";
    simulador_.Roteiro({Aceita("1"), Aceita("3"), Aceita("4"), recusa});
    // One integration-log entry and one success mark are made to fail, each with the trailing 1.
    // The expected events show records 1 and 3 left kept, and only record 4, both logged and
    // marked, forgotten.
    db_.FailOn("TavIntegracaoLogGrava", "Communication link failure", 1);
    db_.FailOn("FlagIntegracao = 'S'", "Communication link failure", 1);
    ContextoRotina contexto = Contexto();
    contexto.Aceites = &aceites;
    // The UTC clock read before and after the run bounds each RecebidoEm.
    const int64_t antes = AgoraUtc();
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    const int64_t depois = AgoraUtc();

    std::vector<std::string> ids;
    for (const Relay& r : Relays()) ids.push_back(r.Id);
    // Record 2 is skipped; the refused record 5 is still posted.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "4", "5"}));
    // Each new acceptance carries the service's own clock, in UTC: what its
    // age is measured from, whatever the portal's text says.
    ASSERT_FALSE(aceites.porEvento.empty());
    for (const EnvioAceito& e : aceites.porEvento) {
        EXPECT_GE(e.RecebidoEm, antes) << e.Registro;
        EXPECT_LE(e.RecebidoEm, depois) << e.Registro;
    }
    // No Guarda for record 5, because a refusal is not kept.
    EXPECT_EQ(aceites.eventos,
              (std::vector<std::string>{"guarda 1 P1 (0 logs)", "guarda 3 P3 (0 logs)",
                                        "guarda 4 P4 (0 logs)", "esquece 4"}));
    const EnvioAceito um{"AcessoVeiculo", "1", "20240305 09:07:02", "P1", "Created", "201"};
    const EnvioAceito tres{"AcessoVeiculo", "3", "20240305 09:07:02", "P3", "Created", "201"};
    // antigo stays, records 1 and 3 are added, and record 4 is gone.
    EXPECT_EQ(aceites.entradas, (std::vector<EnvioAceito>{antigo, um, tres}));
    const auto log = LinhasLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        U"Registro 2 de AcessoVeiculo já aceito pelo portal, não enviado"_cp),
              log.end());
}

// An acceptance held under other names (another server name after a
// failover, another configuration's journal) is found by the event itself:
// the record gets the held mark, and is not relayed again.
TEST_F(Ciclo, AceiteGuardadoEAchadoPeloEventoSemNovoEnvio) {
    using namespace rotinas;
    // In the first run the record is accepted and its mark fails, so the acceptance stays kept and
    // the row stays pending.
    Pendente(kAcessoVeiculo, "7");
    AceitesEmMemoria aceites(db_);
    simulador_.Roteiro({Aceita("7")});
    db_.FailOn("FlagIntegracao = 'S'", "Communication link failure", 1);
    ContextoRotina contexto = Contexto();
    contexto.Aceites = &aceites;
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    ASSERT_EQ(aceites.porEvento.size(), 1u);
    const EnvioAceito guardado = aceites.porEvento[0];
    // The names the entry was kept under are not this site's any more.
    aceites.entradas.clear();
    // Clears the events and database calls so that the checks below see only the second run.
    aceites.eventos.clear();
    db_.ClearCalls();

    // Contem now finds nothing, so the record can only be recognised through ProcuraEvento by its
    // impression.
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    // Still one request in total: the simulator's list spans both runs.
    EXPECT_EQ(Relays().size(), 1u);
    // The entry found by its event is released with EsqueceEvento; there is no Guarda or Esquece.
    EXPECT_EQ(aceites.eventos, (std::vector<std::string>{"esquece evento 7"}));
    const auto comandos = db_.Statements();
    // After ClearCalls, this one success mark belongs to the second run, written with the held
    // acceptance's values.
    EXPECT_EQ(std::count(comandos.begin(), comandos.end(), Integrado("TavAcessoVeiculo", "7")), 1);
    const auto log = LinhasLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        U"Registro 7 de AcessoVeiculo já aceito pelo portal (Protocolo P7), não "
                        U"enviado: marcado com o aceite guardado"_cp),
              log.end());
    EXPECT_EQ(guardado.Protocolo, "P7");
}

// The event's identity: the four members, and the whole document's digest
// when the event has no id.
TEST(ImpressaoEvento, IdentificaOEventoPeloDocumento) {
    // a and b share the four identity members (tipoOperacao, idEvento, dataHoraOcorrencia,
    // codigoRecinto) and differ only in placa.
    TJSONObject a;
    a.PutText("tipoOperacao", "I").PutText("idEvento", "EV-1").PutText("dataHoraOcorrencia", "x");
    a.PutText("codigoRecinto", "8931356").PutText("placa", "ABC1234");
    TJSONObject b;
    b.PutText("tipoOperacao", "I").PutText("idEvento", "EV-1").PutText("dataHoraOcorrencia", "x");
    b.PutText("codigoRecinto", "8931356").PutText("placa", "XYZ9876");
    // Only the identity counts while there is an id.
    EXPECT_EQ(rotinas::ImpressaoEvento(a, a.ToText()), rotinas::ImpressaoEvento(b, b.ToText()));
    // Changing one identity member changes the impression.
    b.PutText("tipoOperacao", "E");
    EXPECT_NE(rotinas::ImpressaoEvento(a, a.ToText()), rotinas::ImpressaoEvento(b, b.ToText()));
    // No value can pass for another's.
    TJSONObject c, d;
    // Joined with a "|" between them, both pairs would read "1||2", so the impression must keep
    // each value's bounds.
    c.PutText("codigoRecinto", "1|").PutText("idEvento", "2");
    d.PutText("codigoRecinto", "1").PutText("idEvento", "|2");
    EXPECT_NE(rotinas::ImpressaoEvento(c, c.ToText()), rotinas::ImpressaoEvento(d, d.ToText()));
    // Without an id, the whole document.
    a.PutText("idEvento", "");
    b.PutText("idEvento", "").PutText("tipoOperacao", "I");
    EXPECT_NE(rotinas::ImpressaoEvento(a, a.ToText()), rotinas::ImpressaoEvento(b, b.ToText()));
    EXPECT_EQ(rotinas::ImpressaoEvento(a, a.ToText()), rotinas::ImpressaoEvento(a, a.ToText()));
}

// A memory that cannot be written: the acceptance at hand is reported loudly
// and still marked; nothing more is relayed.
TEST_F(Ciclo, SemMemoriaGravavelNadaMaisEEnviado) {
    using namespace rotinas;
    // Guarda stores the entry, then throws "No space left on device".
    for (const char* n : {"1", "2"}) Pendente(kAcessoVeiculo, n);
    Pendente(kAgendamentoNavio, "9");
    AceitesEmMemoria aceites(db_);
    aceites.falhaGuarda = "No space left on device";
    // A single answer, because nothing after record 1 may be posted.
    simulador_.Roteiro({Aceita("1")});
    ContextoRotina contexto = Contexto();
    contexto.Aceites = &aceites;
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    rotinas::ExecutaRotina(contexto, rotinas::kAgendamentoNavio);

    EXPECT_EQ(Relays().size(), 1u);
    // The acceptance reaches the database log as an error naming the routine, the record and the
    // protocol.
    EXPECT_EQ(Parametros("SisLogServicoGrava", "@DescrLog"),
              (std::vector<std::string>{"Erro: Envio aceito (AcessoVeiculo 1, Protocolo P1) sem "
                                        U"registro no diário: No space left on device"_cp}));
    const auto comandos = db_.Statements();
    // Record 1 is marked even though keeping it failed.
    EXPECT_EQ(std::count(comandos.begin(), comandos.end(), Integrado("TavAcessoVeiculo", "1")), 1);
    const auto log = LinhasLog();
    // Both routines end with the memory's error: vehicle access stops after record 1, and
    // scheduling stops before posting record 9.
    for (const char* linha : {"Erro de Rotina - Acesso de Veiculos: No space left on device",
                              "Erro de Rotina - Agendamento Navio: No space left on device"})
        EXPECT_NE(std::find(log.begin(), log.end(), linha), log.end()) << linha;
}

// An acceptance that neither the journal nor either log can take still
// leaves a trace: the system's log gets the line.
TEST_F(Ciclo, AceiteSemDiarioNemLogsVaiAoLogDoSistema) {
    // Passes everything on to the fixture's records but the acceptance's line.
    class LogsRecusam final : public RegistrosGateway {
      public:
        // Wraps the fixture's registros_. Only lines starting "Erro: Envio aceito" fail, in both
        // the text log and the database log, each with its own error.
        explicit LogsRecusam(RegistrosGateway& destino) : destino_(destino) {}
        void GravaLogTexto(std::string_view mensagem) override {
            if (mensagem.starts_with("Erro: Envio aceito")) throw Error("No space left on device");
            destino_.GravaLogTexto(mensagem);
        }
        void GravaLog(std::string_view mensagem, std::string_view tipo) override {
            if (mensagem.starts_with("Erro: Envio aceito"))
                throw Error("Communication link failure");
            destino_.GravaLog(mensagem, tipo);
        }
        // Forwarded unchanged.
        void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                             std::string_view conteudo) override {
            destino_.GravaArquivoXml(nome, pasta, conteudo);
        }
        // Forwarded unchanged, passing the answer text on by move.
        void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                                const std::string& ErroIntegracao, std::string_view XmlEnv,
                                std::u16string XmlRet) override {
            destino_.GravaLogIntegracao(Autorizacao, Rotina, ErroIntegracao, XmlEnv,
                                        std::move(XmlRet));
        }

      private:
        RegistrosGateway& destino_;
    };
    using namespace rotinas;
    Pendente(kAcessoVeiculo, "1");
    AceitesEmMemoria aceites(db_);
    aceites.falhaGuarda = "No space left on device";
    simulador_.Roteiro({Aceita("1")});
    LogsRecusam registros(registros_);
    // Built with the wrapper in place of registros_ and without a release callback.
    ContextoRotina contexto{qryRegistros_, qrPedidoItem_, qryAtualiza_, gateway_, registros, log_};
    contexto.Aceites = &aceites;
    std::vector<std::pair<Gravidade, std::string>> alertas;
    // A global sink captures what goes to the system's log. It is reset after the run so that no
    // later code writes into this local vector.
    DefineDestinoAlertas([&](Gravidade g, std::string_view l) { alertas.emplace_back(g, l); });
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
    DefineDestinoAlertas({});

    const std::string linha =
        "Erro: Envio aceito (AcessoVeiculo 1, Protocolo P1) sem "
        U"registro no diário: No space left on device"_cp;
    // Exactly one error alert carries the acceptance line.
    EXPECT_EQ(std::count(alertas.begin(), alertas.end(), std::pair{Gravidade::Erro, linha}), 1);
    // The mark is still written.
    const auto comandos = db_.Statements();
    EXPECT_EQ(std::count(comandos.begin(), comandos.end(), Integrado("TavAcessoVeiculo", "1")), 1);
}

// A stop between records: the routine ends once the current record's
// outcome is written (an acceptance or a refusal), the routines after it are
// skipped, and the records after it stay pending. A pause before a post that
// the stop cut short sends nothing and logs no failure.
TEST_F(Ciclo, ParadaEncerraARotinaDepoisDoRegistroEPulaAsSeguintes) {
    using namespace rotinas;
    // Each case names the second record's answer, whether the second pause is cut, and the records
    // expected to be posted and marked.
    struct Caso {
        const char* nome;
        bool recusaOSegundo;      // the second record is refused (400)
        bool cortaASegundaPausa;  // the stop cuts the pause before the second post
        std::vector<std::string> enviados;
        std::vector<std::string> marcados;  // records whose update ran
    };
    const Caso casos[] = {
        {"after an acceptance", false, false, {"1", "2"}, {"1", "2"}},
        {"after a refusal", true, false, {"1", "2"}, {"1", "2"}},
        {"pause cut short", false, true, {"1"}, {"1"}},
    };
    // Each case builds its own database, connection, queries, logs and simulator, so statements
    // and requests do not carry over. Only log_ and its folder are shared.
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        teste::FakeDatabase db;
        auto conexao = db.Connection();
        conexao->Open("site");
        TADOQuery registros(*conexao, "qryRegistros"), detalhe(*conexao, "qrPedidoItem"),
            atualiza(*conexao, "qryAtualiza");
        TADOStoredProc gravaLog(*conexao, "spGravaLog"), spAtualiza(*conexao, "spAtualiza");
        PreparaSpGravaLog(gravaLog);
        LogBanco logBanco{gravaLog, log_, kServico};
        RegistrosSite site{logBanco, spAtualiza, atualiza, gravaXml_, pastaXml_};
        teste::SimuladorGateway simulador;
        // A copy of the fixture's gateway state, pointed at this case's simulator.
        EstadoGateway gateway = gateway_;
        gateway.Parametros.TavUrlWsTessaline = simulador.Url();
        for (const char* n : {"1", "2", "3"}) {
            db.AddRow(std::string(kAcessoVeiculo.View), Registro(kAcessoVeiculo, n));
        }
        db.AddRow(std::string(kAgendamentoNavio.View), Registro(kAgendamentoNavio, "9"));
        RespostaSimulada recusa;
        recusa.StatusCode = "400";
        recusa.StatusMessage = "Bad Request";
        // Answers for records 1 to 3 and 9. The last two are used only if the stop is not
        // honoured.
        simulador.Roteiro(
            {Aceita("1"), caso.recusaOSegundo ? recusa : Aceita("2"), Aceita("3"), Aceita("9")});
        bool cortada = false;
        int pausas = 0;
        // When the case asks, the second pause (the one before record 2's post) returns false and
        // raises cortada. Every other pause completes.
        gateway.Opcoes.Espera = [&](long long) {
            if (caso.cortaASegundaPausa && ++pausas == 2) {
                cortada = true;
                return false;
            }
            return true;
        };
        // The {} leaves out the release callback, and the last lambda is the stop check. It turns
        // true once two requests have arrived, after record 2's post, or when record 2's pause was
        // cut.
        ContextoRotina contexto{
            registros, detalhe,
            atualiza,  gateway,
            site,      log_,
            {},        [&] {
                                    return cortada || simulador.Pedidos().size() >= 2; }};
        ExecutaRotinas(contexto);

        std::vector<std::string> enviados;
        // Collects the IdTessaline of each request, in order.
        for (const auto& pedido : simulador.Pedidos()) {
            enviados.push_back(
                Entre(*Utf8ToCp1252(pedido.Corpo), "<IdTessaline>", "</IdTessaline>"));
        }
        EXPECT_EQ(enviados, caso.enviados);
        std::vector<std::string> marcados;
        // Takes the text after the last space of each update, success or refusal, which is the
        // record number: "... = 2" gives "2".
        for (const auto& texto : db.Statements()) {
            if (texto.rfind("update", 0) == 0)
                marcados.push_back(texto.substr(texto.rfind(' ') + 1));
        }
        EXPECT_EQ(marcados, caso.marcados);
        std::vector<std::string> falhas;
        for (const auto& chamada : db.ProcCalls("SisLogServicoGrava")) {
            if (chamada.Param("@TipoLog") == "E") falhas.push_back(chamada.Param("@DescrLog"));
        }
        // Only a refusal logs a failure; a cut pause logs none.
        EXPECT_EQ(falhas.size(), caso.recusaOSegundo ? 1u : 0u);
        const auto linhas = LinhasLog();
        // The interrupted routine still writes its end line.
        EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Final de Rotina - Acesso de Veiculos"),
                  linhas.end());
        // Scheduling writes nothing, not even its start line.
        for (const auto& linha : linhas) EXPECT_EQ(linha.find("Agendamento"), std::string::npos);
        // The cases share the text-log folder, so emptying it keeps LinhasLog to the next case's
        // lines.
        std::filesystem::remove_all(pasta_.Caminho());
        std::filesystem::create_directories(pasta_.Caminho());
    }
}

}  // namespace
}  // namespace tav
