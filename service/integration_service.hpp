#pragma once

// TIntegracaoTav, the one service object of the process: it owns the
// configuration, the site being processed, the gateway parameters and
// tokens and the database components, and runs the run loop and its cycles
// over the site databases of the configuration file.
//
// The operations of the cycle live in their own folders (database/,
// gateway/, routines/); the object hands them the state they need.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "database/ado.hpp"
#include "gateway/settings.hpp"
#include "logging/text_log.hpp"
#include "platform/service_host.hpp"
#include "routines/routines.hpp"
#include "service/accept_journal.hpp"
#include "service/config.hpp"
#include "service/cycle_status.hpp"
#include "service/event_delay.hpp"
#include "text/secrets.hpp"

namespace tav {

// Why a section was skipped: an earlier one of the cycle reached its database.
inline constexpr std::string_view kMesmoBanco = "the same database as section ";

class DiarioAceites;
class LogBanco;
class MetricasServico;
class RegistrosSite;

// What the service object takes from its surroundings. Every member but
// CriaConexao left empty means the real thing; tests replace them.
struct AmbienteServico {
    // Full path of the program: the configuration file and the folders lie
    // beside it. Empty: the running program.
    std::string Executavel;
    // The run loop's one-second sleep.
    std::function<void(std::chrono::milliseconds)> Dorme;
    // Date and time of the text log's lines and files.
    LogTexto::Relogio Relogio;
    // The site database connection; required (the program passes ODBC's).
    std::function<std::unique_ptr<TADOConnection>()> CriaConexao;
    // The nine routines, in the cycle's order.
    std::function<void(ContextoRotina&)> ExecutaRotinas;
    // Where a failure that the service cannot log itself is recorded (a
    // stop, pause or shutdown handler that could not write its line).
    // Empty: the standard error, which systemd keeps in the journal.
    std::function<void(std::string_view)> RegistraFalha;
    // The program's version, as the metrics give it; empty: "0".
    std::string Versao;
};

// "no configuration file: <path> was not found"
std::string AvisoSemConfiguracao(std::string_view arquivo);

class TIntegracaoTav final : public ServicoHospedado {
  public:
    static constexpr int32_t Tag = 37000;  // the service's code in the heartbeat

    // ServiceCreate: reads [Configuracoes] and completes the names. Raises
    // Error when the instance name cannot make a service name.
    explicit TIntegracaoTav(AmbienteServico ambiente);
    ~TIntegracaoTav() override;

    const std::string& Name() const { return nome_; }
    const std::string& DisplayName() const { return nomeExibicao_; }
    const std::string& Executavel() const { return ambiente_.Executavel; }

    void ServiceStart();
    // Returns once a stop or a shutdown has been taken from the queue.
    void ServiceExecute(FilaControle& fila);
    void ServiceStop();
    void ServicePause();
    void ServiceContinue();
    void ServiceShutdown();

    // One cycle over the site sections of the configuration file. With the
    // control queue, a stop or shutdown queued meanwhile ends the cycle
    // between two records, and the pause and 429 waits end early; the
    // request itself stays queued for the run loop.
    void ExecutaCiclo(FilaControle* fila = nullptr);

    // True while a cycle runs with a queue holding a stop or a shutdown.
    bool Parando() const;
    // The gateway's waits (ms): on the queue, so that a stop ends them.
    // False when a stop cut the wait short. A long wait is a sign of life
    // every minute.
    bool Espera(long long milissegundos);

    // ServicoHospedado
    // ServiceStart, its failure (the text log's second attempt) naming the log folder.
    void Inicia() override;
    void Executa(FilaControle& fila) override { ServiceExecute(fila); }

    // The operator's way out of a damaged journal of accepted relays (see
    // DiarioAceites::Recomeca): the text to show. Raises Error.
    std::string RecomecaDiario();
    const DiarioAceites& Diario() const { return *diario_; }
    // Called once when a configuration file that was missing at the start
    // appears, before the service takes it: the program takes the instance
    // lock there, as none is made without a configuration. May raise.
    std::function<void()> AoEncontrarConfiguracao;

    // The last cycle, as collected while it ran.
    const ResultadoCiclo& UltimoCiclo() const { return ciclo_.Resultado(); }

    // State (the system's names).
    Configuracao Config;  // ArquivoCfg, IntervaloSegundos, ServiceName, GravaLogTxt, GravaXml,
                          // PastaLog, PastaXml
    ConfiguracaoFilial Filial;  // the current site: Ativo, Server, DatabaseName, User, ...
    bool EmProcessamento = false;
    bool Paralisado = false;
    EstadoGateway Gateway;  // TavUrlWs..., TavPerfil; jwt_pucomex, jwt_token, access_token
    LogTexto Log;

    std::unique_ptr<TADOConnection> ADOConnection;
    std::unique_ptr<TADOStoredProc> spGravaLog;
    std::unique_ptr<TADOStoredProc> spAtualiza;
    std::unique_ptr<TADOQuery> qryRegistros;
    std::unique_ptr<TADOQuery> qryAtualiza;
    std::unique_ptr<TADOQuery> qrPedidoItem;

  private:
    void ProcessaSecao(const ArquivoIni& leitor, const std::string& secao);
    void ProcessaFilial(const std::string& secao);
    // The claim on the site database just connected; false: skip the site.
    bool ReservaFilial(const std::string& secao);
    void AvisosParametros();
    void AtendePedido(PedidoControle pedido, FilaControle& fila);
    void Trata(void (TIntegracaoTav::*manipulador)());
    // Stop and pause alike: a running cycle is told to halt and says so; an
    // idle service logs `ocioso`. Then the manager hears `estado`.
    void Suspende(std::string_view ocioso, std::string_view estado);
    // Operator hooks (service/cycle_end.cpp): warnings once per start, and
    // after every cycle its status file, retention and the manager's status.
    void AvisosInicio();
    // The [Configuracoes] values the gateway and the journal take.
    void AplicaConfiguracoes();
    // Takes a configuration file that appeared after the start.
    void ProcuraConfiguracao();
    void AoFimDoCiclo(const std::string& erro);
    // The journal of accepted relays: the one named after ServiceName, as
    // older versions named it, taken over; every journal of the folder
    // holding entries logged at start; damage logged once per cycle.
    void AdotaDiarioAnterior();
    void InformaDiarios();
    void VerificaDiario();
    // While a cycle runs: what it did so far and the time, in the status
    // file, at most once a minute unless forced; /STATUS measures a stall
    // from the last one.
    void RegistraAtividade(bool forca = false);
    DataHora AgoraServico() const;
    // The same as an instant (seconds since 1970, UTC): the system clock's,
    // or the test clock's local time taken in this machine's zone.
    int64_t InstanteServico() const;
    // Metrics and watchdog (service/service_metrics.cpp): the file written
    // now, when one is configured; a sign of life from inside a cycle (the
    // watchdog at once, the metrics file about once a minute).
    void GravaMetricasAgora() const;
    void SinalDeVida() const;

    AmbienteServico ambiente_;
    // The secrets of the current site and its portal session, masked where
    // text from outside enters: the gateway's answers (Gateway.Ocultos) and
    // the database's messages (ADOConnection).
    Segredos segredos_;
    std::string nome_;
    std::string nomeExibicao_;
    std::unique_ptr<LogBanco> logBanco_;
    std::unique_ptr<RegistrosSite> registrosSite_;
    ColetorCiclo ciclo_;
    bool avisoSituacao_ = false;  // the status file's failure was reported
    std::chrono::steady_clock::time_point ultimaAtividade_{};
    std::string estadoGerenciador_;  // the last STATUS= sent to the service manager
    // The site's records as the cycle writes them, counted on the way.
    std::unique_ptr<RegistrosGateway> registros_;
    // The accepted relays not yet marked, of every site; beside the
    // configuration file (ArquivoDiario).
    std::unique_ptr<DiarioAceites> diario_;
    bool avisoDiario_ = false;          // its damage was reported to the system log
    bool aguardaConfiguracao_ = false;  // started without its configuration file
    int32_t contador_ = 0;              // the run loop's tick counter
    bool terminado_ = false;
    FilaControle* fila_ = nullptr;  // the control queue, while a cycle runs
    bool reservada_ = false;        // the current site database is claimed
    bool alcancada_ = false;        // the current site database was connected to
    std::unique_ptr<MetricasServico> metricas_;
    // The cycle's counts, passed on to ciclo_, and how late the events are.
    std::unique_ptr<AtrasosEventos> atrasos_;
    bool trabalhada_ = false;  // the current site was claimed (or worked without a claim)
    mutable bool avisoMetricas_ = false;   // the metrics file's failure was reported
    mutable double metricasGravadas_ = 0;  // when the file was last written (s since 1970)
    // The server's own names of each site section reached in this process:
    // the journal keys its entries by them.
    std::map<std::string, ChaveSite> identidades_;
    // The database each section of the running cycle reached, by the
    // server's own names: a second section reaching one is skipped.
    std::map<ChaveSite, std::string> secoesDoCiclo_;
};

}  // namespace tav
