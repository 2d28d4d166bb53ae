/*
 * Asks the connected server for its own name and the database's name, trimmed, and raises when
 * either is missing.
 */
#include "database/site_identity.hpp"

#include "database/ado.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

IdentidadeSite LeIdentidadeSite(TADOConnection& conexao) {
    TADOQuery consulta(conexao, "qryIdentidade");
    consulta.SQL.Add("select @@SERVERNAME as Servidor, db_name() as Banco");
    consulta.Open();
    IdentidadeSite r;
    if (!consulta.Eof()) {
        r.Servidor = Trim(consulta.FieldByName("Servidor").AsString());
        r.Banco = Trim(consulta.FieldByName("Banco").AsString());
    }
    consulta.Close();
    // No row, or a blank value after trimming, counts as missing.
    if (r.Servidor.empty() || r.Banco.empty())
        throw Error(U"o servidor não informou seu nome e o do banco (@@SERVERNAME, DB_NAME())"_cp);
    return r;
}

}  // namespace tav
