/*
 * Reads a statement's result sets into TField rows. PrimeiroResultado skips to the first result
 * set that has columns and records each column's name and ODBC type. BuscaLinha then advances the
 * cursor, and LeLinha reads the current row through LeCampo. LeCampo chooses the C type from the
 * column's ODBC type; anything not read as a number, flag or date is read as text and converted
 * from UTF-16 to Windows-1252. Every ODBC return goes through Comando::Verifica, so failures
 * raise.
 */
#include "database/odbc_columns.hpp"

#include <algorithm>

#include "database/odbc_types.hpp"

namespace tav::odbc {
namespace {

// Each branch checks the indicator and turns SQL_NULL_DATA into an empty TField. Fixed-size C
// types need no buffer length, hence the 0.
TField LeCampo(const Comando& cmd, SQLUSMALLINT coluna, SQLSMALLINT tipo) {
    SQLLEN indicador = 0;
    const TipoCampo campo = CampoDoTipo(tipo);
    switch (campo) {
        case TipoCampo::Inteiro: {
            SQLBIGINT v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_SBIGINT, &v, 0, &indicador),
                         "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Inteiro(v);
        }
        case TipoCampo::Real: {
            double v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_DOUBLE, &v, 0, &indicador),
                         "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Real(v);
        }
        case TipoCampo::Logico: {
            unsigned char v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_BIT, &v, 0, &indicador), "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Logico(v != 0);
        }
        case TipoCampo::DataHora:
        case TipoCampo::Data:
        case TipoCampo::Hora: {
            // Every driver converts date, time and datetime to a timestamp.
            SQL_TIMESTAMP_STRUCT t{};
            cmd.Verifica(
                SQLGetData(cmd.h(), coluna, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicador),
                "SQLGetData");
            if (indicador == SQL_NULL_DATA) return TField();
            DataHora d{t.year,
                       t.month,
                       t.day,
                       t.hour,
                       t.minute,
                       t.second,
                       static_cast<int>(t.fraction / 1000000)};
            return TField::Data(campo, d);
        }
        case TipoCampo::Nulo:
        case TipoCampo::Texto:
            break;
    }
    // Texto, Nulo and any type CampoDoTipo maps to them are read as text, and a NULL text gives an
    // empty TField.
    std::u16string texto;
    if (!LeTexto(cmd, coluna, texto)) return TField();
    return TField::Texto(Utf16ToCp1252(texto));
}

}  // namespace

bool LeTexto(const Comando& cmd, SQLUSMALLINT coluna, std::u16string& texto) {
    texto.clear();
    char16_t pedaco[2048];
    for (;;) {
        SQLLEN indicador = 0;
        SQLRETURN rc = SQLGetData(cmd.h(), coluna, SQL_C_WCHAR, pedaco, sizeof pedaco, &indicador);
        // SQL_NO_DATA means the column was already read out, so what was appended stands.
        if (rc == SQL_NO_DATA) return true;
        cmd.Verifica(rc, "SQLGetData");
        if (indicador == SQL_NULL_DATA) return false;
        // The driver terminates each piece, so 2047 of the 2048 units carry text. The indicator
        // counts the bytes still to come. For a 5000-character text it reports 10000, and 2047
        // units are appended with SQL_SUCCESS_WITH_INFO. The next call appends 2047 more, and the
        // last 906 come with SQL_SUCCESS.
        const size_t cabem = sizeof pedaco / sizeof pedaco[0] - 1;
        size_t lidos = (indicador == SQL_NO_TOTAL || indicador / 2 > static_cast<SQLLEN>(cabem))
                           ? cabem
                           : static_cast<size_t>(indicador / 2);
        texto.append(pedaco, lidos);
        if (rc == SQL_SUCCESS) return true;
    }
}

// Moves past row counts to the first result set with columns and describes
// it; false when the command returns none.
bool PrimeiroResultado(const Comando& cmd, Descricao& colunas) {
    SQLSMALLINT quantas = 0;
    for (;;) {
        cmd.Verifica(SQLNumResultCols(cmd.h(), &quantas), "SQLNumResultCols");
        if (quantas > 0) break;
        SQLRETURN rc = SQLMoreResults(cmd.h());
        if (rc == SQL_NO_DATA) return false;
        cmd.Verifica(rc, "SQLMoreResults");
    }
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(quantas); ++c) {
        SQLWCHAR nome[256];
        SQLSMALLINT tamanho = 0, tipo = 0, decimais = 0, anulavel = 0;
        SQLULEN dimensao = 0;
        cmd.Verifica(SQLDescribeColW(cmd.h(), c, nome, 256, &tamanho, &tipo, &dimensao, &decimais,
                                     &anulavel),
                     "SQLDescribeCol");
        colunas.nomes.push_back(Utf16ToCp1252(std::u16string_view(
            reinterpret_cast<const char16_t*>(nome), std::min<size_t>(tamanho, 255))));
        colunas.tipos.push_back(tipo);
    }
    return true;
}

// The next row: false at the end of the result set.
bool BuscaLinha(const Comando& cmd) {
    SQLRETURN rc = SQLFetch(cmd.h());
    if (rc == SQL_NO_DATA) return false;
    cmd.Verifica(rc, "SQLFetch");
    return true;
}

void LeLinha(const Comando& cmd, const Descricao& colunas, std::vector<TField>& linha) {
    linha.clear();
    linha.reserve(colunas.tipos.size());
    for (size_t c = 0; c < colunas.tipos.size(); ++c) {
        // ODBC numbers columns from 1, and each column is read once, left to right, which is the
        // order SQLGetData accepts on drivers that allow no other.
        linha.push_back(LeCampo(cmd, static_cast<SQLUSMALLINT>(c + 1), colunas.tipos[c]));
    }
}

}  // namespace tav::odbc
