#pragma once

// The memory of relays the portal accepted but the site database has not yet
// marked. A record relayed twice gets two protocols at the portal, so an
// acceptance is remembered before anything that may fail on the site
// database, forgotten once its mark is written, and a record it holds is not
// relayed again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/error.hpp"

namespace tav {

// One acceptance: what the success mark (RegistraRetorno) needs to write the
// same statement again.
struct EnvioAceito {
    std::string Rotina;    // the routine word of the mark (selects the event table)
    std::string Registro;  // the record number in decimal
    std::string DtIntegracao, Protocolo, DescrRetorno, StatusCode;
    // The event itself, as the accepted document identified it
    // (rotinas::ImpressaoEvento): what finds the acceptance again whatever
    // names the site, the service or the program have since. Empty in
    // entries of older journals.
    std::string Impressao;
    // When the service received the acceptance: UTC Unix seconds, from the
    // system clock; 0 = unknown (entries of older journals).
    int64_t RecebidoEm = 0;

    bool operator==(const EnvioAceito&) const = default;
};

// The memory cannot be written: relaying without it would risk duplicates.
struct AceitesIndisponiveis : Error {
    using Error::Error;
};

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
