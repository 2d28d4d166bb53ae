#pragma once

// The work of the cycle on one site section of the configuration file:
// connect, claim the database, learn who its server says it is, mark the
// journal's held acceptances, load the gateway parameters, beat the heart,
// sign in and run the routines; then give the claim back and disconnect.
// It owns the site's database components; the service object owns the rest
// and hands it over by reference.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "database/ado.hpp"
#include "gateway/settings.hpp"
#include "logging/text_log.hpp"
#include "routines/routines.hpp"
#include "service/accept_journal.hpp"
#include "service/config.hpp"
#include "service/cycle_status.hpp"
#include "text/secrets.hpp"

namespace tav {

// Why a section was skipped: an earlier one of the cycle reached its database.
inline constexpr std::string_view kMesmoBanco = "the same database as section ";

// The service's code in the heartbeat.
inline constexpr int32_t kTagServico = 37000;

class AtrasosEventos;
class LogBanco;
class MetricasServico;
class RegistrosSite;

class ProcessamentoFilial {
  public:
    // What the pipeline takes from the service object; every reference
    // outlives it.
    struct Servico {
        const LogTexto& Log;
        ColetorCiclo& Ciclo;
        MetricasServico& Metricas;
        // The current site's secrets, masked in the journal's lines.
        const Segredos& Ocultos;
        // GravaXml and PastaXml, read at every dump.
        const Configuracao& Config;
        // The current site and the gateway's state, which the service's
        // secrets and waits read too.
        ConfiguracaoFilial& Filial;
        EstadoGateway& Gateway;
        std::string NomeExibicao;
        LogTexto::Relogio Relogio;
        std::function<void(ContextoRotina&)> ExecutaRotinas;
        // A sign of life of the running cycle (the status file at most once a minute).
        std::function<void()> Atividade;
        // A stop or a shutdown is queued.
        std::function<bool()> Parando;
    };

    ProcessamentoFilial(Servico servico, std::unique_ptr<TADOConnection> conexao);
    ~ProcessamentoFilial();

    // A new cycle: no section has reached a database yet.
    void IniciaCiclo() { secoesDoCiclo_.clear(); }
    // One site section. Its failure is the site's: logged and recorded in
    // the cycle, never raised, save for the text log's own failure.
    void ProcessaSecao(const ArquivoIni& leitor, const std::string& secao, DiarioAceites& diario);

    // The server's own names of each site section reached in this process:
    // the journal keys its entries by them.
    const std::map<std::string, ChaveSite>& Identidades() const { return identidades_; }

  private:
    void ProcessaFilial(const std::string& secao);
    // The claim on the site database just connected; false: skip the site.
    bool ReservaFilial(const std::string& secao);
    void AvisosParametros();

    const LogTexto& log_;
    ColetorCiclo& ciclo_;
    MetricasServico& metricas_;
    const Segredos& segredos_;
    ConfiguracaoFilial& filial_;
    EstadoGateway& gateway_;
    std::string nomeExibicao_;
    std::function<void(ContextoRotina&)> executaRotinas_;
    std::function<void()> atividade_;
    std::function<bool()> parando_;

    std::unique_ptr<TADOConnection> ADOConnection_;
    std::unique_ptr<TADOStoredProc> spGravaLog_;
    std::unique_ptr<TADOStoredProc> spAtualiza_;
    std::unique_ptr<TADOQuery> qryRegistros_;
    std::unique_ptr<TADOQuery> qryAtualiza_;
    std::unique_ptr<TADOQuery> qrPedidoItem_;
    std::unique_ptr<LogBanco> logBanco_;
    // The site's records: activity log, dumps, integration log.
    std::unique_ptr<RegistrosSite> registrosSite_;
    // The cycle's counts, passed on to the cycle, and how late the events are.
    std::unique_ptr<AtrasosEventos> atrasos_;

    DiarioAceites* diario_ = nullptr;  // while a section is processed
    bool reservada_ = false;           // the current site database is claimed
    bool alcancada_ = false;           // the current site database was connected to
    bool trabalhada_ = false;          // the current site was claimed (or worked without a claim)
    std::map<std::string, ChaveSite> identidades_;
    // The database each section of the running cycle reached, by the
    // server's own names: a second section reaching one is skipped.
    std::map<ChaveSite, std::string> secoesDoCiclo_;
};

}  // namespace tav
