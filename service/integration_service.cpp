#include "service/integration_service.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>

#include "database/activity_log.hpp"
#include "database/bookkeeping.hpp"
#include "database/connection.hpp"
#include "database/parameters.hpp"
#include "database/site_claim.hpp"
#include "database/site_identity.hpp"
#include "gateway/authentication.hpp"
#include "gateway/dump_files.hpp"
#include "gateway/http_client.hpp"
#include "gateway/registros.hpp"
#include "logging/journal.hpp"
#include "platform/durable_file.hpp"
#include "platform/process.hpp"
#include "platform/service_host.hpp"
#include "platform/standard_error.hpp"
#include "service/accept_journal.hpp"
#include "service/metrics.hpp"
#include "service/naming.hpp"
#include "service/site_records.hpp"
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
    // Every secret the service holds: a new one is a value here (and, when
    // the wire carries it in an element, its name in kElementosSegredo).
    segredos_ = Segredos([this] {
        const auto& p = Gateway.Parametros;
        const auto& t = Gateway.Tokens;
        return std::vector<std::string>{Filial.Password, p.TavConsumerKey, p.TavConsumerSecret,
                                        t.jwt_pucomex,   t.jwt_token,      t.access_token};
    });
    Gateway.Ocultos = segredos_;
    Log = LogTexto(false, {}, ambiente_.Relogio);

    // ServiceCreate
    Config = CarregaConfiguracoes(ambiente_.Executavel);
    auto nomes = NomeiaServico(Config.ServiceName);
    nome_ = std::move(nomes.Nome);
    nomeExibicao_ = std::move(nomes.NomeExibicao);
    // Error and warning lines in the system's log too (Windows: the event
    // log, under the source /INSTALL registered).
    DefineDestinoAlertas([nome = nome_](Gravidade gravidade, std::string_view linha) {
        RegistraAlertaSistema(
            nome, gravidade == Gravidade::Erro ? GravidadeAlerta::Erro : GravidadeAlerta::Aviso,
            linha);
    });
    Gateway.Opcoes.Espera = [this](long long milissegundos) { return Espera(milissegundos); };
    std::error_code erro;
    aguardaConfiguracao_ = !std::filesystem::exists(ToSystemPath(Config.ArquivoCfg), erro);

    ADOConnection = ambiente_.CriaConexao();
    ADOConnection->OcultaSegredos(segredos_);
    spGravaLog = std::make_unique<TADOStoredProc>(*ADOConnection, "spGravaLog");
    PreparaSpGravaLog(*spGravaLog);
    spAtualiza = std::make_unique<TADOStoredProc>(*ADOConnection, "spAtualiza");
    qryRegistros = std::make_unique<TADOQuery>(*ADOConnection, "qryRegistros");
    qryAtualiza = std::make_unique<TADOQuery>(*ADOConnection, "qryAtualiza");
    qrPedidoItem = std::make_unique<TADOQuery>(*ADOConnection, "qrPedidoItem");
    logBanco_ = std::make_unique<LogBanco>(*spGravaLog, Log, nomeExibicao_);
    registrosSite_ = std::make_unique<RegistrosSite>(
        *logBanco_, *spAtualiza, *qryAtualiza, Config.GravaXml, Config.PastaXml, ambiente_.Relogio);
    registros_ = std::make_unique<ColetorCiclo::Registros>(*registrosSite_, ciclo_);
    metricas_ = std::make_unique<MetricasServico>();
    atrasos_ = std::make_unique<AtrasosEventos>(ciclo_, *qryRegistros, *metricas_);
    AplicaConfiguracoes();
}

void TIntegracaoTav::AplicaConfiguracoes() {
    Gateway.Opcoes.NamespaceWs = Config.NamespaceWs;
    Gateway.Opcoes.PausaEnvio = Config.PausaEnvio;
    Gateway.Opcoes.Limites.CertificadosCA = Config.CertificadosCA;
    Gateway.Opcoes.Limites.AoConcluir = [this](std::string_view operacao,
                                               ResultadoChamada resultado, double segundos) {
        metricas_->Chamada(operacao, resultado, segundos);
    };
    metricas_->Configura(
        ambiente_.Versao.empty() ? std::string("0") : ambiente_.Versao, Config.IntervaloSegundos,
        Config.LimiteSemAtividade > 0 ? static_cast<int64_t>(Config.LimiteSemAtividade) * 60
                                      : LimiteSilencioPadrao(Config.IntervaloSegundos));
    metricas_->LimiteAtraso(std::max<int64_t>(Config.LimiteAtrasoEvento, 0) * 60);
    diario_ = std::make_unique<DiarioAceites>(ArquivoDiario(Config.ArquivoCfg));
    avisoDiario_ = false;
}

void TIntegracaoTav::AdotaDiarioAnterior() {
    // Before the journal was named after the configuration file it was named
    // after ServiceName: that file, when still there, becomes this one.
    const std::string anterior = Config.PastaAplicacao + Config.ServiceName + "Aceites.jnl";
    namespace fs = std::filesystem;
    std::error_code erro;
    if (fs::exists(ToSystemPath(diario_->Caminho()), erro) ||
        !fs::exists(ToSystemPath(anterior), erro))
        return;
    // Copied whole, then set aside: the old file is never lost half way.
    fs::copy_file(ToSystemPath(anterior), ToSystemPath(diario_->Caminho() + ".tmp"),
                  fs::copy_options::overwrite_existing, erro);
    if (erro)
        throw Error(U"Diário de envios aceitos "_cp + anterior + U" não pode ser adotado: "_cp +
                    FromSystemText(erro.message()));
    SubstituiArquivo(ToSystemPath(diario_->Caminho() + ".tmp"), ToSystemPath(diario_->Caminho()));
    fs::rename(ToSystemPath(anterior), ToSystemPath(anterior + ".adotado"), erro);
    Log.GravaLogTexto(U"Diário de envios aceitos "_cp + anterior + " adotado como " +
                      diario_->Caminho());
}

void TIntegracaoTav::InformaDiarios() {
    // Every journal of the folder that still holds acceptances, this
    // instance's or another's (an earlier ServiceName, a copy of the program).
    for (const DiarioEncontrado& d : DiariosDaPasta(Config.PastaAplicacao)) {
        if (!d.Erro.empty()) {
            Log.GravaLogTexto(U"Erro: Diário de envios aceitos "_cp + d.Caminho +
                              U" não pode ser lido: "_cp + d.Erro);
        } else if (d.Vivas > 0 || d.Danificado) {
            Log.GravaLogTexto(
                U"Diário de envios aceitos "_cp + d.Caminho + ": " + std::to_string(d.Vivas) +
                " envio(s) aceito(s) sem marca" +
                (d.Caminho == diario_->Caminho() ? "" : U" (de outra instância)"_cp) +
                (d.Danificado ? "; danificado no byte " + std::to_string(d.Posicao) : ""));
        }
    }
}

std::string TIntegracaoTav::RecomecaDiario() {
    AdotaDiarioAnterior();
    const std::string copia = diario_->Recomeca(AgoraServico());
    return "The damaged journal " + diario_->Caminho() + " was copied to " + copia +
           "; a new journal holds the " + std::to_string(diario_->Vivas()) +
           " entries that could be read. Acceptances held only in the damaged part are lost: "
           "check the portal before the next cycle relays them again.";
}

void TIntegracaoTav::VerificaDiario() {
    try {
        AdotaDiarioAnterior();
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
        Log.GravaLogTexto(
            "Erro: " + texto +
            U"; nenhum registro será enviado até que o operador execute /NEWJOURNAL"_cp);
        if (!avisoDiario_) ambiente_.RegistraFalha(texto);
        avisoDiario_ = true;
    }
}

void TIntegracaoTav::ProcuraConfiguracao() {
    std::error_code erro;
    if (!std::filesystem::exists(ToSystemPath(Config.ArquivoCfg), erro)) return;
    aguardaConfiguracao_ = false;
    if (AoEncontrarConfiguracao) AoEncontrarConfiguracao();
    // The names the service was started and registered under stay; a
    // ServiceName in the new file takes effect at the next start.
    const std::string nome = Config.ServiceName;
    Config = CarregaConfiguracoes(ambiente_.Executavel);
    if (Config.ServiceName != nome) {
        ambiente_.RegistraFalha("ServiceName=" + Config.ServiceName + " in " + Config.ArquivoCfg +
                                " takes effect at the next start");
        Config.ServiceName = nome;
    }
    AplicaConfiguracoes();
    AvisosInicio();
    ServiceStart();
    contador_ = Config.IntervaloSegundos;  // the first cycle at once, as at a start
}

TIntegracaoTav::~TIntegracaoTav() = default;

void TIntegracaoTav::ServiceStart() {
    EmProcessamento = false;
    Paralisado = false;
    try {
        CriaPastaLog(Config);
        CriaPastaXml(Config);
        Log.Configura(Config.GravaLogTxt, Config.PastaLog);
        Log.GravaLogTexto(U"Serviço Iniciado"_cp);
    } catch (const std::exception&) {
        // Once more; a second failure fails the start.
        Log.Configura(Config.GravaLogTxt, Config.PastaLog);
        Log.GravaLogTexto(U"Serviço Iniciado"_cp);
    }
    try {
        AdotaDiarioAnterior();
    } catch (const std::exception& falha) {
        Log.GravaLogTexto("Erro: " + Mensagem(falha));
    }
    InformaDiarios();
}

void TIntegracaoTav::Inicia() {
    AvisosInicio();
    try {
        ServiceStart();
    } catch (const std::exception& falha) {
        throw Error("the text log cannot be written in " + Config.PastaLog + ": " +
                    Mensagem(falha));
    }
    // Started, a log that cannot be written (a full disk) no longer ends the
    // service: it is told once, and the lines resume when there is room.
    Log.ToleraFalhas([this](std::string_view motivo) { ambiente_.RegistraFalha(motivo); });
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
    if (Paralisado) return;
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
    Log.GravaLogTexto(U"Serviço Retomado"_cp);
}

void TIntegracaoTav::Suspende(std::string_view ocioso, std::string_view estado) {
    if (EmProcessamento) {
        Paralisado = true;
        Log.GravaLogTexto(U"Serviço Paralisado."_cp);
    } else {
        Log.GravaLogTexto(ocioso);
    }
    NotificaGerenciador(estado);
}

void TIntegracaoTav::ServiceShutdown() {
    NotificaGerenciador("STATUS=stopping: the system is shutting down");
    Log.GravaLogTexto(U"Serviço Reiniciado"_cp);
}

void TIntegracaoTav::ServiceExecute(FilaControle& fila) {
    terminado_ = false;
    contador_ = Config.IntervaloSegundos;
    while (!terminado_) {
        // Started without its configuration file, the service looks for it at
        // every tick, so that a file put in place later starts the cycles.
        if (aguardaConfiguracao_) ProcuraConfiguracao();
        contador_ = Incrementa(contador_);
        SinalizaVida();
        if (!Paralisado && Config.IntervaloSegundos > 0 && contador_ >= Config.IntervaloSegundos) {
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
    Log.GravaLogTexto(U"Início da Execução do Serviço"_cp);
    EmProcessamento = true;
    contador_ = 0;
    ciclo_.Inicia(InstanteServico());
    secoesDoCiclo_.clear();
    RegistraAtividade(true);
    metricas_->CicloIniciado(SegundosDesde1970());
    std::string erroCiclo;
    try {
        VerificaDiario();
        std::exception_ptr falha;
        {
            const ArquivoIni leitor(Config.ArquivoCfg);
            try {
                const auto secoes = leitor.LeSecoes();
                // The first section is [Configuracoes], whatever its name.
                for (std::size_t i = 1; i < secoes.size() && !Parando(); ++i) {
                    ProcessaSecao(leitor, secoes[i]);
                }
            } catch (...) {
                falha = std::current_exception();
            }
        }
        LiberaMemoria(Log);
        if (falha) std::rethrow_exception(falha);
        Log.GravaLogTexto(U"Final da Execução do Serviço"_cp);
        EmProcessamento = false;
    } catch (const std::exception& falha) {
        erroCiclo = Mensagem(falha);
        Log.GravaLogTexto(U"Erro ao Executar o Serviço: "_cp + Mensagem(falha));
    }
    AoFimDoCiclo(erroCiclo);
}

void TIntegracaoTav::ProcessaSecao(const ArquivoIni& leitor, const std::string& secao) {
    try {
        Log.GravaLogTexto(U"Carregando as Configurações de ["_cp + secao + "]");
        ciclo_.IniciaSite(secao);
        RegistraAtividade();
        Filial = CarregaFilial(leitor, secao);
        if (!Filial.Ativo) {
            ciclo_.SiteInativo();
            Log.GravaLogTexto(U"Serviço não está Ativo para ["_cp + secao + "]");
            return;
        }
        std::exception_ptr falha;
        alcancada_ = false;
        trabalhada_ = false;
        atrasos_->Descarta();
        try {
            ProcessaFilial(secao);
        } catch (...) {
            falha = std::current_exception();
        }
        // How late the site's events are, whatever became of its routines (a
        // refused authentication leaves them all waiting); not when stopping.
        if (std::exchange(trabalhada_, false) && !Parando()) {
            try {
                atrasos_->LeIdades(*qryRegistros, secao);
            } catch (const std::exception&) {
                // The gauges keep their last reading; the cycle is not the worse for it.
            }
        }
        if (std::exchange(reservada_, false)) {
            // The session's end releases the claim too; this only makes it
            // explicit while the connection is still sound.
            try {
                LiberaReservaBase(*ADOConnection);
            } catch (const std::exception&) {
            }
        }
        metricas_->SiteAlcancado(secao, alcancada_);
        // A failure here replaces the one being handled.
        DesconectaSite(*ADOConnection, Filial.DatabaseName);
        if (falha) std::rethrow_exception(falha);
    } catch (const std::exception& falha) {
        ciclo_.SiteFalhou(Mensagem(falha));
        // Whatever its first word, a site that failed is an error line.
        Log.GravaLogTexto(Mensagem(falha), Gravidade::Erro);
    }
}

void TIntegracaoTav::ProcessaFilial(const std::string& secao) {
    ConectaSite(
        *ADOConnection,
        {Filial.Server, Filial.DatabaseName, Filial.User, Filial.Password, Filial.Driver,
         Filial.OdbcExtra, Filial.Criptografia, Filial.CertificadoCA, Filial.NomeCertificado},
        Log);
    alcancada_ = true;
    if (!ReservaFilial(secao)) return;
    trabalhada_ = true;
    // The site is who its server says it is, whatever name reached it.
    const IdentidadeSite identidade = LeIdentidadeSite(*ADOConnection);
    identidades_[secao] = ChaveSite{true, identidade.Servidor, identidade.Banco};
    // Two sections on one database would relay each pending record twice a
    // cycle: the first one keeps it.
    const auto [primeira, nova] = secoesDoCiclo_.emplace(identidades_[secao], secao);
    if (!nova) {
        ciclo_.SiteIgnorado(std::string(kMesmoBanco) + "[" + primeira->second + "] (" +
                            identidade.Servidor + ", " + identidade.Banco + ")");
        metricas_->SitePulado(secao);
        Log.GravaLogTexto(U"Erro: ["_cp + secao + U"] alcança o mesmo banco de dados que ["_cp +
                              primeira->second + "] (" + identidade.Servidor + ", " +
                              identidade.Banco + U"): ignorada neste ciclo"_cp,
                          Gravidade::Erro);
        return;
    }
    // The site's acceptances whose marks are missing are marked before
    // anything is relayed; without a journal that can be written nothing is.
    diario_->Prepara();
    AceitesDaFilial aceites(*diario_, {true, identidade.Servidor, identidade.Banco},
                            {false, Filial.Server, Filial.DatabaseName});
    MarcaAceitesPendentes(aceites, *qryAtualiza, Log);
    // A damaged journal may have lost acceptances: what it still holds is
    // marked, and nothing is relayed anywhere (the cycle's error line says why).
    if (diario_->Danificado()) return;
    Gateway.Parametros = CarregaParametros(*ADOConnection, Filial.Filial);
    registros_->GravaLog(U"Início do Processamento de ["_cp + secao + "]", "L");
    {
        TADOQuery consulta(*ADOConnection);
        consulta.CommandTimeout = 300;
        MonitoraServico(&consulta, spAtualiza.get(), Tag, DisplayName(), U"Serviço"_cp);
    }
    AvisosParametros();
    if (PreparaTabelas(*spAtualiza)) {
        try {
            AutenticaPortal(Gateway, *registros_);
        } catch (const std::exception& falha) {
            ciclo_.Autenticacao(false);
            // A gateway that cannot be reached is told to the site's own log
            // too, as its authentication error.
            try {
                registros_->GravaLog(U"Erro na Autenticação: "_cp + Mensagem(falha), "L");
            } catch (const std::exception&) {
                // The site's failure line below still reports the outage.
            }
            throw;
        }
    }
    if (!Gateway.Tokens.jwt_pucomex.empty()) {
        ContextoRotina contexto{*qryRegistros,
                                *qrPedidoItem,
                                *qryAtualiza,
                                Gateway,
                                *registros_,
                                Log,
                                [this] { LiberaMemoria(Log); },
                                [this] {
                                    RegistraAtividade();
                                    return Parando();
                                }};
        contexto.Contagem = atrasos_.get();
        contexto.Aceites = &aceites;
        ambiente_.ExecutaRotinas(contexto);
    }
    registros_->GravaLog("Fim do Processamento de [" + secao + "]", "L");
}

bool TIntegracaoTav::ReservaFilial(const std::string& secao) {
    const ReservaSite reserva = ReservaBase(*ADOConnection);
    switch (reserva.Resultado) {
        case ReservaSite::Estado::Concedida:
            reservada_ = true;
            return true;
        case ReservaSite::Estado::Ocupada:
            ciclo_.SiteIgnorado(
                "another instance holds the site database's claim "
                "(sp_getapplock returned " +
                std::to_string(reserva.Codigo) + ")");
            metricas_->SitePulado(secao);
            Log.GravaLogTexto("[" + secao + U"] em processamento por outra instância ("_cp +
                              std::to_string(reserva.Codigo) + "): ignorada neste ciclo");
            return false;
        case ReservaSite::Estado::Recusada:
            break;
    }
    Log.GravaLogTexto("Aviso: a reserva de [" + secao + "] foi recusada pelo banco (" +
                      reserva.Mensagem + "); processada sem reserva");
    return true;
}

void TIntegracaoTav::AvisosParametros() {
    const auto& p = Gateway.Parametros;
    const std::pair<const std::string&, const char*> avisos[] = {
        {p.TavUrlWsTessaline, U"Endereço do WsTessaline não Configurado"_cp},
        {p.TavUrlWsPortal, U"Endereço do Portal não Configurado"_cp},
        {p.TavUrlWsAutenticar, U"Endereço do Portal de Autenticação não Configurado"_cp},
        {p.TavSerialCert, U"Certificado de Autenticação não Configurado"_cp},
        {p.TavPerfil, U"Perfil de Autenticação não Configurado"_cp},
    };
    for (const auto& [valor, mensagem] : avisos) {
        if (valor.empty() || valor == "0") registros_->GravaLog(mensagem, "L");
    }
    if (SemCriptografia(p.TavUrlWsTessaline)) {
        Log.GravaLogTexto(
            "Aviso: WsTessaline sem HTTPS, o segredo do consumidor trafega sem "
            "criptografia [" +
            p.TavUrlWsTessaline + "]");
    }
}

}  // namespace tav
