#pragma once

// Who a site database is, as its server says: the same database reached
// under two names in the configuration (an address, a host name, an alias)
// is one site, and a journal entry of it must be found under either.

#include <string>

namespace tav {

class TADOConnection;

struct IdentidadeSite {
    std::string Servidor;  // @@SERVERNAME
    std::string Banco;     // DB_NAME()
};

// Asks the connected server once. Raises Error when the answer is missing
// or empty: a site that cannot be told apart must not relay.
IdentidadeSite LeIdentidadeSite(TADOConnection& conexao);

}  // namespace tav
