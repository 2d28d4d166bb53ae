// The journal of accepted relays as the service finds it at start: the one
// named after ServiceName, as older versions named it, taken over, and every
// journal of the folder holding entries logged.

#include <filesystem>

#include "platform/durable_file.hpp"
#include "service/accept_journal.hpp"
#include "service/integration_service.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {

void TIntegracaoTav::AdotaDiarioAnterior() {
    // Before the journal was named after the configuration file it was named
    // after ServiceName: that file, when still there, becomes this one.
    const std::string anterior = Config.PastaAplicacao + Config.ServiceName + "Aceites.jnl";
    namespace fs = std::filesystem;
    std::error_code erro;
    if (fs::exists(ToSystemPath(diario_->Caminho()), erro) ||
        !fs::exists(ToSystemPath(anterior), erro))
        return;
    // Copied whole, then set aside: the old file is never lost half way.
    fs::copy_file(ToSystemPath(anterior), ToSystemPath(diario_->Caminho() + ".tmp"),
                  fs::copy_options::overwrite_existing, erro);
    if (erro)
        throw Error(U"Diário de envios aceitos "_cp + anterior + U" não pode ser adotado: "_cp +
                    FromSystemText(erro.message()));
    SubstituiArquivo(ToSystemPath(diario_->Caminho() + ".tmp"), ToSystemPath(diario_->Caminho()));
    fs::rename(ToSystemPath(anterior), ToSystemPath(anterior + ".adotado"), erro);
    Log.GravaLogTexto(U"Diário de envios aceitos "_cp + anterior + " adotado como " +
                      diario_->Caminho());
}

void TIntegracaoTav::InformaDiarios() {
    // Every journal of the folder that still holds acceptances, this
    // instance's or another's (an earlier ServiceName, a copy of the program).
    for (const DiarioEncontrado& d : DiariosDaPasta(Config.PastaAplicacao)) {
        if (!d.Erro.empty()) {
            Log.GravaLogTexto(U"Erro: Diário de envios aceitos "_cp + d.Caminho +
                              U" não pode ser lido: "_cp + d.Erro);
        } else if (d.Vivas > 0 || d.Danificado) {
            Log.GravaLogTexto(
                U"Diário de envios aceitos "_cp + d.Caminho + ": " + std::to_string(d.Vivas) +
                " envio(s) aceito(s) sem marca" +
                (d.Caminho == diario_->Caminho() ? "" : U" (de outra instância)"_cp) +
                (d.Danificado ? "; danificado no byte " + std::to_string(d.Posicao) : ""));
        }
    }
}

}  // namespace tav
