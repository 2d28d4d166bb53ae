#pragma once

// TIntegracaoTav, the one service object of the process: the run loop and
// its cycles over the site sections of the configuration file, the control
// requests and the operator hooks. It owns the configuration, the current
// site, the gateway's state and the journal of accepted relays; the work on
// one site is the site pipeline's (site_pipeline.hpp), the operations of the
// cycle live in their own folders (database/, gateway/, routines/).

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
#include "service/site_pipeline.hpp"
#include "text/secrets.hpp"

namespace tav {

class DiarioAceites;
class MetricasServico;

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
    // Portal tokens held from the start, as an earlier sign-in with those
    // credentials would have left them (tests); empty: none.
    std::map<CredenciaisPortal, TokensPortal> Tokens;
};

class TIntegracaoTav final : public ServicoHospedado {
  public:
    static constexpr int32_t Tag = kTagServico;  // the service's code in the heartbeat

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
    void AoEncontrarConfiguracao(std::function<void()> chamada) {
        aoEncontrarConfiguracao_ = std::move(chamada);
    }

    // The last cycle, as collected while it ran.
    const ResultadoCiclo& UltimoCiclo() const { return ciclo_.Resultado(); }
    // [Configuracoes] as the service took it (ArquivoCfg, PastaAplicacao, ...).
    const Configuracao& Config() const { return config_; }
    // A cycle is running; one that failed leaves it set until the next start.
    bool EmProcessamento() const { return emProcessamento_; }
    // Held by a stop or pause that came after a failed cycle: no cycle runs
    // until the next start.
    bool Paralisado() const { return paralisado_; }
    // The gateway's parameters, options and the portal tokens held.
    const EstadoGateway& Gateway() const { return gateway_; }

  private:
    // The constructor's phases: the surroundings' defaults; ServiceCreate
    // (the configuration, the names, where alerts go); the metrics and the
    // site pipeline.
    void CompletaAmbiente();
    void ServiceCreate();
    void CriaComponentes();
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
    // Before each cycle: the journal of older versions taken over, the
    // folder's other journals read, damage logged once per cycle.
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
    // text from outside enters: the gateway's answers (gateway_.Ocultos) and
    // the database's messages (the site pipeline's connection).
    Segredos segredos_;
    std::string nome_;
    std::string nomeExibicao_;
    // [Configuracoes]: the folders, switches and intervals of the service.
    Configuracao config_;
    // The site section being processed (Server, DatabaseName, Password, ...).
    ConfiguracaoFilial filial_;
    bool emProcessamento_ = false;
    bool paralisado_ = false;
    // The current site's gateway parameters, the options of the calls and
    // the portal tokens, kept across sites and cycles.
    EstadoGateway gateway_;
    LogTexto log_;
    std::function<void()> aoEncontrarConfiguracao_;
    ColetorCiclo ciclo_;
    bool avisoSituacao_ = false;  // the status file's failure was reported
    std::chrono::steady_clock::time_point ultimaAtividade_{};
    std::string estadoGerenciador_;  // the last STATUS= sent to the service manager
    // The accepted relays not yet marked, of every site; beside the
    // configuration file (ArquivoDiario).
    std::unique_ptr<DiarioAceites> diario_;
    bool avisoDiario_ = false;          // its damage was reported to the system log
    bool aguardaConfiguracao_ = false;  // started without its configuration file
    int32_t contador_ = 0;              // the run loop's tick counter
    bool terminado_ = false;
    FilaControle* fila_ = nullptr;  // the control queue, while a cycle runs
    std::unique_ptr<MetricasServico> metricas_;
    mutable bool avisoMetricas_ = false;   // the metrics file's failure was reported
    mutable double metricasGravadas_ = 0;  // when the file was last written (s since 1970)
    // The work on each site section, with the site's database components.
    std::unique_ptr<ProcessamentoFilial> filiais_;
};

}  // namespace tav
