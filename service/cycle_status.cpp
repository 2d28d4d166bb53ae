/*
 * Builds a ResultadoCiclo while a cycle runs, and moves it to and from the status file.
 * ColetorCiclo keeps one ResultadoCiclo: Inicia clears it, each IniciaSite appends a site that
 * later site and routine calls treat as the current one, and Termina stamps the end. GravaSituacao
 * writes the result as INI sections [Ciclo], [SiteN] and [SiteN.M], and LeSituacao reads the same
 * key names and state words back, so the two and NomeEstado must change together.
 */
#include "service/cycle_status.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/durable_file.hpp"
#include "service/config.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

// Pendentes is Lidos minus Enviados and Recusados, so failures still count as pending: Lidos 30,
// Enviados 25, Recusados 1 and Falhas 1 gives 4 pending.
ResultadoCiclo::Totais ResultadoCiclo::Soma(const ResultadoSite& site) {
    Totais t;
    for (const auto& r : site.Rotinas) {
        t.Enviados += r.Enviados;
        t.Recusados += r.Recusados;
        t.Falhas += r.Falhas;
        t.Pendentes += r.Pendentes();
    }
    return t;
}

ResultadoCiclo::Totais ResultadoCiclo::Soma() const {
    Totais t;
    for (const auto& site : Sites) {
        const Totais s = Soma(site);
        t.Enviados += s.Enviados;
        t.Recusados += s.Recusados;
        t.Falhas += s.Falhas;
        t.Pendentes += s.Pendentes;
    }
    return t;
}

bool ResultadoCiclo::AlgumaFalha() const {
    // A cycle that is neither concluded nor running ended early. A damaged journal counts as a
    // failure even when the cycle concluded.
    if ((!Concluido && !EmCurso) || !DiarioDanificado.empty()) return true;
    for (const auto& site : Sites)
        if (site.Situacao == ResultadoSite::Estado::Falhou) return true;
    return false;
}

// These words go into the status file. LeSituacao reads any other word as completed, including the
// empty text returned for a value outside the enum.
const char* NomeEstado(ResultadoSite::Estado estado) {
    switch (estado) {
        case ResultadoSite::Estado::Concluido:
            return "completed";
        case ResultadoSite::Estado::Falhou:
            return "failed";
        case ResultadoSite::Estado::Inativo:
            return "inactive";
        case ResultadoSite::Estado::Ignorado:
            return "skipped";
    }
    return "";
}

std::string ResumoErro(std::string_view erro) {
    // Counts chars of the view. A 1500-char error keeps its first 1000 chars plus "...", 1003 in
    // all, while an error of exactly 1000 stays whole.
    if (erro.size() <= kResumoErro) return std::string(erro);
    return std::string(erro.substr(0, kResumoErro)) + "...";
}

void ColetorCiclo::Inicia(int64_t agora) {
    // Clears everything left from the previous cycle, its sites and Pausado included, before
    // stamping the start.
    ciclo_ = {};
    ciclo_.Inicio = TextoSituacao(DataHoraLocal(agora));
    ciclo_.EmCurso = true;
    ciclo_.Atividade = Iso8601Local(agora);
}

void ColetorCiclo::Termina(int64_t agora, bool concluido, std::string_view erro) {
    ciclo_.Fim = TextoSituacao(DataHoraLocal(agora));
    ciclo_.EmCurso = false;
    ciclo_.Atividade = Iso8601Local(agora);
    ciclo_.Concluido = concluido;
    ciclo_.Erro = erro;
}

void ColetorCiclo::Atividade(int64_t agora) {
    ciclo_.Atividade = Iso8601Local(agora);
}

void ColetorCiclo::IniciaSite(std::string_view secao) {
    // The new site becomes the current one for the Site* calls below. A section started twice gets
    // two entries.
    ciclo_.Sites.push_back({std::string(secao), ResultadoSite::Estado::Concluido, {}, {}});
}

ResultadoSite* ColetorCiclo::Site() {
    // The current site is the last one appended. Before any IniciaSite this is null, and the site
    // calls below then record nothing.
    return ciclo_.Sites.empty() ? nullptr : &ciclo_.Sites.back();
}

void ColetorCiclo::SiteInativo() {
    if (auto* s = Site()) s->Situacao = ResultadoSite::Estado::Inativo;
}

void ColetorCiclo::SiteIgnorado(std::string_view motivo) {
    if (auto* s = Site()) {
        s->Situacao = ResultadoSite::Estado::Ignorado;
        s->Erro = ResumoErro(motivo);
    }
}

void ColetorCiclo::Autenticacao(bool feita) {
    if (auto* s = Site())
        s->Autenticou =
            feita ? ResultadoSite::Autenticacao::Feita : ResultadoSite::Autenticacao::Falhou;
}

// Any site that authenticated means the gateway answered, so the result is empty. Otherwise the
// first site whose authentication failed gives its Erro, which is still present even when empty.
// With no site having tried, the result is empty.
std::optional<std::string> ResultadoCiclo::GatewayFora() const {
    std::optional<std::string> erro;
    for (const auto& s : Sites) {
        if (s.Autenticou == ResultadoSite::Autenticacao::Feita) return std::nullopt;
        if (s.Autenticou == ResultadoSite::Autenticacao::Falhou && !erro) erro = s.Erro;
    }
    return erro;
}

void ColetorCiclo::SiteFalhou(std::string_view erro) {
    if (auto* s = Site()) {
        s->Situacao = ResultadoSite::Estado::Falhou;
        s->Erro = ResumoErro(erro);
    }
}

ResultadoRotina& ColetorCiclo::Rotina(std::string_view rotina) {
    // Counts reported before any IniciaSite go to a site with an empty section, so they are not
    // lost.
    if (ciclo_.Sites.empty()) IniciaSite("");
    auto& rotinas = ciclo_.Sites.back().Rotinas;
    // Searches the current site only, so the same routine in another site gets its own entry.
    for (auto& r : rotinas)
        if (r.Rotina == rotina) return r;
    rotinas.push_back({});
    rotinas.back().Rotina = rotina;
    return rotinas.back();
}

void ColetorCiclo::Lidos(std::string_view rotina, int quantidade) {
    Rotina(rotina).Lidos += quantidade;
}

void ColetorCiclo::Aceito(std::string_view rotina) {
    ++Rotina(rotina).Enviados;
}

void ColetorCiclo::Recusado(std::string_view rotina, std::string_view erro) {
    auto& r = Rotina(rotina);
    ++r.Recusados;
    // Each refusal overwrites UltimoErro, so only the latest error is kept.
    r.UltimoErro = ResumoErro(erro);
}

void ColetorCiclo::Falhou(std::string_view rotina, std::string_view erro) {
    auto& r = Rotina(rotina);
    ++r.Falhas;
    r.UltimoErro = ResumoErro(erro);
}

void ColetorCiclo::ErroRotina(std::string_view rotina, std::string_view erro) {
    Rotina(rotina).UltimoErro = ResumoErro(erro);
}

// --- the status file ----------------------------------------------------------

namespace {

// One line per value: line breaks would start a new key.
std::string Valor(std::string_view texto) {
    std::string r;
    // Each CR, LF or tab becomes a space, and then the ends are trimmed: "a\r\nb " is written as
    // "a  b".
    for (char c : texto) r += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    return Trim(r);
}

}  // namespace

std::string ArquivoSituacao(std::string_view pastaAplicacao, std::string_view ServiceName) {
    // Plain concatenation, so pastaAplicacao must already end with its separator: "app/" and "X"
    // give "app/XStatus.ini".
    return std::string(pastaAplicacao) + std::string(ServiceName) + "Status.ini";
}

void GravaSituacao(std::string_view arquivo, const ResultadoCiclo& ciclo) {
    // LeSituacao reads keys by name, so the names must match there, but their order does not
    // matter. Inicio and Fim are written as they stand; the other free texts pass through Valor.
    std::string t = "[Ciclo]\r\nInicio=" + ciclo.Inicio + "\r\nFim=" + ciclo.Fim +
                    "\r\nConcluido=" + (ciclo.Concluido ? "S" : "N") +
                    "\r\nEmCurso=" + (ciclo.EmCurso ? "S" : "N") +
                    "\r\nAtividade=" + Valor(ciclo.Atividade) + "\r\nErro=" + Valor(ciclo.Erro) +
                    "\r\nDiarioDanificado=" + Valor(ciclo.DiarioDanificado) +
                    "\r\nPausado=" + Valor(ciclo.Pausado) +
                    "\r\nSites=" + std::to_string(ciclo.Sites.size()) + "\r\n";
    for (size_t i = 0; i < ciclo.Sites.size(); ++i) {
        const auto& s = ciclo.Sites[i];
        // Sections are numbered from 1, so the second site's third routine is [Site2.3]. The Sites
        // and Rotinas counts tell LeSituacao how many sections to read.
        const std::string nome = "Site" + std::to_string(i + 1);
        t += "[" + nome + "]\r\nSecao=" + Valor(s.Secao) + "\r\nEstado=" + NomeEstado(s.Situacao) +
             "\r\nErro=" + Valor(s.Erro) + "\r\nRotinas=" + std::to_string(s.Rotinas.size()) +
             "\r\nAutenticacao=" +
             (s.Autenticou == ResultadoSite::Autenticacao::Feita    ? "ok"
              : s.Autenticou == ResultadoSite::Autenticacao::Falhou ? "failed"
                                                                    : "") +
             "\r\n";
        for (size_t j = 0; j < s.Rotinas.size(); ++j) {
            const auto& r = s.Rotinas[j];
            t += "[" + nome + "." + std::to_string(j + 1) + "]\r\nRotina=" + Valor(r.Rotina) +
                 "\r\nLidos=" + std::to_string(r.Lidos) +
                 "\r\nEnviados=" + std::to_string(r.Enviados) +
                 "\r\nRecusados=" + std::to_string(r.Recusados) +
                 "\r\nFalhas=" + std::to_string(r.Falhas) + "\r\nErro=" + Valor(r.UltimoErro) +
                 "\r\n";
        }
    }
    try {
        // The text is converted to the system code page and ends with one more CRLF.
        GravaArquivoInteiro(arquivo, ToSystemText(t) + "\r\n");
    } catch (const FalhaGravacao& falha) {
        // A failure to rename over the old file names the status file itself. Any other failure
        // names the temporary file and gives the cause.
        if (falha.Substituindo())
            throw Error("the status file " + std::string(arquivo) + " cannot be replaced");
        throw Error("the status file " + ArquivoTemporario(arquivo) +
                    " cannot be written: " + falha.what());
    }
}

bool LeSituacao(std::string_view arquivo, ResultadoCiclo& ciclo) {
    const ArquivoIni ini{arquivo};
    // The output is cleared first, so on false the caller holds an empty cycle, not the one it
    // passed in.
    ciclo = {};
    ciclo.Inicio = ini.LeTexto("Ciclo", "Inicio", "");
    // No Inicio means no cycle, so a missing file or one that holds no cycle returns false.
    if (ciclo.Inicio.empty()) return false;
    ciclo.Fim = ini.LeTexto("Ciclo", "Fim", "");
    ciclo.Concluido = ini.LeTexto("Ciclo", "Concluido", "N") == "S";
    ciclo.EmCurso = ini.LeTexto("Ciclo", "EmCurso", "N") == "S";
    ciclo.Atividade = ini.LeTexto("Ciclo", "Atividade", "");
    ciclo.Erro = ini.LeTexto("Ciclo", "Erro", "");
    ciclo.DiarioDanificado = ini.LeTexto("Ciclo", "DiarioDanificado", "");
    ciclo.Pausado = ini.LeTexto("Ciclo", "Pausado", "");
    const int sites = ini.LeInteiro("Ciclo", "Sites", 0);
    // Reads at most 10000 sites and 100 routines per site, whatever the counts say. A count of
    // zero or less reads none.
    for (int i = 1; i <= sites && i <= 10000; ++i) {
        const std::string nome = "Site" + std::to_string(i);
        ResultadoSite s;
        s.Secao = ini.LeTexto(nome, "Secao", "");
        const std::string estado = ini.LeTexto(nome, "Estado", "");
        s.Situacao = estado == "failed"     ? ResultadoSite::Estado::Falhou
                     : estado == "inactive" ? ResultadoSite::Estado::Inativo
                     : estado == "skipped"  ? ResultadoSite::Estado::Ignorado
                                            : ResultadoSite::Estado::Concluido;
        s.Erro = ini.LeTexto(nome, "Erro", "");
        const std::string autenticacao = ini.LeTexto(nome, "Autenticacao", "");
        // Anything other than ok or failed, the empty value included, reads back as not tried,
        // which matches what GravaSituacao writes for NaoTentada.
        s.Autenticou = autenticacao == "ok"       ? ResultadoSite::Autenticacao::Feita
                       : autenticacao == "failed" ? ResultadoSite::Autenticacao::Falhou
                                                  : ResultadoSite::Autenticacao::NaoTentada;
        const int rotinas = ini.LeInteiro(nome, "Rotinas", 0);
        for (int j = 1; j <= rotinas && j <= 100; ++j) {
            const std::string sr = nome + "." + std::to_string(j);
            ResultadoRotina r;
            r.Rotina = ini.LeTexto(sr, "Rotina", "");
            r.Lidos = ini.LeInteiro(sr, "Lidos", 0);
            r.Enviados = ini.LeInteiro(sr, "Enviados", 0);
            r.Recusados = ini.LeInteiro(sr, "Recusados", 0);
            r.Falhas = ini.LeInteiro(sr, "Falhas", 0);
            r.UltimoErro = ini.LeTexto(sr, "Erro", "");
            s.Rotinas.push_back(std::move(r));
        }
        ciclo.Sites.push_back(std::move(s));
    }
    return true;
}

std::string TextoTotais(const ResultadoCiclo::Totais& t) {
    return std::to_string(t.Enviados) + " relayed, " + std::to_string(t.Recusados) + " refused, " +
           std::to_string(t.Falhas) + " failed, " + std::to_string(t.Pendentes) + " left pending";
}

}  // namespace tav
