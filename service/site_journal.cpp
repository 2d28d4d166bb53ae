/*
 * Writes a site's marks for the acceptances the journal still holds. The site's entries are
 * gathered under both its server-reported key and its configuration key. An entry is forgotten
 * only after its mark updated a row.
 */
#include "service/site_journal.hpp"

#include <cstdint>
#include <exception>
#include <optional>

#include "database/bookkeeping.hpp"
#include "logging/text_log.hpp"
#include "routines/frame.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

// Own-key entries come first. A configuration-key entry is added only when the same routine and
// record are not also held under the own key, so each is marked once.
std::vector<EnvioAceito> AceitesDaFilial::Pendentes() const {
    std::vector<EnvioAceito> r = diario_.Pendentes(propria_);
    for (EnvioAceito& e : diario_.Pendentes(configuracao_)) {
        if (!diario_.Contem(propria_, e.Rotina, e.Registro)) r.push_back(std::move(e));
    }
    return r;
}

void MarcaAceitesPendentes(AceitesDaFilial& aceites, TADOQuery& qryAtualiza, const LogTexto& log) {
    for (const EnvioAceito& e : aceites.Pendentes()) {
        const std::string nome = e.Rotina + " Registro " + e.Registro;
        const std::string tabela = rotinas::TabelaDaRotina(e.Rotina);
        // What the table holds decides: a mark written by someone else
        // stands, and the entry stays to tell of the acceptance.
        try {
            // An 'S' with the same cut protocol, or any other flag value, goes on to be marked
            // again.
            const MarcaAtual atual = LeMarca(qryAtualiza, tabela, e.Registro);
            // The column holds the protocol as the mark cut it.
            if (atual.FlagIntegracao == "N" ||
                (atual.FlagIntegracao == "S" && atual.Protocolo != ProtocoloDaMarca(e.Protocolo))) {
                log.GravaLogTexto(U"Envio já Aceito não marcado - "_cp + nome + " Protocolo " +
                                  e.Protocolo + U": já marcado '"_cp + atual.FlagIntegracao +
                                  "' Protocolo " + atual.Protocolo + ", mantido");
                continue;
            }
        } catch (const std::exception& falha) {
            log.GravaLogTexto("Erro de Rotina - " + e.Rotina + ": " + falha.what());
            // A failed read leaves the entry in the journal for the next time the site is reached.
            continue;
        }
        log.GravaLogTexto(U"Marcando Envio já Aceito - "_cp + nome + " Protocolo " + e.Protocolo);
        const std::optional<int64_t> linhas =
            rotinas::MarcaAceite(qryAtualiza, log, tabela, e.Registro, e);
        // A zero row count keeps the entry and logs it, and an empty result keeps it silently.
        if (linhas && *linhas > 0) {
            aceites.Esquece(e.Rotina, e.Registro);
        } else if (linhas) {
            log.GravaLogTexto("Erro de Rotina - " + e.Rotina +
                              U": Envio já Aceito não marcado - "_cp + nome + " Protocolo " +
                              e.Protocolo + ": nenhum registro atualizado");
        }
    }
}

}  // namespace tav
