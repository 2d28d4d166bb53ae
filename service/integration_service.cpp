#include "service/integration_service.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>

#include "gateway/dump_files.hpp"
#include "logging/journal.hpp"
#include "platform/process.hpp"
#include "platform/service_host.hpp"
#include "platform/standard_error.hpp"
#include "service/accept_journal.hpp"
#include "service/journal_adoption.hpp"
#include "service/metrics.hpp"
#include "service/naming.hpp"
#include "service/site_session.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

namespace {

// The tick counter is a signed 32-bit number that may run for decades while
// no cycle resets it: it wraps instead of overflowing.
int32_t Incrementa(int32_t valor) {
    return static_cast<int32_t>(static_cast<uint32_t>(valor) + 1u);
}

std::string Mensagem(const std::exception& falha) {
    return falha.what();
}

}  // namespace

TIntegracaoTav::TIntegracaoTav(AmbienteServico ambiente) : ambiente_(std::move(ambiente)) {
    CompletaAmbiente();
    // Every secret the service holds: a new one is a value here (and, when
    // the wire carries it in an element, its name in kElementosSegredo).
    segredos_ = Segredos([this] {
        const auto& p = gateway_.Parametros;
        const auto& t = gateway_.Tokens;
        return std::vector<std::string>{filial_.Password, p.TavConsumerKey, p.TavConsumerSecret,
                                        t.jwt_pucomex,    t.jwt_token,      t.access_token};
    });
    gateway_.Ocultos = segredos_;
    log_ = LogTexto(false, {}, ambiente_.Relogio);
    ServiceCreate();
    CriaComponentes();
    AplicaConfiguracoes();
}

void TIntegracaoTav::CompletaAmbiente() {
    if (ambiente_.Executavel.empty()) ambiente_.Executavel = CaminhoExecutavel();
    if (!ambiente_.Dorme) {
        ambiente_.Dorme = [](std::chrono::milliseconds tempo) {
            std::this_thread::sleep_for(tempo);
        };
    }
    // The program chooses the database driver; the service only uses it.
    if (!ambiente_.CriaConexao) throw Error("the service needs a database connection factory");
    if (!ambiente_.ExecutaRotinas) ambiente_.ExecutaRotinas = &tav::ExecutaRotinas;
    if (!ambiente_.RegistraFalha) {
        // The standard error is the journal under systemd; Windows keeps a
        // service's warnings in its event log.
        ambiente_.RegistraFalha = [this](std::string_view texto) {
            // Every such line is a warning for the operator.
            std::cerr << (ErroPadraoNoJournal() ? PrefixoJournal(Gravidade::Aviso) : "")
                      << ToSystemText(texto) << std::endl;
            RegistraAvisoSistema(nome_, texto);
        };
    }
}

void TIntegracaoTav::ServiceCreate() {
    config_ = CarregaConfiguracoes(ambiente_.Executavel);
    auto nomes = NomeiaServico(config_.ServiceName);
    nome_ = std::move(nomes.Nome);
    nomeExibicao_ = std::move(nomes.NomeExibicao);
    // Error and warning lines in the system's log too (Windows: the event
    // log, under the source /INSTALL registered).
    DefineDestinoAlertas([nome = nome_](Gravidade gravidade, std::string_view linha) {
        RegistraAlertaSistema(
            nome, gravidade == Gravidade::Erro ? GravidadeAlerta::Erro : GravidadeAlerta::Aviso,
            linha);
    });
    std::error_code erro;
    aguardaConfiguracao_ = !std::filesystem::exists(ToSystemPath(config_.ArquivoCfg), erro);
}

void TIntegracaoTav::CriaComponentes() {
    gateway_.TokensGuardados = ambiente_.Tokens;
    gateway_.Opcoes.Espera = [this](long long milissegundos) { return Espera(milissegundos); };
    metricas_ = std::make_unique<MetricasServico>();
    filiais_ = std::make_unique<ProcessamentoFilial>(
        ProcessamentoFilial::Servico{log_, ciclo_, *metricas_, segredos_, config_, filial_,
                                     gateway_, nomeExibicao_, ambiente_.Relogio,
                                     ambiente_.ExecutaRotinas, [this] { RegistraAtividade(); },
                                     [this] { return Parando(); }},
        ambiente_.CriaConexao());
}

void TIntegracaoTav::AplicaConfiguracoes() {
    gateway_.Opcoes.NamespaceWs = config_.NamespaceWs;
    gateway_.Opcoes.PausaEnvio = config_.PausaEnvio;
    gateway_.Opcoes.Limites.CertificadosCA = config_.CertificadosCA;
    gateway_.Opcoes.Limites.AoConcluir = [this](std::string_view operacao,
                                                ResultadoChamada resultado, double segundos) {
        metricas_->Chamada(operacao, resultado, segundos);
    };
    metricas_->Configura(ambiente_.Versao.empty() ? std::string("0") : ambiente_.Versao,
                         config_.IntervaloSegundos,
                         LimiteSilencio(config_.LimiteSemAtividade, config_.IntervaloSegundos));
    metricas_->LimiteAtraso(std::max<int64_t>(config_.LimiteAtrasoEvento, 0) * 60);
    diario_ = std::make_unique<DiarioAceites>(ArquivoDiario(config_.ArquivoCfg));
    avisoDiario_ = false;
}

std::string TIntegracaoTav::RecomecaDiario() {
    AdotaDiarioAnterior(*diario_, config_, log_);
    const std::string copia = diario_->Recomeca(AgoraServico());
    return "The damaged journal " + diario_->Caminho() + " was copied to " + copia +
           "; a new journal holds the " + std::to_string(diario_->Vivas()) +
           " entries that could be read. Acceptances held only in the damaged part are lost: "
           "check the portal before the next cycle relays them again.";
}

void TIntegracaoTav::VerificaDiario() {
    try {
        AdotaDiarioAnterior(*diario_, config_, log_);
        diario_->Prepara();
    } catch (const std::exception&) {
        // The site's own Prepara tries again, and fails the site with it.
    }
    // The folder's other journals (other configuration files, former names,
    // a standby's copy), read before each relay, never written.
    diario_->ConsultaPasta();
    if (diario_->Danificado()) {
        const std::string texto = diario_->TextoDano();
        ciclo_.DiarioDanificado(texto);
        log_.GravaLogTexto(
            "Erro: " + texto +
            U"; nenhum registro será enviado até que o operador execute /NEWJOURNAL"_cp);
        if (!avisoDiario_) ambiente_.RegistraFalha(texto);
        avisoDiario_ = true;
    }
}

void TIntegracaoTav::ProcuraConfiguracao() {
    std::error_code erro;
    if (!std::filesystem::exists(ToSystemPath(config_.ArquivoCfg), erro)) return;
    aguardaConfiguracao_ = false;
    if (aoEncontrarConfiguracao_) aoEncontrarConfiguracao_();
    // The names the service was started and registered under stay; a
    // ServiceName in the new file takes effect at the next start.
    const std::string nome = config_.ServiceName;
    config_ = CarregaConfiguracoes(ambiente_.Executavel);
    if (config_.ServiceName != nome) {
        ambiente_.RegistraFalha("ServiceName=" + config_.ServiceName + " in " + config_.ArquivoCfg +
                                " takes effect at the next start");
        config_.ServiceName = nome;
    }
    AplicaConfiguracoes();
    AvisosInicio();
    ServiceStart();
    contador_ = config_.IntervaloSegundos;  // the first cycle at once, as at a start
}

TIntegracaoTav::~TIntegracaoTav() = default;

void TIntegracaoTav::ServiceStart() {
    emProcessamento_ = false;
    paralisado_ = false;
    try {
        CriaPastaLog(config_);
        CriaPastaXml(config_);
        log_.Configura(config_.GravaLogTxt, config_.PastaLog);
        log_.GravaLogTexto(U"Serviço Iniciado"_cp);
    } catch (const std::exception&) {
        // Once more; a second failure fails the start.
        log_.Configura(config_.GravaLogTxt, config_.PastaLog);
        log_.GravaLogTexto(U"Serviço Iniciado"_cp);
    }
    try {
        AdotaDiarioAnterior(*diario_, config_, log_);
    } catch (const std::exception& falha) {
        log_.GravaLogTexto("Erro: " + Mensagem(falha));
    }
    InformaDiarios(*diario_, config_.PastaAplicacao, log_);
}

void TIntegracaoTav::Inicia() {
    AvisosInicio();
    try {
        ServiceStart();
    } catch (const std::exception& falha) {
        throw Error("the text log cannot be written in " + config_.PastaLog + ": " +
                    Mensagem(falha));
    }
    // Started, a log that cannot be written (a full disk) no longer ends the
    // service: it is told once, and the lines resume when there is room.
    log_.ToleraFalhas([this](std::string_view motivo) { ambiente_.RegistraFalha(motivo); });
    metricas_->Atividade(SegundosDesde1970());
    GravaMetricasAgora();
}

void TIntegracaoTav::ServiceStop() {
    Suspende(U"Serviço Parado"_cp, "STATUS=stopping");
}

void TIntegracaoTav::ServicePause() {
    Suspende(U"Serviço Pausado"_cp, "STATUS=paused");
    // Held after a failed cycle, it runs no cycle until the next start
    // whatever comes: that is no pause to record.
    if (paralisado_) return;
    // /STATUS tells a paused service from a stalled one.
    ciclo_.Pausa(AgoraServico());
    RegistraAtividade(true);
}

void TIntegracaoTav::ServiceContinue() {
    // A continue that finds the service running (SIGCONT may come at any
    // time) changes nothing.
    if (ciclo_.Resultado().Pausado.empty()) return;
    ciclo_.Retoma();
    RegistraAtividade(true);
    log_.GravaLogTexto(U"Serviço Retomado"_cp);
}

void TIntegracaoTav::Suspende(std::string_view ocioso, std::string_view estado) {
    if (emProcessamento_) {
        paralisado_ = true;
        log_.GravaLogTexto(U"Serviço Paralisado."_cp);
    } else {
        log_.GravaLogTexto(ocioso);
    }
    NotificaGerenciador(estado);
}

void TIntegracaoTav::ServiceShutdown() {
    NotificaGerenciador("STATUS=stopping: the system is shutting down");
    log_.GravaLogTexto(U"Serviço Reiniciado"_cp);
}

void TIntegracaoTav::ServiceExecute(FilaControle& fila) {
    terminado_ = false;
    contador_ = config_.IntervaloSegundos;
    while (!terminado_) {
        // Started without its configuration file, the service looks for it at
        // every tick, so that a file put in place later starts the cycles.
        if (aguardaConfiguracao_) ProcuraConfiguracao();
        contador_ = Incrementa(contador_);
        SinalizaVida();
        if (!paralisado_ && config_.IntervaloSegundos > 0 &&
            contador_ >= config_.IntervaloSegundos) {
            ExecutaCiclo(&fila);
        }
        // A stop that ended the cycle is taken at once.
        if (!fila.AguardaParada(std::chrono::milliseconds(0))) {
            ambiente_.Dorme(std::chrono::milliseconds(1000));
        }
        // Requests are taken here only, between two ticks, never during a cycle.
        while (!terminado_) {
            const auto pedido = fila.Retira(false);
            if (!pedido) break;
            AtendePedido(*pedido, fila);
        }
    }
}

void TIntegracaoTav::AtendePedido(PedidoControle pedido, FilaControle& fila) {
    switch (pedido) {
        case PedidoControle::Parar:
            Trata(&TIntegracaoTav::ServiceStop);
            terminado_ = true;
            break;
        case PedidoControle::Desligar:
            Trata(&TIntegracaoTav::ServiceShutdown);
            terminado_ = true;
            break;
        case PedidoControle::Pausar:
            Trata(&TIntegracaoTav::ServicePause);
            // Suspended until continue; a stop or shutdown ends the wait too.
            for (;;) {
                const auto seguinte = fila.Retira(true);
                if (!seguinte || *seguinte == PedidoControle::Pausar) continue;
                AtendePedido(*seguinte, fila);
                break;
            }
            break;
        case PedidoControle::Continuar:
            Trata(&TIntegracaoTav::ServiceContinue);
            NotificaGerenciador(estadoGerenciador_.empty() ? "STATUS=running" : estadoGerenciador_);
            break;
    }
}

void TIntegracaoTav::Trata(void (TIntegracaoTav::*manipulador)()) {
    // The request takes effect even when its log line cannot be written.
    try {
        (this->*manipulador)();
    } catch (const std::exception& falha) {
        ambiente_.RegistraFalha(Mensagem(falha));
    }
}

bool TIntegracaoTav::Parando() const {
    SinalDeVida();
    return fila_ != nullptr && fila_->AguardaParada(std::chrono::milliseconds(0));
}

bool TIntegracaoTav::Espera(long long milissegundos) {
    // Beyond Aguarda's reach: 24.8 days, as before.
    milissegundos = std::clamp<long long>(milissegundos, 0, INT32_MAX);
    // In steps of a second, so that a long wait (a 429 answer's) still gives
    // signs of life: the watchdog's at every step, the status file's at most
    // once a minute.
    constexpr long long kPasso = 1000;
    for (;;) {
        SinalDeVida();
        const long long passo = std::min(milissegundos, kPasso);
        if (fila_ == nullptr) {
            Aguarda(static_cast<int32_t>(passo));
        } else if (fila_->AguardaParada(std::chrono::milliseconds(passo))) {
            return false;
        }
        milissegundos -= passo;
        RegistraAtividade();
        if (milissegundos <= 0) return true;
    }
}

void TIntegracaoTav::ExecutaCiclo(FilaControle* fila) {
    // The queue is asked only while this cycle runs.
    fila_ = fila;
    struct Solta {
        FilaControle*& fila;
        ~Solta() { fila = nullptr; }
    } const solta{fila_};
    log_.GravaLogTexto(U"Início da Execução do Serviço"_cp);
    emProcessamento_ = true;
    contador_ = 0;
    ciclo_.Inicia(InstanteServico());
    filiais_->IniciaCiclo();
    RegistraAtividade(true);
    metricas_->CicloIniciado(SegundosDesde1970());
    std::string erroCiclo;
    try {
        VerificaDiario();
        std::exception_ptr falha;
        {
            const ArquivoIni leitor(config_.ArquivoCfg);
            try {
                for (const std::string& secao : leitor.LeSecoesFiliais()) {
                    if (Parando()) break;
                    filiais_->ProcessaSecao(leitor, secao, *diario_);
                }
            } catch (...) {
                falha = std::current_exception();
            }
        }
        LiberaMemoria(log_);
        if (falha) std::rethrow_exception(falha);
        log_.GravaLogTexto(U"Final da Execução do Serviço"_cp);
        emProcessamento_ = false;
    } catch (const std::exception& falha) {
        erroCiclo = Mensagem(falha);
        log_.GravaLogTexto(U"Erro ao Executar o Serviço: "_cp + Mensagem(falha));
    }
    AoFimDoCiclo(erroCiclo);
}

}  // namespace tav
