#pragma once

// The journal of accepted relays as the routines of one site use it, and the
// marks of what it holds, written when the site is reached again.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routines/accepted_relays.hpp"
#include "service/accept_journal.hpp"
#include "text/secrets.hpp"

namespace tav {

class TADOQuery;
class LogTexto;

// The journal seen from one site, as the routines use it: keyed by the
// site's own names, and holding as well what older files keyed by the
// configuration's text.
class AceitesDaFilial final : public MemoriaAceites {
  public:
    AceitesDaFilial(DiarioAceites& diario, ChaveSite propria, ChaveSite configuracao)
        : diario_(diario), propria_(std::move(propria)), configuracao_(std::move(configuracao)) {
        propria_.Propria = true;
        configuracao_.Propria = false;
    }

    bool Disponivel() const override { return diario_.Disponivel(); }
    std::string Motivo() const override {
        return diario_.Danificado() ? diario_.TextoDano() : diario_.Motivo();
    }
    bool Contem(std::string_view Rotina, std::string_view Registro) const override {
        return diario_.Contem(propria_, Rotina, Registro) ||
               diario_.Contem(configuracao_, Rotina, Registro);
    }
    void Guarda(const EnvioAceito& envio) override { diario_.Guarda(propria_, envio); }
    void Esquece(std::string_view Rotina, std::string_view Registro) override {
        diario_.Esquece(configuracao_, Rotina, Registro);
        diario_.Esquece(propria_, Rotina, Registro);
    }
    std::optional<EnvioAceito> ProcuraEvento(std::string_view Rotina, std::string_view Registro,
                                             std::string_view Impressao) const override {
        auto achado =
            diario_.ProcuraEvento(Rotina, Registro, Impressao, {&propria_, &configuracao_});
        if (!achado) return std::nullopt;
        return std::move(achado->Envio);
    }
    void EsqueceEvento(const EnvioAceito& envio) override { diario_.EsqueceEvento(envio); }
    // The site's entries: its own first, then those of older files not
    // held under its own names too.
    std::vector<EnvioAceito> Pendentes() const;

  private:
    DiarioAceites& diario_;
    ChaveSite propria_, configuracao_;
};

// Writes the marks of the site's remembered acceptances, with the statement of
// a normal success, and forgets each one only once its mark updated a row. A
// record already marked by someone else ('N', or 'S' with another protocol
// than the held one as the mark cuts it) keeps its mark, and its entry stays. A text log line names
// each. Raises AceitesIndisponiveis when a removal cannot be written.
void MarcaAceitesPendentes(AceitesDaFilial& aceites, TADOQuery& qryAtualiza, const LogTexto& log);

}  // namespace tav
