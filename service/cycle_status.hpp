#pragma once

// What the last cycle did, site by site and routine by routine: collected
// while the cycle runs, kept in a small status file beside the log folder
// after every cycle, and read back by /STATUS.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/routines.hpp"
#include "text/formats.hpp"

namespace tav {

// The longest error a status keeps: the logs have every error whole, and an
// answer's message may be megabytes long.
inline constexpr size_t kResumoErro = 1000;

// The error as a status keeps it: cut at kResumoErro characters, with "...".
std::string ResumoErro(std::string_view erro);

struct ResultadoRotina {
    std::string Rotina;
    int Lidos = 0;           // pending when the routine began
    int Enviados = 0;        // accepted by the portal and marked
    int Recusados = 0;       // refused by the portal and marked 'N'
    int Falhas = 0;          // failed and left pending (429 included)
    std::string UltimoErro;  // at most kResumoErro characters, then "..."
    int Pendentes() const { return Lidos - Enviados - Recusados; }
};

struct ResultadoSite {
    // Ignorado: another instance held the site database; Erro says so.
    enum class Estado { Concluido, Falhou, Inativo, Ignorado };
    std::string Secao;
    Estado Situacao = Estado::Concluido;
    std::string Erro;  // why the site failed as a whole (ResumoErro)
    std::vector<ResultadoRotina> Rotinas;
    // The gateway's authentication in this cycle: not tried (nothing
    // pending, or the site failed before it), tokens received, or failed (no
    // answer, or refused).
    enum class Autenticacao { NaoTentada, Feita, Falhou };
    Autenticacao Autenticou = Autenticacao::NaoTentada;
};

struct ResultadoCiclo {
    std::string Inicio,
        Fim;                 // "yyyy-mm-dd hh:nn:ss" local (TextoSituacao); Fim empty while running
    bool Concluido = false;  // the cycle came to its normal end
    bool EmCurso = false;    // written while the cycle runs: what it did so far
    // The last sign of life ("yyyy-mm-ddThh:nn:ss+hh:mm"): recorded at least
    // once a minute while a cycle runs, and at its end. Empty in files of
    // earlier versions.
    std::string Atividade;
    std::string Erro;  // the whole cycle's failure
    // The journal of accepted relays was damaged: where, and that nothing
    // was relayed (DiarioAceites::TextoDano). Empty when it was sound.
    std::string DiarioDanificado;
    // Since when the service is paused ("yyyy-mm-ddThh:nn:ss+hh:mm"); empty
    // while it is not.
    std::string Pausado;
    std::vector<ResultadoSite> Sites;

    struct Totais {
        int Enviados = 0, Recusados = 0, Falhas = 0, Pendentes = 0;
    };
    static Totais Soma(const ResultadoSite& site);
    Totais Soma() const;
    // A site failed as a whole, or the cycle did (a cycle still running has
    // not failed for being unfinished), or the journal was damaged.
    bool AlgumaFalha() const;
    // Every site that tried to authenticate failed, and one at least tried:
    // nothing at all could be relayed. The first failed site's error, or
    // nothing when the gateway was not down.
    std::optional<std::string> GatewayFora() const;
};

const char* NomeEstado(ResultadoSite::Estado estado);

// Collects one cycle. The frame reports record outcomes through
// ContagemRotinas; the site pipeline reports the rest (its sign-in among them).
class ColetorCiclo final : public ContagemRotinas {
  public:
    // Instants (seconds since 1970, UTC), as the service's clock gives them:
    // the status file shows them in local time, the sign of life with its
    // offset, so that its age is right in any zone and across a clock change.
    void Inicia(int64_t agora);
    void Termina(int64_t agora, bool concluido, std::string_view erro);
    // A sign of life of the running cycle.
    void Atividade(int64_t agora);
    // The same from a local date and time (tests).
    void Inicia(const DataHora& agora) { Inicia(SegundosEpoca(agora)); }
    void Termina(const DataHora& agora, bool concluido, std::string_view erro) {
        Termina(SegundosEpoca(agora), concluido, erro);
    }
    void IniciaSite(std::string_view secao);
    void SiteInativo();
    void SiteFalhou(std::string_view erro);
    void DiarioDanificado(std::string_view texto) { ciclo_.DiarioDanificado = texto; }
    void SiteIgnorado(std::string_view motivo);
    void Autenticacao(bool feita);
    // The service paused between two cycles, and resumed.
    void Pausa(const DataHora& agora) { ciclo_.Pausado = TextoIso8601(agora); }
    void Retoma() { ciclo_.Pausado.clear(); }
    const ResultadoCiclo& Resultado() const { return ciclo_; }

    void Lidos(std::string_view rotina, int quantidade) override;
    void Aceito(std::string_view rotina) override;
    void Recusado(std::string_view rotina, std::string_view erro) override;
    void Falhou(std::string_view rotina, std::string_view erro) override;
    void ErroRotina(std::string_view rotina, std::string_view erro) override;

  private:
    ResultadoSite* Site();
    ResultadoRotina& Rotina(std::string_view rotina);

    ResultadoCiclo ciclo_;
};

// The status file: the executable's folder + ServiceName + "Status.ini".
std::string ArquivoSituacao(std::string_view pastaAplicacao, std::string_view ServiceName);

// Written as a temporary file, then renamed over the old one. Raises Error.
void GravaSituacao(std::string_view arquivo, const ResultadoCiclo& ciclo);
// False when the file is missing or holds no cycle.
bool LeSituacao(std::string_view arquivo, ResultadoCiclo& ciclo);

// "25 relayed, 1 refused, 1 failed, 3 left pending"
std::string TextoTotais(const ResultadoCiclo::Totais& totais);

}  // namespace tav
