/*
 * Writes one dump file. When dumping is on, it builds the day's folder path from the clock's date
 * and the routine word, makes any missing folders, and then replaces the file's content. Each
 * file-system failure is raised as ErroArquivoXml, carrying the file's path.
 */
#include "gateway/dump_files.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

void GravaArquivoXml(bool GravaXml, std::string_view PastaXml, std::string_view nomeArquivo,
                     std::string_view pasta, std::string_view conteudo,
                     const std::function<DataHora()>& relogio) {
    if (!GravaXml) return;

    const DataHora hoje = relogio ? relogio() : Agora();
    const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
    std::string caminho(PastaXml);
    caminho += std::to_string(hoje.Ano);
    caminho += sep;
    // Month and day are padded to two digits, so month 3 gives "03".
    caminho += FormataNumero(hoje.Mes, 2, 0, false);
    caminho += sep;
    caminho += FormataNumero(hoje.Dia, 2, 0, false);
    caminho += sep;
    caminho += pasta;
    caminho += sep;

    const std::string arquivo = caminho + std::string(nomeArquivo);
    std::error_code erro;
    const std::filesystem::path pastaDoArquivo = ToSystemPath(caminho);
    // The error-code overloads do not raise; only a failure to create the folders is raised.
    if (!std::filesystem::is_directory(pastaDoArquivo, erro)) {
        std::filesystem::create_directories(pastaDoArquivo, erro);
        if (erro) throw ErroArquivoXml(FromSystemText(erro.message()), arquivo);
    }

    try {
        GravaLinha(arquivo, conteudo, Gravacao::Substitui);
    } catch (const Error& falha) {
        throw ErroArquivoXml(falha.what(), arquivo);
    }
}

}  // namespace tav
