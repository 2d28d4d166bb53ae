#pragma once

// One relay the portal accepted, as the routines remember it until its mark
// is written and as the journal of accepted relays keeps it on the disk. It
// lives here, below both, so that the journal's format and file need none of
// the routines.

#include <cstdint>
#include <string>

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

}  // namespace tav
