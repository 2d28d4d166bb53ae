#pragma once

// /STATUS: a read-only look at every active site of the configuration file
// and at the instance's last cycle. It connects as a cycle does, but writes
// no log line, no heartbeat and no update.

#include <ostream>

namespace tav {

class TIntegracaoTav;

// Writes the report (human-readable, or JSON in UTF-8) and returns the exit
// code: 0 when every active site answered and the last cycle completed with
// no site failing as a whole, otherwise 1.
int MostraSituacao(TIntegracaoTav& servico, bool json, std::ostream& saida);

}  // namespace tav
