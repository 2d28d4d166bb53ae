#pragma once

// The monitoring check's report (/STATUS) as a value: the instance's status
// file, journals, configuration and active sites, read without changing any
// of them, and judged into a monitoring-plugin state with its reasons and
// perfdata. service/status_command writes it as text or as JSON.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/ado.hpp"
#include "database/pending_age.hpp"
#include "database/site_status.hpp"
#include "database/site_tls.hpp"
#include "platform/process.hpp"
#include "service/config.hpp"
#include "service/config_check.hpp"
#include "service/cycle_status.hpp"

namespace tav {

// What the check takes of the instance: its names and [Configuracoes] as the
// service object reads them, and a way to make the site connection.
struct InstanciaSituacao {
    std::string Nome;          // the service name: the instance lock's
    std::string NomeExibicao;  // the display name: the database log's DescrServico
    Configuracao Config;
    // A site database connection, not yet open; made once, when a site is active.
    std::function<std::unique_ptr<TADOConnection>()> CriaConexao;
};

namespace situacao {

// How far ahead of this machine's clock a stored instant may be (clocks set
// by a few seconds or minutes) before it is reported: beyond it the clock
// was set back and the instant's age is unknown.
inline constexpr int64_t kToleranciaRelogio = 300;

// Monitoring-plugin states, worst last: the exit code is the number.
enum class Nivel { Ok = 0, Aviso = 1, Critico = 2, Desconhecido = 3 };

const char* NomeNivel(Nivel n);

// One reason for the state; the worst of them give the state and the summary.
struct Motivo {
    Nivel Gravidade;
    std::string Texto;
};

// The journal of accepted relays as /STATUS sees it.
struct EstadoDiario {
    std::string Arquivo;
    bool Utilizavel = true;
    std::string Erro;  // why it cannot be used
    // Damage found in the file (records cut or failing their check before its
    // end): CRITICAL. LeDiario is where the journal's own verdict is taken.
    bool Danificado = false;
    std::string Dano;
    struct Site {
        std::string Servidor, Banco, Secao;  // Secao: empty when no section names it
        int Retidos = 0;
        std::string MaisAntigo;  // the portal's time (DtIntegracao) of the first entry
        // When the oldest entry whose time is known was received (UTC
        // seconds, the service's clock); SemHora: entries whose age is
        // unknown (written by earlier versions, or stamped ahead of the
        // clock), judged as old.
        std::optional<int64_t> MaisAntigoEpoca;
        int SemHora = 0;
    };
    std::vector<Site> Sites;
    int Retidos() const {
        int n = 0;
        for (const auto& s : Sites) n += s.Retidos;
        return n;
    }
};

// A journal of another instance name in the same folder: its live entries,
// or why it cannot be used.
struct OutroDiario {
    std::string Arquivo;
    int Retidos = 0;
    std::string Erro;
};

// One active site as the check found it.
struct SituacaoSite {
    std::string Secao;
    bool Alcancavel = false;
    std::string Erro;
    std::vector<std::pair<std::string, int>> Pendentes;  // routine word, count
    std::optional<SinalServico> Sinal;                   // none: no heartbeat row
    std::vector<EntradaLog> Falhas;                      // of the integration log
    std::vector<EntradaLog> Erros;                       // "E" entries of the database log
    std::optional<ResultadoSite> UltimoCiclo;
    // For a site that sets Criptografia, CertificadoCA or NomeCertificado:
    // whether this connection went encrypted and with the server verified.
    std::optional<SituacaoTls> Tls;
    // The oldest pending event of each routine, in the order of Pendentes.
    std::vector<std::pair<std::string, AtrasoPendente>> Atrasos;
};

// The whole report, judged: what the text and the JSON are written from.
struct Relatorio {
    std::string Servico, NomeServico, Versao;
    std::string ArquivoSituacao, ArquivoCfg;
    int64_t Agora = 0;
    DonoTrava Dono;
    std::optional<ResultadoCiclo> Ciclo;
    std::optional<int64_t> Atividade;  // the last sign of life
    std::string ErroSituacao;          // the status file is there but cannot be read
    // Since when the running service is paused (the status file's); empty
    // when it is not, or no instance runs.
    std::string Pausado;
    int64_t Intervalo = 0, Limite = 0;
    int64_t LimiteAtraso = 0;  // seconds a pending event may wait (LimiteAtrasoEvento); 0: none
    std::vector<Achado> Achados;
    // What the service writes and this account may not: "<path> (<reason>)".
    std::vector<std::string> NaoGravaveis;
    EstadoDiario Diario;
    std::vector<OutroDiario> Outros;
    std::vector<SituacaoSite> Sites;
    std::vector<Motivo> Motivos;
    Nivel Estado = Nivel::Ok;
    std::string Resumo, Desempenho;
    // Every site's password, as the configuration gives it: masked in the
    // database's messages the report's reading gets.
    std::vector<std::string> Senhas;
};

// Reads everything and judges it. Raises when the configuration file cannot
// be read; a site that cannot be reached is part of the report.
Relatorio MontaRelatorio(const InstanciaSituacao& instancia, std::string_view versao);

// Times as the report shows them: ISO 8601 in local time with the offset.
std::string IsoDeEpoca(int64_t segundos);
// A database date-time as the field gives it ("dd/mm/yyyy hh:nn:ss"): the
// database's clock, whose zone is not known here, in ISO 8601 without an
// offset; the text as it is when it is not one.
std::string IsoDoBanco(const std::string& texto);
// The status file's "yyyy-mm-dd hh:nn:ss"; the text as it is when it is not one.
std::string IsoDoCiclo(const std::string& texto);
// "2h 03m", "7m 10s", "42s"; below zero: "0s".
std::string Duracao(int64_t segundos);

}  // namespace situacao
}  // namespace tav
