#include "logging/text_log.hpp"

#include "logging/journal.hpp"
#include "text/codepage.hpp"
#include "text/helpers.hpp"

namespace tav {

std::string RemoveQuebras(std::string_view texto) {
    std::string r = SubstituiTodas(texto, "\r\n", "");
    r = SubstituiTodas(r, "\r\n", "");
    return SubstituiTodas(r, "\t", "");
}

std::string LimpaMensagem(std::string_view texto) {
    std::string r = SubstituiTodas(texto, "\r\n", " ");
    r = Trim(SubstituiTodas(r, "General SQL error.", ""));
    r = SubstituiTodas(r, "[Microsoft][ODBC SQL Server Driver][SQL Server]", "");
    return SubstituiTodas(r, "[Microsoft][ODBC SQL Server Driver][DBNETLIB]", "");
}

LogTexto::LogTexto(bool grava, std::string pasta, Relogio relogio)
    : grava_(grava), pasta_(std::move(pasta)), relogio_(std::move(relogio)) {
    if (!relogio_) relogio_ = Agora;
}

void LogTexto::Configura(bool grava, std::string pasta) {
    grava_ = grava;
    pasta_ = std::move(pasta);
}

void LogTexto::GravaLogTexto(std::string_view mensagem) const {
    if (!grava_) return;
    const std::string limpa = LimpaMensagem(RemoveQuebras(mensagem));
    if (Trim(limpa).empty()) return;
    EspelhaNoJournal(limpa);
    const DataHora agora = relogio_();
    const std::string arquivo = pasta_ + FormatDateTime("yyyy-mm-dd", agora) + ".txt";
    GravaLinha(arquivo, FormatDateTime("dd/mm/yyyy hh:nn:ss", agora) + " - " + limpa,
               Gravacao::Acrescenta);
}

}  // namespace tav
