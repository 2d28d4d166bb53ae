/*
 * Claims and releases the site lock through sp_getapplock and sp_releaseapplock on the given
 * connection. The outcome becomes a ReservaSite state. The release must run on the same
 * connection's session that holds the claim.
 */
#include "database/site_claim.hpp"

#include <exception>

#include "database/ado.hpp"

namespace tav {

ReservaSite ReservaBase(TADOConnection& conexao) {
    ReservaSite reserva;
    try {
        TADOQuery consulta(conexao);
        consulta.SQL.Add("declare @Resultado int");
        consulta.SQL.Add("exec @Resultado = sp_getapplock @Resource = N'" +
                         std::string(kRecursoReservaSite) +
                         "', @LockMode = N'Exclusive', @LockOwner = N'Session', @LockTimeout = 0");
        consulta.SQL.Add("select @Resultado as Resultado");
        consulta.Open();
        // The SELECT returns the procedure's return value, read as an integer.
        reserva.Codigo = consulta.FieldByName("Resultado").AsInteger();
    } catch (const std::exception& falha) {
        // A failure of the batch itself (rights, an unknown procedure) is reported, not raised.
        // Codigo stays 0 in that case.
        reserva.Resultado = ReservaSite::Estado::Recusada;
        reserva.Mensagem = falha.what();
        return reserva;
    }
    // 0 granted at once, 1 after a wait; below 0 not granted (-1 time-out,
    // -2 cancelled, -3 deadlock victim, -999 refused).
    reserva.Resultado =
        reserva.Codigo >= 0 ? ReservaSite::Estado::Concedida : ReservaSite::Estado::Ocupada;
    return reserva;
}

// Uses the same resource name and session owner as ReservaBase, so only the session holding the
// claim releases it.
void LiberaReservaBase(TADOConnection& conexao) {
    TADOQuery comando(conexao);
    comando.SQL.Add("exec sp_releaseapplock @Resource = N'" + std::string(kRecursoReservaSite) +
                    "', @LockOwner = N'Session'");
    comando.ExecSQL();
}

}  // namespace tav
