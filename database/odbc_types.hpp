#pragma once

// Private to the ODBC implementation: what the components make of each SQL
// type (a column's field, a procedure parameter's declared type) and of the
// catalogue's parameter roles, in one table each.

#include <optional>

#include "database/ado.hpp"
#include "database/odbc_headers.hpp"

namespace tav::odbc {

// How a column of that type is read; a text for any type not listed.
TipoCampo CampoDoTipo(SQLSMALLINT tipo);

// The field type of a procedure parameter as the catalogue describes it;
// `tamanho` 0 or beyond 2^30 - 2 is a (max) text. ftUnknown for any type not
// listed.
TFieldType TipoParametro(SQLSMALLINT tipo, SQLINTEGER tamanho);

// The direction of a catalogue's parameter role; nothing for a result-set
// column.
std::optional<TParameterDirection> DirecaoDoPapel(SQLSMALLINT papel);

// The direction as a parameter is bound: a return value is bound as output.
SQLSMALLINT DirecaoOdbc(TParameterDirection direcao);

}  // namespace tav::odbc
