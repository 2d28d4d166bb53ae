#pragma once

// The memory of relays the portal accepted but the site database has not yet
// marked. A record relayed twice gets two protocols at the portal, so an
// acceptance is remembered before anything that may fail on the site
// database, forgotten once its mark is written, and a record it holds is not
// relayed again.

#include <cstdint>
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
    // When the service received the acceptance: seconds since 1970, UTC, from
    // its own clock; 0 when unknown (entries of earlier versions). Ages are
    // measured from it, never from DtIntegracao, the portal's wall time.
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
};

}  // namespace tav
