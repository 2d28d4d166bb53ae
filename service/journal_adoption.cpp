#include "service/journal_adoption.hpp"

#include <cstring>
#include <filesystem>

#include "platform/durable_file.hpp"
#include "service/accept_journal.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {

void AdotaDiarioAnterior(const DiarioAceites& diario, const Configuracao& config,
                         const LogTexto& log) {
    // Before the journal was named after the configuration file it was named
    // after ServiceName: that file, when still there, becomes this one.
    const std::string anterior = config.PastaAplicacao + config.ServiceName + "Aceites.jnl";
    namespace fs = std::filesystem;
    std::error_code erro;
    if (fs::exists(ToSystemPath(diario.Caminho()), erro) ||
        !fs::exists(ToSystemPath(anterior), erro))
        return;
    // Copied whole and durably, then set aside: the old file is never lost
    // half way, and a crash leaves the copy whole or absent.
    try {
        const ArquivoLido lido = LeArquivoInteiro(anterior, kMaiorDiario);
        if (lido.Ausente) throw Error(FromSystemText(std::strerror(lido.Ausente)));
        if (lido.Excede) throw Error(U"arquivo maior que 1 GB"_cp);
        GravaArquivoInteiro(diario.Caminho(), lido.Dados);
    } catch (const Error& falha) {
        throw Error(U"Diário de envios aceitos "_cp + anterior + U" não pode ser adotado: "_cp +
                    falha.what());
    }
    fs::rename(ToSystemPath(anterior), ToSystemPath(anterior + ".adotado"), erro);
    log.GravaLogTexto(U"Diário de envios aceitos "_cp + anterior + " adotado como " +
                      diario.Caminho());
}

void InformaDiarios(const DiarioAceites& diario, const std::string& pastaAplicacao,
                    const LogTexto& log) {
    // Every journal of the folder that still holds acceptances, this
    // instance's or another's (an earlier ServiceName, a copy of the program).
    for (const DiarioEncontrado& d : DiariosDaPasta(pastaAplicacao)) {
        if (!d.Erro.empty()) {
            log.GravaLogTexto(U"Erro: Diário de envios aceitos "_cp + d.Caminho +
                              U" não pode ser lido: "_cp + d.Erro);
        } else if (d.Vivas > 0 || d.Danificado) {
            log.GravaLogTexto(
                U"Diário de envios aceitos "_cp + d.Caminho + ": " + std::to_string(d.Vivas) +
                " envio(s) aceito(s) sem marca" +
                (d.Caminho == diario.Caminho() ? "" : U" (de outra instância)"_cp) +
                (d.Danificado ? "; danificado no byte " + std::to_string(d.Posicao) : ""));
        }
    }
}

}  // namespace tav
