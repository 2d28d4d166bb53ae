/*
 * Cleans log messages and writes each one as a line appended to a daily file named from the
 * injected clock, after sending error and warning lines to the journal. TextoDeLog uses
 * PrecisaLimpar to decide whether a copy is needed at all. Both GravaLogTexto overloads pass the
 * result to Grava, which drops blank lines and, when the log is off, information lines. Grava
 * keeps failure state (falha_, perdidas_) across const calls. Once ToleraFalhas has set aviso_,
 * failed writes are counted instead of raised, and the count is reported before the next line that
 * is written.
 */
#include "logging/text_log.hpp"

#include "logging/journal.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

namespace {

constexpr std::string_view kErroGenerico = "General SQL error.";
constexpr std::string_view kPrefixosProvedor[] = {"[Microsoft][ODBC SQL Server Driver][SQL Server]",
                                                  "[Microsoft][ODBC SQL Server Driver][DBNETLIB]"};

void RemoveQuebrasNoLugar(std::string& texto) {
    SubstituiTodasNoLugar(texto, "\r\n", "");
    // The second pass catches pairs the first one exposed: "\r\r\n\n" loses its middle "\r\n" and
    // becomes "\r\n", which this pass then removes.
    SubstituiTodasNoLugar(texto, "\r\n", "");
    SubstituiTodasNoLugar(texto, "\t", "");
}

void LimpaMensagemNoLugar(std::string& texto) {
    // CR LF becomes a blank before the trim, so a break at either end is trimmed away.
    SubstituiTodasNoLugar(texto, "\r\n", " ");
    SubstituiTodasNoLugar(texto, kErroGenerico, "");
    TrimNoLugar(texto);
    for (std::string_view prefixo : kPrefixosProvedor) SubstituiTodasNoLugar(texto, prefixo, "");
}

// False only where both cleanings would give the text back unchanged.
bool PrecisaLimpar(std::string_view texto) {
    if (texto.find("\r\n") != std::string_view::npos) return true;
    if (texto.find('\t') != std::string_view::npos) return true;
    if (texto.find(kErroGenerico) != std::string_view::npos) return true;
    for (std::string_view prefixo : kPrefixosProvedor)
        if (texto.find(prefixo) != std::string_view::npos) return true;
    // Leading or trailing blanks matter only because LimpaMensagemNoLugar trims them.
    return !texto.empty() && (Branco(texto.front()) || Branco(texto.back()));
}

}  // namespace

std::string RemoveQuebras(std::string_view texto) {
    std::string r(texto);
    RemoveQuebrasNoLugar(r);
    return r;
}

std::string LimpaMensagem(std::string_view texto) {
    std::string r(texto);
    LimpaMensagemNoLugar(r);
    return r;
}

// The returned view may point into copia, so the caller must keep copia alive and unchanged while
// it uses the result.
std::string_view TextoDeLog(std::string_view mensagem, std::string& copia) {
    if (!PrecisaLimpar(mensagem)) return mensagem;
    copia.assign(mensagem);
    RemoveQuebrasNoLugar(copia);
    LimpaMensagemNoLugar(copia);
    return copia;
}

LogTexto::LogTexto(bool grava, std::string pasta, Relogio relogio)
    : grava_(grava), pasta_(std::move(pasta)), relogio_(std::move(relogio)) {
    // An empty clock would throw on the first write, so it falls back to Agora.
    if (!relogio_) relogio_ = Agora;
}

void LogTexto::Configura(bool grava, std::string pasta) {
    grava_ = grava;
    pasta_ = std::move(pasta);
}

void LogTexto::GravaLogTexto(std::string_view mensagem) const {
    // Only a line that may be an error or a warning is cleaned when the log is off.
    if (!grava_ && !mensagem.starts_with("Erro") && !mensagem.starts_with("Aviso")) return;
    std::string copia;
    const std::string_view limpa = TextoDeLog(mensagem, copia);
    // The severity is read from the cleaned text, so a message that began with blanks before
    // "Erro" still counts as an error.
    Grava(limpa, GravidadeDaLinha(limpa));
}

void LogTexto::GravaLogTexto(std::string_view mensagem, Gravidade gravidade) const {
    if (!grava_ && gravidade == Gravidade::Informacao) return;
    std::string copia;
    Grava(TextoDeLog(mensagem, copia), gravidade);
}

void LogTexto::Grava(std::string_view limpa, Gravidade gravidade) const {
    // Off, the text log still lets the operator's alerts through.
    if (SoBrancos(limpa) || (!grava_ && gravidade == Gravidade::Informacao)) return;
    EspelhaNoJournal(limpa, gravidade);
    if (!grava_) return;
    const DataHora agora = relogio_();
    const std::string arquivo = pasta_ + NomeDiario(agora) + ".txt";
    const std::string inicio = CarimboLinhaLog(agora) + " - ";
    try {
        // The lost-lines warning goes first, in the same file and with the same timestamp, so it
        // reads in order before the line that succeeded.
        if (perdidas_ > 0) {
            GravaLinha(arquivo, inicio,
                       "Aviso: " + std::to_string(perdidas_) +
                           U" linha(s) do log não gravada(s): "_cp + falha_,
                       Gravacao::Acrescenta);
            perdidas_ = 0;
        }
        GravaLinha(arquivo, inicio, limpa, Gravacao::Acrescenta);
    } catch (const std::exception& erro) {
        std::string motivo = "Erro ao gravar o log " + arquivo + ": " + erro.what();
        // Before ToleraFalhas is called, every write failure reaches the caller as Error.
        if (!aviso_) throw Error(motivo);
        // A repeated reason is not announced again; only a change of reason is.
        if (motivo != falha_) aviso_(motivo);
        falha_ = std::move(motivo);
        ++perdidas_;
        return;
    }
    // Clearing the reason after a success means a later failure with the same reason is announced
    // again.
    falha_.clear();
}

}  // namespace tav
