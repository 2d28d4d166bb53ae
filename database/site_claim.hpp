#pragma once

// The claim on a site database that keeps two machines (a standby with the
// same configuration, say) from working one site together: an application
// lock owned by the connection's session, so that it ends with the session
// even when the process does not.

#include <string>

namespace tav {

class TADOConnection;

// The one resource every instance claims.
inline constexpr const char* kRecursoReservaSite = "IntegracaoTav";

struct ReservaSite {
    enum class Estado {
        Concedida,  // this session holds the site
        Ocupada,    // another session holds it (or the server refused the lock)
        Recusada,   // the call itself failed (rights, an old server): no claim made
    };
    Estado Resultado = Estado::Recusada;
    int Codigo = 0;        // sp_getapplock's return value (Concedida, Ocupada)
    std::string Mensagem;  // the database's error (Recusada)
};

// sp_getapplock, exclusive, owned by the session, without waiting.
ReservaSite ReservaBase(TADOConnection& conexao);

// sp_releaseapplock of the claim. Raises the database's error.
void LiberaReservaBase(TADOConnection& conexao);

}  // namespace tav
