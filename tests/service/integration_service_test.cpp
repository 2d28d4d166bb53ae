#include "service/integration_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "service/accept_journal.hpp"
#include "tests/support/fake_database.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using P = PedidoControle;
using teste::Chamada;
using teste::FakeDatabase;

// The wall clock of a test: it moves only when the service sleeps or when a
// test says a cycle took time. Control requests are scheduled on it and
// become queued when their second has come.
class Relogio {
  public:
    sys_seconds Agora() const { return agora_; }
    void Avanca(seconds s) {
        agora_ += s;
        while (!agenda_.empty() && agenda_.begin()->first <= agora_) {
            fila_.push_back(agenda_.begin()->second);
            agenda_.erase(agenda_.begin());
        }
    }
    // A request that arrives at the given second after the start.
    void Agenda(seconds quando, P pedido) { agenda_.emplace(inicio_ + quando, pedido); }
    std::deque<P>& Fila() { return fila_; }
    bool AgendaVazia() const { return agenda_.empty(); }
    seconds ProximoEvento() const { return agenda_.begin()->first - agora_; }
    std::string Hora(seconds desdeInicio) const {
        const auto t = inicio_ + desdeInicio;
        const auto dia = floor<days>(t);
        const hh_mm_ss h{t - dia};
        char texto[16];
        std::snprintf(texto, sizeof texto, "%02d:%02d:%02d", int(h.hours().count()),
                      int(h.minutes().count()), int(h.seconds().count()));
        return texto;
    }
    DataHora ComoDataHora() const {
        const auto dia = floor<days>(agora_);
        const year_month_day ymd{dia};
        const hh_mm_ss h{agora_ - dia};
        return {int(ymd.year()),        int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                int(h.hours().count()), int(h.minutes().count()),   int(h.seconds().count())};
    }

  private:
    sys_seconds inicio_ = sys_days{2026y / 3 / 7} + 8h;
    sys_seconds agora_ = inicio_;
    std::multimap<sys_seconds, P> agenda_;
    std::deque<P> fila_;
};

// The control queue of a test. A paused service waiting for a request makes
// the wall clock jump to the next scheduled one.
class FilaTeste final : public FilaControle {
  public:
    explicit FilaTeste(Relogio& relogio) : relogio_(relogio) {}
    std::optional<P> Retira(bool esperar) override {
        if (relogio_.Fila().empty() && esperar) {
            if (relogio_.AgendaVazia()) {
                ADD_FAILURE() << "the service waits for a request that never comes";
                return P::Parar;
            }
            relogio_.Avanca(relogio_.ProximoEvento());
        }
        if (relogio_.Fila().empty()) return std::nullopt;
        const P pedido = relogio_.Fila().front();
        relogio_.Fila().pop_front();
        return pedido;
    }
    // The wait moves the clock, up to a scheduled request that ends it.
    bool AguardaParada(milliseconds tempo) override {
        auto resta = duration_cast<seconds>(tempo);
        while (!Parada() && resta > 0s) {
            const seconds passo =
                relogio_.AgendaVazia() ? resta : std::min(resta, relogio_.ProximoEvento());
            relogio_.Avanca(passo);
            resta -= passo;
        }
        return Parada();
    }

  private:
    bool Parada() const {
        return std::any_of(relogio_.Fila().begin(), relogio_.Fila().end(), EncerraServico);
    }

    Relogio& relogio_;
};

class Servico : public ::testing::Test {
  protected:
    Servico() : pasta_("tav-service") {}

    // The configuration file, written as an operator would (system encoding).
    void Configuracao(std::string_view texto) {
        std::ofstream(pasta_ / "tav-service.Cfg", std::ios::binary) << ToSystemText(texto);
    }

    AmbienteServico Ambiente() {
        AmbienteServico ambiente;
        ambiente.Executavel = (pasta_ / "tav-service").string();
        ambiente.Dorme = [this](milliseconds tempo) {
            ++sonos_;
            relogio_.Avanca(duration_cast<seconds>(tempo));
            if (aoDormir_) aoDormir_();
        };
        ambiente.Relogio = [this] {
            if (falhasLog_ > 0) {
                --falhasLog_;
                throw Error("Disco cheio");
            }
            return relogio_.ComoDataHora();
        };
        ambiente.CriaConexao = [this] { return banco_.Connection(); };
        ambiente.ExecutaRotinas = [this](ContextoRotina& contexto) {
            ++rotinas_;
            if (duranteRotinas_) duranteRotinas_(contexto);
            relogio_.Avanca(duracaoRotinas_);
            falhasLog_ = std::exchange(falhasLogAposRotinas_, 0);
        };
        ambiente.RegistraFalha = [this](std::string_view texto) { falhas_.emplace_back(texto); };
        return ambiente;
    }

    // With comToken, a portal token is held from the start for the sites of
    // the in-memory database, whose gateway parameters are all "0".
    TIntegracaoTav& Cria(bool comToken = false) {
        AmbienteServico ambiente = Ambiente();
        if (comToken) ambiente.Tokens[CredenciaisPortal{"0", "0", "0"}].jwt_pucomex = "token";
        servico_ = std::make_unique<TIntegracaoTav>(std::move(ambiente));
        return *servico_;
    }

    // Start, then the run loop until a request ends it.
    void Executa() {
        auto& servico = servico_ ? *servico_ : Cria();
        servico.ServiceStart();
        FilaTeste fila(relogio_);
        servico.ServiceExecute(fila);
    }

    // Every line of the text log, time stamp cut to hh:nn:ss.
    std::vector<std::string> Linhas() const {
        std::vector<std::string> linhas = teste::LinhasLog(pasta_ / "Log");
        for (std::string& linha : linhas) linha.erase(0, 11);  // "dd/mm/yyyy "
        return linhas;
    }

    // The lines at the given second (from the start) with that text.
    std::string Em(seconds quando, std::string_view mensagem) const {
        return relogio_.Hora(quando) + " - " + std::string(mensagem);
    }

    std::vector<std::string> LogBanco() const {
        std::vector<std::string> mensagens;
        for (const auto& chamada : banco_.ProcCalls("SisLogServicoGrava")) {
            mensagens.push_back(chamada.Param("@TipoLog") + " " + chamada.Param("@DescrLog"));
        }
        return mensagens;
    }

    // The wall-clock seconds of every line with that text.
    std::vector<int> Quando(std::string_view mensagem) const {
        std::vector<int> vezes;
        for (const auto& linha : Linhas()) {
            if (linha.substr(11) != mensagem) continue;
            const int h = std::stoi(linha.substr(0, 2)), m = std::stoi(linha.substr(3, 2)),
                      s = std::stoi(linha.substr(6, 2));
            vezes.push_back((h - 8) * 3600 + m * 60 + s);
        }
        return vezes;
    }

    teste::PastaTemporaria pasta_;
    Relogio relogio_;
    FakeDatabase banco_;
    std::unique_ptr<TIntegracaoTav> servico_;
    int sonos_ = 0;
    int rotinas_ = 0;
    seconds duracaoRotinas_{0};
    int falhasLog_ = 0;             // the next text-log lines that fail
    int falhasLogAposRotinas_ = 0;  // the same, from the first routines' run on
    std::function<void(ContextoRotina&)> duranteRotinas_;
    std::function<void()> aoDormir_;  // after each tick's sleep
    std::vector<std::string> falhas_;
};

const char* const kSoConfiguracoes = "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\n";

// A site the in-memory database serves; the routines run only with a token.
const char* const kUmSitio =
    "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\n"
    "[Terminal1]\nAtivo=S\nServer=srv1\nDatabaseName=Porto\nUser=tav\nPassword=x\n";

TEST_F(Servico, RunsTheFirstCycleAtOnceAndEachNextAnIntervalAfterTheEndOfTheLast) {
    Configuracao(kUmSitio);
    Cria(true);
    duracaoRotinas_ = 300s;  // every cycle takes five minutes
    relogio_.Agenda(1000s, P::Parar);
    Executa();
    // 0 -> 300, then 60 s idle: 360 -> 660, 720 -> 1020; the stop that
    // arrives within the routines of the third cycle ends it after them and
    // is taken at once, without the tick's sleep.
    EXPECT_EQ(Quando(U"Início da Execução do Serviço"_cp), (std::vector<int>{0, 360, 720}));
    EXPECT_EQ(Quando(U"Final da Execução do Serviço"_cp), (std::vector<int>{300, 660, 1020}));
    EXPECT_EQ(Quando(U"Serviço Parado"_cp), (std::vector<int>{1020}));
    EXPECT_EQ(rotinas_, 3);
}

TEST_F(Servico, TakesRequestsOnlyBetweenTicksAndStandsStillWhilePaused) {
    Configuracao(kSoConfiguracoes);
    relogio_.Agenda(30s, P::Pausar);
    relogio_.Agenda(3600s, P::Continuar);  // an hour paused
    relogio_.Agenda(3700s, P::Continuar);  // continue while running: nothing
    relogio_.Agenda(3800s, P::Desligar);
    Executa();
    // Thirty ticks passed before the pause; thirty more after it.
    EXPECT_EQ(Quando(U"Início da Execução do Serviço"_cp), (std::vector<int>{0, 3630, 3690, 3750}));
    EXPECT_EQ(Linhas()[0], Em(0s, U"Serviço Iniciado"_cp));
    EXPECT_EQ(Quando(U"Serviço Pausado"_cp), (std::vector<int>{30}));
    EXPECT_EQ(Quando(U"Serviço Retomado"_cp), (std::vector<int>{3600}));
    EXPECT_EQ(Linhas().back(), Em(3800s, U"Serviço Reiniciado"_cp));
    EXPECT_TRUE(falhas_.empty());
}

TEST_F(Servico, EndsAStopOrShutdownThatArrivesWhilePaused) {
    for (P fim : {P::Parar, P::Desligar}) {
        Relogio novo;
        relogio_ = novo;
        Configuracao("[Configuracoes]\nGravaLogTxt=S\n");
        fs::remove_all(pasta_ / "Log");
        relogio_.Agenda(5s, P::Pausar);
        relogio_.Agenda(10s, P::Pausar);  // a second pause changes nothing
        relogio_.Agenda(20s, fim);
        servico_.reset();
        sonos_ = 0;
        Executa();
        EXPECT_EQ(Linhas(),
                  (std::vector<std::string>{
                      Em(0s, U"Serviço Iniciado"_cp), Em(5s, U"Serviço Pausado"_cp),
                      Em(20s, fim == P::Parar ? U"Serviço Parado"_cp : U"Serviço Reiniciado"_cp)}));
        EXPECT_EQ(sonos_, 5);  // no tick while paused
    }
}

TEST_F(Servico, AStopWhoseLineCannotBeWrittenStillEndsTheLoop) {
    Configuracao("[Configuracoes]\nGravaLogTxt=S\n");
    auto& servico = Cria();
    servico.ServiceStart();
    falhasLog_ = 1;
    relogio_.Agenda(3s, P::Parar);
    FilaTeste fila(relogio_);
    servico.ServiceExecute(fila);
    EXPECT_EQ(sonos_, 3);
    EXPECT_EQ(falhas_, (std::vector<std::string>{"Disco cheio"}));
}

TEST_F(Servico, WithoutAnIntervalOrAConfigurationFileOnlyIdles) {
    // No file at all: no text log, no folder, no cycle.
    relogio_.Agenda(120s, P::Parar);
    Executa();
    EXPECT_EQ(sonos_, 120);
    EXPECT_TRUE(banco_.Calls().empty());
    EXPECT_EQ(fs::directory_iterator(pasta_), fs::directory_iterator());
    EXPECT_EQ(servico_->Name(), "IntegracaoTav_");
    EXPECT_EQ(servico_->DisplayName(), "Korvane Tav Service");
}

// Started before its configuration file exists, the service idles; a file
// put in place later is taken as at a start, and the cycles begin at once.
// Its ServiceName waits for the next start, with a word to the operator.
TEST_F(Servico, AConfigurationFileThatAppearsLaterStartsTheCycles) {
    aoDormir_ = [this] {
        if (sonos_ == 30) Configuracao(std::string(kSoConfiguracoes) + "ServiceName=Outro\n");
    };
    relogio_.Agenda(100s, P::Parar);
    // The program takes the instance lock here, once the file is there.
    int encontrada = 0;
    Cria().AoEncontrarConfiguracao([&] {
        EXPECT_EQ(sonos_, 30);
        ++encontrada;
    });
    Executa();
    EXPECT_EQ(encontrada, 1);
    EXPECT_EQ(Linhas(), (std::vector<std::string>{
                            Em(30s, U"Serviço Iniciado"_cp),
                            Em(30s, U"Início da Execução do Serviço"_cp),
                            Em(30s, U"Liberando a Memória da Aplicação."_cp),
                            Em(30s, U"Final da Execução do Serviço"_cp),
                            Em(90s, U"Início da Execução do Serviço"_cp),
                            Em(90s, U"Liberando a Memória da Aplicação."_cp),
                            Em(90s, U"Final da Execução do Serviço"_cp),
                            Em(100s, U"Serviço Parado"_cp),
                        }));
    EXPECT_EQ(servico_->Config().ServiceName, "");
    ASSERT_EQ(falhas_.size(), 1u);
    EXPECT_NE(falhas_[0].find("ServiceName=Outro in "), std::string::npos) << falhas_[0];
}

TEST_F(Servico, AFileWithOnlyConfiguracoesGivesCyclesOfThreeLines) {
    Configuracao(kSoConfiguracoes);
    relogio_.Agenda(61s, P::Parar);
    Executa();
    EXPECT_EQ(Linhas(), (std::vector<std::string>{
                            Em(0s, U"Serviço Iniciado"_cp),
                            Em(0s, U"Início da Execução do Serviço"_cp),
                            Em(0s, U"Liberando a Memória da Aplicação."_cp),
                            Em(0s, U"Final da Execução do Serviço"_cp),
                            Em(60s, U"Início da Execução do Serviço"_cp),
                            Em(60s, U"Liberando a Memória da Aplicação."_cp),
                            Em(60s, U"Final da Execução do Serviço"_cp),
                            Em(61s, U"Serviço Parado"_cp),
                        }));
}

TEST_F(Servico, AfterACycleThatFailedAStopOrPauseStopsAllCycles) {
    Configuracao(kUmSitio);
    auto& servico = Cria(true);
    // From the routines on the text log fails twice: the site's last line,
    // then the site's error line, so the failure leaves the site loop.
    falhasLogAposRotinas_ = 2;
    relogio_.Agenda(2s, P::Pausar);
    relogio_.Agenda(10s, P::Continuar);
    relogio_.Agenda(200s, P::Parar);
    Executa();
    const auto linhas = Linhas();
    ASSERT_GE(linhas.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(linhas.end() - 4, linhas.end()),
              (std::vector<std::string>{
                  Em(0s, U"Liberando a Memória da Aplicação."_cp),
                  Em(0s, U"Erro ao Executar o Serviço: Disco cheio"_cp),
                  Em(2s, U"Serviço Paralisado."_cp),
                  Em(200s, U"Serviço Paralisado."_cp),
              }));
    EXPECT_EQ(Quando(U"Início da Execução do Serviço"_cp), (std::vector<int>{0}));
    EXPECT_TRUE(servico.EmProcessamento());
    EXPECT_TRUE(servico.Paralisado());
    // Only the next start clears both flags.
    servico.ServiceStart();
    EXPECT_FALSE(servico.Paralisado());
    EXPECT_FALSE(servico.EmProcessamento());
}

TEST_F(Servico, SkipsTheFirstSectionWhateverItsNameAndInactiveSites) {
    Configuracao(
        "[Terminal0]\nAtivo=S\nServer=srv0\n"
        "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\n"
        "[Terminal1]\nAtivo=s\nServer=srv1\n"
        "[Terminal2]\nAtivo=Sim\n");
    auto& servico = Cria();
    servico.ServiceStart();
    servico.ExecutaCiclo();
    EXPECT_EQ(Linhas(), (std::vector<std::string>{
                            Em(0s, U"Serviço Iniciado"_cp),
                            Em(0s, U"Início da Execução do Serviço"_cp),
                            Em(0s, U"Carregando as Configurações de [Configuracoes]"_cp),
                            Em(0s, U"Serviço não está Ativo para [Configuracoes]"_cp),
                            Em(0s, U"Carregando as Configurações de [Terminal1]"_cp),
                            Em(0s, U"Serviço não está Ativo para [Terminal1]"_cp),
                            Em(0s, U"Carregando as Configurações de [Terminal2]"_cp),
                            Em(0s, U"Serviço não está Ativo para [Terminal2]"_cp),
                            Em(0s, U"Liberando a Memória da Aplicação."_cp),
                            Em(0s, U"Final da Execução do Serviço"_cp),
                        }));
    EXPECT_TRUE(banco_.Calls().empty());
    EXPECT_FALSE(servico.EmProcessamento());
}

// Two sites on the in-memory database; the first is told apart by its server.
const char* const kDoisSitios =
    "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\n"
    "[Terminal1]\nAtivo=S\nServer=srv-norte\nDatabaseName=Norte\nUser=tav\nPassword=x\n"
    "[Terminal2]\nAtivo=S\nServer=srv-sul\nDatabaseName=Sul\nUser=tav\nPassword=x\n";

// The lines between the cycle's first and last, and what the database log got.
std::vector<std::string> SemHora(const std::vector<std::string>& linhas) {
    std::vector<std::string> mensagens;
    for (const auto& linha : linhas) mensagens.push_back(linha.substr(11));
    return mensagens;
}

TEST_F(Servico, AnUnreachableSiteEndsOnlyItselfAndMissingParametersAreWarnedInOrder) {
    Configuracao(kDoisSitios);
    banco_.FailOn("srv-norte", "Login timeout expired");
    auto& servico = Cria();
    servico.ServiceStart();
    servico.ExecutaCiclo();
    const std::vector<std::string> avisos = {
        U"Endereço do WsTessaline não Configurado"_cp,
        U"Endereço do Portal não Configurado"_cp,
        U"Endereço do Portal de Autenticação não Configurado"_cp,
        U"Certificado de Autenticação não Configurado"_cp,
        U"Perfil de Autenticação não Configurado"_cp,
    };
    std::vector<std::string> esperado = {
        U"Serviço Iniciado"_cp,
        U"Início da Execução do Serviço"_cp,
        U"Carregando as Configurações de [Terminal1]"_cp,
        "Conectando Banco de Dados Norte",
        "Erro ao Conectar Banco de Dados Norte: Login timeout expired",
        U"Carregando as Configurações de [Terminal2]"_cp,
        "Conectando Banco de Dados Sul",
        U"Início do Processamento de [Terminal2]"_cp,
    };
    esperado.insert(esperado.end(), avisos.begin(), avisos.end());
    esperado.insert(esperado.end(),
                    {"Fim do Processamento de [Terminal2]", U"Liberando a Memória da Aplicação."_cp,
                     U"Final da Execução do Serviço"_cp});
    EXPECT_EQ(SemHora(Linhas()), esperado);

    // Every parameter missing: the five warnings, in order, of type "L".
    std::vector<std::string> banco = {U"L Início do Processamento de [Terminal2]"_cp};
    for (const auto& aviso : avisos) banco.push_back("L " + aviso);
    banco.push_back("L Fim do Processamento de [Terminal2]");
    EXPECT_EQ(LogBanco(), banco);

    EXPECT_FALSE(servico.EmProcessamento());
}

// Two sections reaching one database (the same server and database names,
// whatever the configuration's text): the second is skipped each cycle, with
// an error line naming both, and /ONCE's line says why.
TEST_F(Servico, TwoSectionsOnOneDatabaseWorkItOnce) {
    banco_.Output("TavPreparaTabela", "@FlagEnvia", "N");
    Configuracao(kDoisSitios);  // srv-norte and srv-sul: one server, it says
    auto& servico = Cria();
    servico.ServiceStart();
    for (int ciclo = 0; ciclo < 2; ++ciclo) servico.ExecutaCiclo();
    EXPECT_EQ(banco_.ProcCalls("TavPreparaTabela").size(), 2u);
    const auto linhas = SemHora(Linhas());
    EXPECT_EQ(std::count(linhas.begin(), linhas.end(),
                         U"Erro: [Terminal2] alcança o mesmo banco de dados que [Terminal1] "
                         U"(FAKESQL, Site): ignorada neste ciclo"_cp),
              2);
    const auto& site = servico.UltimoCiclo().Sites.at(1);
    EXPECT_EQ(site.Situacao, ResultadoSite::Estado::Ignorado);
    EXPECT_EQ(site.Erro, "the same database as section [Terminal1] (FAKESQL, Site)");
}

TEST_F(Servico, AFailingParameterLoadHeartbeatOrDatabaseLogEndsTheSiteBeforeItsTables) {
    struct Caso {
        std::string_view trecho;  // what fails, once: on the first site only
        std::string linha;        // the first site's last line
    };
    const Caso casos[] = {
        {"from Configuracoes",
         U"Erro ao Carregar Configurações do Sistema: Invalid object name"_cp},
        {"SisLogServicoGrava", "Erro ao Gravar Log: Invalid object name"},
        {"SisMonitorServico", "Invalid object name"},
    };
    for (const auto& caso : casos) {
        FakeDatabase banco;
        banco.BancoDaConexao();  // two sites on two databases
        banco.FailOn(std::string(caso.trecho), "Invalid object name", 1);
        banco.Output("TavPreparaTabela", "@FlagEnvia", "N");
        Configuracao(kDoisSitios);
        fs::remove_all(pasta_ / "Log");
        auto ambiente = Ambiente();
        ambiente.CriaConexao = [&banco] { return banco.Connection(); };
        TIntegracaoTav servico(ambiente);
        servico.ServiceStart();
        servico.ExecutaCiclo();

        const auto linhas = SemHora(Linhas());
        const auto segundo = std::find(linhas.begin(), linhas.end(),
                                       U"Carregando as Configurações de [Terminal2]"_cp);
        ASSERT_NE(segundo, linhas.end()) << caso.trecho;
        EXPECT_EQ(*(segundo - 1), caso.linha) << caso.trecho;
        EXPECT_EQ(linhas.end()[-3], "Fim do Processamento de [Terminal2]") << caso.trecho;
        // Only the second site prepared its tables.
        EXPECT_EQ(banco.ProcCalls("TavPreparaTabela").size(), 1u) << caso.trecho;
        EXPECT_EQ(linhas.back(), U"Final da Execução do Serviço"_cp) << caso.trecho;
        // The second site connects only after the first has disconnected.
        using T = Chamada::Tipo;
        std::vector<T> conexoes;
        for (const auto& chamada : banco.Calls()) {
            if (chamada.tipo == T::Conexao || chamada.tipo == T::Desconexao) {
                conexoes.push_back(chamada.tipo);
            }
        }
        EXPECT_EQ(conexoes, (std::vector<T>{T::Conexao, T::Desconexao, T::Conexao, T::Desconexao}))
            << caso.trecho;
    }
}

TEST_F(Servico, RunsTheRoutinesWhileAnyAuthenticationOfTheProcessHasGivenAToken) {
    teste::SimuladorGateway gateway;
    banco_.Rows("Configuracoes", {"Filial", "Sistema", "Parametro", "Valor", "TipoParametro"},
                {{"1", "KVN", "TavUrlWsTessaline", gateway.Url(), "S"},
                 {"1", "KVN", "TavUrlWsPortal", "https://portal.example/api", "S"},
                 {"1", "KVN", "TavUrlWsAutenticar", "https://portal.example/auth", "S"},
                 {"1", "KVN", "TavSerialCert", "3a0f", "S"},
                 {"1", "KVN", "TavPerfil", "0", "S"}});
    std::string semPausa = kUmSitio;
    semPausa.replace(semPausa.find("[Terminal1]"), 0, "PausaEnvio=0\n");
    Configuracao(semPausa);
    auto& servico = Cria();
    servico.ServiceStart();

    struct Passo {
        std::string FlagEnvia;  // what TavPreparaTabela answers
        int autenticacoes;      // Autenticar calls the gateway has received so far
        int rotinas;            // runs of the routines so far
    };
    const Passo passos[] = {
        {"N", 0, 0},  // no token yet: no routine
        {"S", 1, 1},  // authenticated: the routines run
        {"N", 1, 2},  // the token of the earlier cycle still opens the gate
    };
    for (const auto& passo : passos) {
        banco_.Output("TavPreparaTabela", "@FlagEnvia", passo.FlagEnvia);
        servico.ExecutaCiclo();
        EXPECT_EQ(gateway.Pedidos().size(), std::size_t(passo.autenticacoes));
        EXPECT_EQ(rotinas_, passo.rotinas);
        EXPECT_EQ(LogBanco().back(), "L Fim do Processamento de [Terminal1]");
    }
    EXPECT_EQ(servico.Gateway().Tokens.jwt_pucomex, teste::SimuladorGateway::kJwtPucomex);
    // Only the profile, given as "0", is reported missing.
    const auto banco = LogBanco();
    EXPECT_EQ(
        std::count(banco.begin(), banco.end(), U"L Perfil de Autenticação não Configurado"_cp), 3);
    EXPECT_EQ(banco.size(), 3u * 3u);
}

// Tokens are kept across sites and cycles, but a site uses only those its
// own credentials obtained: the second site's sign-in is refused (then, next
// cycle, not asked for), and with the first site's credentials it relays with
// their tokens as ever; with another consumer key, serial or profile it
// relays nothing, with an error line.
TEST_F(Servico, ASiteUsesOnlyTokensItsOwnCredentialsObtained) {
    struct Caso {
        const char* campo;  // the parameter the second site has otherwise
        const char* valor;
        int rotinas;
    };
    const Caso casos[] = {
        {"TavUrlWsPortal", "https://outro.example/api", 2},  // no credential: shared
        {"TavConsumerKey", "outra-chave", 1},
        {"TavSerialCert", "4b1e", 1},
        {"TavPerfil", "OUTRO", 1},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.campo);
        teste::SimuladorGateway gateway;
        gateway.Roteiro(
            {{},
             {.StatusCode = "401", .StatusMessage = "Certificado recusado", .SemTokens = true}});
        FakeDatabase banco;
        banco.BancoDaConexao();
        banco.Output("TavPreparaTabela", "@FlagEnvia", "S");
        std::vector<std::vector<teste::Celula>> linhas;
        for (const char* filial : {"1", "2"}) {
            const std::pair<const char*, std::string> parametros[] = {
                {"TavUrlWsTessaline", gateway.Url()},
                {"TavUrlWsPortal", "https://portal.example/api"},
                {"TavUrlWsAutenticar", "https://portal.example/auth"},
                {"TavSerialCert", "3a0f"},
                {"TavConsumerKey", "chave"},
                {"TavPerfil", "OPERADOR"}};
            for (const auto& [nome, valor] : parametros) {
                const bool outro = std::string(filial) == "2" && std::string(nome) == caso.campo;
                linhas.push_back({filial, "KVN", nome, outro ? caso.valor : valor, "S"});
            }
        }
        banco.Rows("Configuracoes", {"Filial", "Sistema", "Parametro", "Valor", "TipoParametro"},
                   linhas);
        Configuracao(
            "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\nPausaEnvio=0\n"
            "[Terminal1]\nAtivo=S\nServer=srv-norte\nDatabaseName=Norte\nUser=tav\nPassword=x\n"
            "Filial=1\n"
            "[Terminal2]\nAtivo=S\nServer=srv-sul\nDatabaseName=Sul\nUser=tav\nPassword=x\n"
            "Filial=2\n");
        fs::remove_all(pasta_ / "Log");
        rotinas_ = 0;
        auto ambiente = Ambiente();
        ambiente.CriaConexao = [&banco] { return banco.Connection(); };
        TIntegracaoTav servico(ambiente);
        servico.ServiceStart();
        servico.ExecutaCiclo();

        EXPECT_EQ(gateway.Pedidos().size(), 2u);
        EXPECT_EQ(rotinas_, caso.rotinas);
        const auto& sites = servico.UltimoCiclo().Sites;
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[0].Situacao, ResultadoSite::Estado::Concluido);
        EXPECT_EQ(sites[1].Situacao, ResultadoSite::Estado::Falhou);
        EXPECT_EQ(sites[1].Erro, "authentication refused: 401 - Certificado recusado");
        const auto texto = Linhas();
        const bool linhaErro = std::any_of(texto.begin(), texto.end(), [](const std::string& l) {
            return l.find(U"Erro: [Terminal2] sem autenticação própria no portal"_cp) !=
                   std::string::npos;
        });
        EXPECT_EQ(linhaErro, caso.rotinas == 1);

        // Next cycle nothing asks for a sign-in: the tokens outlive the cycle,
        // for their own credentials only.
        banco.Output("TavPreparaTabela", "@FlagEnvia", "N");
        servico.ExecutaCiclo();
        EXPECT_EQ(gateway.Pedidos().size(), 2u);
        EXPECT_EQ(rotinas_, 2 * caso.rotinas);
        const auto depois = Linhas();
        EXPECT_EQ(
            std::count_if(depois.begin(), depois.end(),
                          [](const std::string& l) {
                              return l.find(U"Erro: [Terminal2] sem autenticação própria"_cp) !=
                                     std::string::npos;
                          }),
            caso.rotinas == 1 ? 2 : 0);
    }
}

// Secrets are masked where the outside's text enters, never in the
// service's own: with Password=Erro its "Erro" lines and SisLogServico's text
// stay whole while the gateway's echo of the password is masked, and a
// password that is the database's name leaves the name in its lines.
TEST_F(Servico, ShortPasswordsMaskOnlyTheOutsidesTextNeverTheServicesOwn) {
    teste::SimuladorGateway gateway;
    gateway.Roteiro(
        {{.StatusCode = "401", .StatusMessage = "senha eRRo recusada", .SemTokens = true}});
    banco_.BancoDaConexao();  // two sites on two databases
    banco_.Rows("Configuracoes", {"Filial", "Sistema", "Parametro", "Valor", "TipoParametro"},
                {{"1", "KVN", "TavUrlWsTessaline", gateway.Url(), "S"}});
    banco_.Output("TavPreparaTabela", "@FlagEnvia", "S");
    banco_.FailOn("srv-sul", "Login failed for user 'tav' (password SANTOS).");
    Configuracao(
        "[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\n"
        "[Terminal1]\nAtivo=S\nServer=srv-norte\nDatabaseName=Norte\nUser=tav\nPassword=Erro\n"
        "[Terminal2]\nAtivo=S\nServer=srv-sul\nDatabaseName=Santos\nUser=tav\nPassword=Santos\n");
    auto& servico = Cria();
    servico.ServiceStart();
    servico.ExecutaCiclo();
    ASSERT_EQ(gateway.Pedidos().size(), 1u);

    const auto linhas = SemHora(Linhas());
    for (const std::string linha : {
             "Erro: senha ******** recusada",
             "Conectando Banco de Dados Santos",
             "Erro ao Conectar Banco de Dados Santos: Login failed for user 'tav' (password "
             "********).",
         }) {
        EXPECT_NE(std::find(linhas.begin(), linhas.end(), linha), linhas.end()) << linha;
    }
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(),
                            [](const std::string& l) { return l.starts_with("********"); }),
              0);

    const auto banco = LogBanco();
    EXPECT_NE(std::find(banco.begin(), banco.end(),
                        U"L Erro na Autenticação: senha ******** recusada"_cp),
              banco.end());
    const auto integracao = banco_.ProcCalls("TavIntegracaoLogGrava");
    ASSERT_EQ(integracao.size(), 1u);
    EXPECT_EQ(integracao[0].Param("@ErroIntegracao"), "401 - senha ******** recusada");
    EXPECT_EQ(integracao[0].Param("@XmlRet").find("eRRo"), std::string::npos);
}

// Requests that arrive while the routines run: a stop or shutdown ends the
// cycle after the site it arrived in (its end entry and disconnect as ever)
// and is taken at once; a pause waits for the end of the cycle. The
// gateway's waits end early only on a stop.
TEST_F(Servico, AStopDuringTheRoutinesEndsTheCycleWithTheSiteAPauseWaitsForTheCycle) {
    struct Caso {
        P pedido;
        int rotinas;              // sites whose routines ran
        bool parando;             // what the routines were told
        bool esperaCompleta;      // a 5 s wait of the gateway ran its course
        const char* linhaPedido;  // the request's line
        int segundoPedido;        // and its second
    };
    const Caso casos[] = {
        {P::Parar, 1, true, false, U"Serviço Parado"_cp, 0},
        {P::Desligar, 1, true, false, U"Serviço Reiniciado"_cp, 0},
        {P::Pausar, 2, false, true, U"Serviço Pausado"_cp, 11},  // two 5 s waits and one tick
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(static_cast<int>(caso.pedido));
        relogio_ = Relogio();
        rotinas_ = 0;
        banco_.ClearCalls();
        banco_.BancoDaConexao();  // two sites on two databases
        fs::remove_all(pasta_ / "Log");
        Configuracao(kDoisSitios);
        Cria(true);
        std::vector<bool> parando;
        std::vector<bool> esperas;
        duranteRotinas_ = [&](ContextoRotina& contexto) {
            if (rotinas_ == 1) relogio_.Fila().push_back(caso.pedido);
            parando.push_back(contexto.Parando());
            esperas.push_back(contexto.Gateway.Opcoes.Espera(5000));
        };
        if (caso.pedido == P::Pausar) relogio_.Agenda(100s, P::Parar);
        Executa();

        EXPECT_EQ(rotinas_, caso.rotinas);
        EXPECT_EQ(parando[0], caso.parando);
        EXPECT_EQ(esperas[0], caso.esperaCompleta);
        EXPECT_EQ(Quando(caso.linhaPedido), (std::vector<int>{caso.segundoPedido}));
        const auto banco = LogBanco();
        EXPECT_EQ(std::count(banco.begin(), banco.end(), "L Fim do Processamento de [Terminal1]"),
                  1);
        // The claim is given back and the site disconnected before the cycle ends.
        const auto& chamadas = banco_.Calls();
        ASSERT_FALSE(chamadas.empty());
        EXPECT_NE(chamadas[chamadas.size() - 2].Texto.find("sp_releaseapplock"), std::string::npos);
        EXPECT_EQ(chamadas.back().tipo, Chamada::Tipo::Desconexao);
        EXPECT_EQ(Quando(U"Final da Execução do Serviço"_cp).size(), 1u);
        EXPECT_TRUE(falhas_.empty());
    }
}

// The claim on a site database: granted, held by another session (the site
// waits for a later cycle), refused by the server (processed without it).
TEST_F(Servico, ASiteHeldByAnotherSessionIsSkippedAndARefusedClaimOnlyWarned) {
    struct Caso {
        const char* nome;
        std::optional<int> resultado;  // sp_getapplock's answer; none: the call fails
        std::vector<std::string> linhas;
        bool processada;
    };
    const Caso casos[] = {
        {"granted", 0, {}, true},
        {"held",
         -1,
         {U"[Terminal1] em processamento por outra instância (-1): ignorada neste ciclo"_cp},
         false},
        {"refused",
         std::nullopt,
         {"Aviso: a reserva de [Terminal1] foi recusada pelo banco (EXECUTE permission denied); "
          "processada sem reserva"},
         true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        FakeDatabase banco;
        if (caso.resultado) {
            banco.Rows("sp_getapplock", {"Resultado"}, {{TField::Inteiro(*caso.resultado)}});
        } else {
            banco.FailOn("sp_getapplock", "EXECUTE permission denied");
        }
        fs::remove_all(pasta_ / "Log");
        Configuracao(kUmSitio);
        auto ambiente = Ambiente();
        ambiente.CriaConexao = [&banco] { return banco.Connection(); };
        TIntegracaoTav servico(ambiente);
        servico.ServiceStart();
        servico.ExecutaCiclo();

        std::vector<std::string> linhas;
        for (const auto& linha : SemHora(Linhas())) {
            if (linha.find("reserva") != std::string::npos ||
                linha.find(U"outra instância"_cp) != std::string::npos) {
                linhas.push_back(linha);
            }
        }
        EXPECT_EQ(linhas, caso.linhas);
        bool processada = false;
        for (const auto& chamada : banco.ProcCalls("SisLogServicoGrava")) {
            processada =
                processada || chamada.Param("@DescrLog") == "Fim do Processamento de [Terminal1]";
        }
        EXPECT_EQ(processada, caso.processada);
        bool liberou = false;
        for (const auto& texto : banco.Statements()) {
            liberou = liberou || texto.find("sp_releaseapplock") != std::string::npos;
        }
        EXPECT_EQ(liberou, caso.resultado == 0);
        EXPECT_EQ(banco.Calls().back().tipo, Chamada::Tipo::Desconexao);
        EXPECT_FALSE(servico.EmProcessamento());
        // /ONCE and /STATUS tell a skipped site from a completed one, and why.
        const ResultadoSite& site = servico.UltimoCiclo().Sites.at(0);
        EXPECT_EQ(site.Situacao, caso.processada ? ResultadoSite::Estado::Concluido
                                                 : ResultadoSite::Estado::Ignorado);
        EXPECT_EQ(site.Erro, caso.processada ? ""
                                             : "another instance holds the site database's claim "
                                               "(sp_getapplock returned -1)");
    }
}

// The acceptances a site's journal holds are marked right after the site
// connects (the record's mark read first), with the statement of a normal
// success, before anything else; one whose mark fails waits for the next
// cycle; other sites' stay. The journal of an earlier version (named after
// ServiceName, keyed by the configuration's text) is taken over and its
// entries marked.
TEST_F(Servico, MarksTheSitesRememberedAcceptancesFirst) {
    const std::string anterior = (pasta_ / "Aceites.jnl").string();
    const std::string caminho = (pasta_ / "tav-service.Aceites.jnl").string();
    const EnvioAceito aceito{"AcessoVeiculo", "5", "20240305 09:07:02", "P5", "Created", "201"};
    const EnvioAceito outro{"PesagemVeiculo", "8", "20240305 09:07:03", "P8", "Created", "201"};
    const EnvioAceito proprio{"PesagemVeiculo", "9", "20240305 09:07:04", "P9", "Created", "201"};
    {
        DiarioAceites diario(anterior);
        diario.Prepara();
        diario.Guarda({false, "srv1", "Porto"}, aceito);
        diario.Guarda({false, "srv9", "Porto"}, outro);
        // Keyed by what the server says it is, whatever name reached it.
        diario.Guarda({true, "FAKESQL", "Site"}, proprio);
    }
    banco_.Output("TavPreparaTabela", "@FlagEnvia", "N");
    banco_.FailOn("update TavAcessoVeiculo", "Communication link failure", 1);
    Configuracao(kUmSitio);
    auto& servico = Cria();
    servico.ServiceStart();
    const std::string leitura =
        "select FlagIntegracao, Protocolo from TavAcessoVeiculo where Registro = 5";
    const std::string marca =
        "update TavAcessoVeiculo set   FlagIntegracao = 'S',       DtIntegracao   = '20240305 "
        "09:07:02',       Protocolo      = 'P5',       DescrRetorno   = 'Created' where "
        "Registro       = 5";
    for (int ciclo = 0; ciclo < 2; ++ciclo) {
        banco_.ClearCalls();
        servico.ExecutaCiclo();
        const auto comandos = banco_.Statements();
        // The site is claimed first, asked who it is, then its remembered
        // acceptances are marked, each read first: its own entries first
        // (one, in the first cycle), then those of the earlier format.
        ASSERT_GE(comandos.size(), ciclo == 0 ? 6u : 4u);
        EXPECT_NE(comandos[0].find("sp_getapplock"), std::string::npos) << ciclo;
        EXPECT_NE(comandos[1].find("@@SERVERNAME"), std::string::npos) << ciclo;
        EXPECT_EQ(comandos[ciclo == 0 ? 4 : 2], leitura) << ciclo;
        EXPECT_EQ(comandos[ciclo == 0 ? 5 : 3], marca) << ciclo;
        const auto linhas = SemHora(Linhas());
        EXPECT_EQ(
            std::count(linhas.begin(), linhas.end(),
                       U"Marcando Envio já Aceito - AcessoVeiculo Registro 5 Protocolo P5"_cp),
            ciclo + 1);
    }
    const auto linhas = SemHora(Linhas());
    EXPECT_EQ(std::count(linhas.begin(), linhas.end(),
                         "Erro de Rotina - AcessoVeiculo: Communication link failure"),
              1);
    EXPECT_EQ(std::count(linhas.begin(), linhas.end(),
                         U"Marcando Envio já Aceito - PesagemVeiculo Registro 9 Protocolo P9"_cp),
              1);
    servico_.reset();
    EXPECT_FALSE(fs::exists(anterior));
    EXPECT_TRUE(fs::exists(anterior + ".adotado"));
    DiarioAceites diario(caminho);
    diario.Prepara();
    EXPECT_TRUE(diario.Pendentes({false, "srv1", "Porto"}).empty());
    EXPECT_TRUE(diario.Pendentes("FAKESQL", "Site").empty());
    EXPECT_EQ(diario.Pendentes({false, "srv9", "Porto"}), (std::vector<EnvioAceito>{outro}));
}

// Without a journal that can be written the site is not processed at all.
TEST_F(Servico, ASiteWhoseJournalCannotBeWrittenIsNotProcessed) {
    const std::string caminho = (pasta_ / "tav-service.Aceites.jnl").string();
    fs::create_directories(caminho);
    Configuracao(kUmSitio);
    auto& servico = Cria();
    servico.ServiceStart();
    servico.ExecutaCiclo();
    const auto linhas = SemHora(Linhas());
    const auto falha = std::find_if(linhas.begin(), linhas.end(), [](const std::string& l) {
        return l.starts_with(U"Diário de envios aceitos "_cp);
    });
    ASSERT_NE(falha, linhas.end());
    EXPECT_NE(falha->find(caminho + U" não pode ser "_cp), std::string::npos) << *falha;
    EXPECT_TRUE(banco_.ProcCalls("TavPreparaTabela").empty());
    EXPECT_TRUE(LogBanco().empty());
}

TEST_F(Servico, ALogFolderThatCannotBeMadeFailsTheStart) {
    Configuracao(kSoConfiguracoes);
    std::ofstream(pasta_ / "Log") << "a file where the folder should be";
    auto& servico = Cria();
    EXPECT_THROW(servico.ServiceStart(), Error);
    // Without the text log the start goes on.
    Configuracao("[Configuracoes]\nIntervalo=1\n");
    EXPECT_NO_THROW(Cria().ServiceStart());
}

}  // namespace
}  // namespace tav
