/*
 * Maps ODBC SQL type codes and catalogue parameter roles to the components' own types, each
 * through one constant table searched in order. CampoDoTipo and TipoParametro share one lookup
 * into kTiposSql. DirecaoDoPapel and DirecaoOdbc read kDirecoes in opposite directions.
 */
#include "database/odbc_types.hpp"

#include <initializer_list>
#include <utility>

namespace tav::odbc {
namespace {

constexpr SQLSMALLINT SQL_SS_TIME2 = -154;  // SQL Server's time

struct TipoSql {
    std::initializer_list<SQLSMALLINT> tipos;
    TipoCampo campo;          // a column of it
    TFieldType parametro;     // a parameter of it with a declared size
    TFieldType parametroMax;  // ... without one
};

using enum TipoCampo;
using enum TFieldType;
// Each code appears in one row only, so the order of the rows does not change any answer.
constexpr TipoSql kTiposSql[] = {
    {{SQL_CHAR, SQL_VARCHAR}, Texto, ftString, ftMemo},
    {{SQL_LONGVARCHAR}, Texto, ftMemo, ftMemo},
    {{SQL_WCHAR, SQL_WVARCHAR}, Texto, ftWideString, ftWideMemo},
    {{SQL_WLONGVARCHAR}, Texto, ftWideMemo, ftWideMemo},
    {{SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER}, Inteiro, ftInteger, ftInteger},
    {{SQL_BIGINT}, Inteiro, ftLargeint, ftLargeint},
    {{SQL_REAL, SQL_FLOAT, SQL_DOUBLE, SQL_DECIMAL, SQL_NUMERIC}, Real, ftFloat, ftFloat},
    {{SQL_BIT}, Logico, ftBoolean, ftBoolean},
    {{SQL_TYPE_TIMESTAMP}, DataHora, ftDateTime, ftDateTime},
    {{SQL_TYPE_DATE}, Data, ftDateTime, ftDateTime},
    {{SQL_TYPE_TIME}, Hora, ftDateTime, ftDateTime},
    // Every driver reads it as a timestamp; as a parameter it takes the
    // value's type.
    {{SQL_SS_TIME2}, Hora, ftUnknown, ftUnknown},
};

// A linear scan of every code of every row; nullptr for a code absent from the table, which each
// caller turns into its own default.
const TipoSql* Procura(SQLSMALLINT tipo) {
    for (const TipoSql& t : kTiposSql) {
        for (SQLSMALLINT um : t.tipos) {
            if (um == tipo) return &t;
        }
    }
    return nullptr;
}

constexpr std::pair<SQLSMALLINT, TParameterDirection> kDirecoes[] = {
    {SQL_PARAM_INPUT, TParameterDirection::pdInput},
    {SQL_PARAM_INPUT_OUTPUT, TParameterDirection::pdInputOutput},
    {SQL_PARAM_OUTPUT, TParameterDirection::pdOutput},
    {SQL_RETURN_VALUE, TParameterDirection::pdReturnValue},
};

}  // namespace

TipoCampo CampoDoTipo(SQLSMALLINT tipo) {
    const TipoSql* t = Procura(tipo);
    // A code absent from the table is read as text rather than refused.
    return t ? t->campo : Texto;
}

TFieldType TipoParametro(SQLSMALLINT tipo, SQLINTEGER tamanho) {
    const TipoSql* t = Procura(tipo);
    if (!t) return ftUnknown;
    // Both 0 and 1073741823 or above select parametroMax: a SQL_VARCHAR of size 50 gives ftString,
    // and one of size 0 gives ftMemo.
    const bool max = tamanho <= 0 || tamanho >= 1073741823;
    return max ? t->parametroMax : t->parametro;
}

std::optional<TParameterDirection> DirecaoDoPapel(SQLSMALLINT papel) {
    for (const auto& [codigo, direcao] : kDirecoes) {
        if (codigo == papel) return direcao;
    }
    return std::nullopt;
}

SQLSMALLINT DirecaoOdbc(TParameterDirection direcao) {
    // Handled before the table: the table maps SQL_RETURN_VALUE to pdReturnValue, and binding must
    // give SQL_PARAM_OUTPUT instead.
    if (direcao == TParameterDirection::pdReturnValue) return SQL_PARAM_OUTPUT;
    for (const auto& [codigo, uma] : kDirecoes) {
        if (uma == direcao) return codigo;
    }
    // A direction missing from the table is bound as output.
    return SQL_PARAM_OUTPUT;
}

}  // namespace tav::odbc
