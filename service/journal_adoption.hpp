#pragma once

// The journal of accepted relays as the service finds it at start: the one
// named after ServiceName, as older versions named it, taken over, and every
// journal of the folder that holds entries told in the text log.

#include <string>

#include "logging/text_log.hpp"
#include "service/accept_journal.hpp"
#include "service/config.hpp"

namespace tav {

// When diario's file is not there yet and the journal of older versions
// (PastaAplicacao + ServiceName + "Aceites.jnl") is, the old one is copied
// to diario's file and renamed to "... .adotado", and a line says so.
// Raises Error when it cannot be copied.
void AdotaDiarioAnterior(const DiarioAceites& diario, const Configuracao& config,
                         const LogTexto& log);

// A line for every journal of pastaAplicacao that holds acceptances not yet
// marked, is damaged or cannot be read: diario's own, or another instance's.
void InformaDiarios(const DiarioAceites& diario, const std::string& pastaAplicacao,
                    const LogTexto& log);

}  // namespace tav
