#include "logging/text_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

struct FechaArquivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void ErroDoSistema(int codigo) {
    if (codigo == 0) codigo = EIO;  // a short write that set nothing
    throw Error(FromSystemText(std::strerror(codigo)));
}

}  // namespace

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
    const DataHora agora = relogio_();
    const std::string arquivo = pasta_ + FormatDateTime("yyyy-mm-dd", agora) + ".txt";
    const std::string linha =
        ToSystemText(FormatDateTime("dd/mm/yyyy hh:nn:ss", agora) + " - " + limpa + "\r\n");

    std::unique_ptr<std::FILE, FechaArquivo> f(AbreArquivo(arquivo, "ab"));
    if (!f) ErroDoSistema(errno);
    if (std::fwrite(linha.data(), 1, linha.size(), f.get()) != linha.size()) ErroDoSistema(errno);
    if (std::fclose(f.release()) != 0) ErroDoSistema(errno);
}

}  // namespace tav
