#pragma once

// Private to the ODBC implementation: result sets and their columns, read
// into TField values (texts converted to Windows-1252).

#include <string>
#include <vector>

#include "database/ado.hpp"
#include "database/odbc_handles.hpp"

namespace tav::odbc {

// The columns of a result set: names and ODBC types.
struct Descricao {
    std::vector<std::string> nomes;
    std::vector<SQLSMALLINT> tipos;
};

// The text of a column, read in pieces as long as it is; false for NULL.
bool LeTexto(const Comando& cmd, SQLUSMALLINT coluna, std::u16string& texto);

// Moves past row counts to the first result set with columns and describes
// it; false when the command returns none.
bool PrimeiroResultado(const Comando& cmd, Descricao& colunas);

// The next row: false at the end of the result set.
bool BuscaLinha(const Comando& cmd);

// The fields of the current row, in column order.
void LeLinha(const Comando& cmd, const Descricao& colunas, std::vector<TField>& linha);

}  // namespace tav::odbc
