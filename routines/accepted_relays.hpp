#pragma once

// The memory of relays the portal accepted but the site database has not yet
// marked. A record relayed twice gets two protocols at the portal, so an
// acceptance is remembered before anything that may fail on the site
// database, forgotten once its mark is written, and a record it holds is not
// relayed again.

#include <optional>
#include <string>
#include <string_view>

#include "text/accepted_relay.hpp"

namespace tav {

// The acceptances of the site being processed.
class MemoriaAceites {
  public:
    virtual ~MemoriaAceites() = default;

    // False once a write failed; nothing is to be relayed then.
    virtual bool Disponivel() const = 0;
    // The reason Disponivel is false.
    virtual std::string Motivo() const = 0;
    virtual bool Contem(std::string_view Rotina, std::string_view Registro) const = 0;
    // On the disk when it returns. Raises AceitesIndisponiveis when it could
    // not be written; the acceptance is still held in memory then, and written
    // as soon as the memory can be written again.
    virtual void Guarda(const EnvioAceito& envio) = 0;
    // After the mark. Raises AceitesIndisponiveis when the removal could not
    // be written; the memory is rewritten without the entry once it can be
    // written again, and should the process end first, the entry's mark is
    // merely written once more.
    virtual void Esquece(std::string_view Rotina, std::string_view Registro) = 0;

    // The held acceptance of this very event, whatever names it was kept
    // under and in whichever journal the memory consults (its own, and those
    // it only reads); none when there is none or the fingerprint is empty.
    virtual std::optional<EnvioAceito> ProcuraEvento(std::string_view /*Rotina*/,
                                                     std::string_view /*Registro*/,
                                                     std::string_view /*Impressao*/) const {
        return std::nullopt;
    }
    // After the mark of an acceptance ProcuraEvento found: forgotten where the
    // memory writes (a journal it only reads keeps it, and its owner finds
    // the row marked with the same protocol). Raises as Esquece does.
    virtual void EsqueceEvento(const EnvioAceito& /*envio*/) {}
};

}  // namespace tav
