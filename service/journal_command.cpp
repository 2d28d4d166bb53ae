/*
 * Builds the listing of a folder's journals of accepted relays: each file is read with LeDiario
 * and gives one line for its state and one per readable entry. The result code is 0 when all
 * journals are empty, 1 when any holds unmarked entries, and 2 once any is damaged or unreadable;
 * std::max keeps a 2 from dropping back to 1.
 */
#include "service/journal_command.hpp"

#include <algorithm>
#include <exception>

#include "service/accept_journal.hpp"
#include "text/date_time.hpp"

namespace tav {
namespace {

// Control bytes (below 0x20, and DEL) become '?', so text read from a journal stays on its own
// line.
std::string Visivel(std::string texto) {
    std::replace_if(
        texto.begin(), texto.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return texto;
}

// "1 accepted relays" too: the package's removal has always said it so.
std::string Envios(size_t n) {
    return std::to_string(n) + " accepted relays";
}

std::string LinhaEntrada(const LeituraDiario::Entrada& e) {
    const EnvioAceito& v = e.Envio;
    std::string linha = "  " + e.Site.Servidor + "/" + e.Site.Banco;
    if (!e.Site.Propria) linha += " (as the configuration named it)";
    linha += ": " + v.Rotina + " Registro " + v.Registro + " Protocolo " + v.Protocolo +
             ", received " + (v.RecebidoEm > 0 ? Iso8601Local(v.RecebidoEm) : "at an unknown time");
    return Visivel(std::move(linha)) + "\n";
}

}  // namespace

ListagemDiarios ListaDiarios(const std::string& pasta) {
    ListagemDiarios r;
    const std::vector<std::string> arquivos = ArquivosDiarios(pasta, true);
    // With no journal found, the code stays 0.
    if (arquivos.empty()) {
        r.Texto = Visivel("No journal of accepted relays in " + pasta) + "\n";
        return r;
    }
    for (const std::string& caminho : arquivos) {
        std::string linha = caminho + ": ";
        LeituraDiario lido;
        try {
            lido = LeDiario(caminho);
        } catch (const std::exception& falha) {
            r.Texto += Visivel(linha + "cannot be read: " + falha.what()) + "\n";
            // An unreadable file sets 2, and the listing goes on with the next file.
            r.Codigo = 2;
            continue;
        }
        const size_t n = lido.Entradas.size();
        if (lido.Danificado) {
            linha += "damaged at byte " + std::to_string(lido.Posicao) + " (" + lido.Defeito +
                     "); " + Envios(n) + " readable";
            // A damaged file still lists the entries that were read before the damage.
            r.Codigo = 2;
        } else if (n == 0) {
            linha += "empty";
        } else {
            linha += Envios(n) + " not yet marked at their site";
            r.Codigo = std::max(r.Codigo, 1);
        }
        r.Texto += Visivel(std::move(linha)) + "\n";
        for (const LeituraDiario::Entrada& e : lido.Entradas) r.Texto += LinhaEntrada(e);
    }
    return r;
}

}  // namespace tav
