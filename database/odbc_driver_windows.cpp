/*
 * Picks the Windows default driver by listing the installed ODBC drivers and taking the first
 * preferred name found, or else the built-in one.
 */
#include <string>
#include <vector>

#include "database/odbc.hpp"
#include "database/odbc_headers.hpp"
#include "text/codepage.hpp"

namespace tav {

// The newest of Microsoft's SQL Server drivers that is installed; the old
// "SQL Server" driver ships with every Windows.
std::string DriverOdbcPadrao() {
    std::vector<std::u16string> instalados;
    SQLHENV env = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        // The listing starts at the first driver and moves on until SQLDriversW stops succeeding,
        // as it does with SQL_NO_DATA after the last one.
        SQLUSMALLINT direcao = SQL_FETCH_FIRST;
        for (;;) {
            SQLWCHAR nome[256];
            SQLWCHAR atributos[1024];
            SQLSMALLINT n = 0, a = 0;
            if (!SQL_SUCCEEDED(SQLDriversW(env, direcao, nome, 256, &n, atributos, 1024, &a))) {
                break;
            }
            instalados.emplace_back(reinterpret_cast<const char16_t*>(nome));
            direcao = SQL_FETCH_NEXT;
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Version 18 is matched before 17, whatever order the list gives.
    for (const char16_t* preferido :
         {u"ODBC Driver 18 for SQL Server", u"ODBC Driver 17 for SQL Server"}) {
        for (const auto& d : instalados) {
            if (d == preferido) return Utf16ToCp1252(d);
        }
    }
    return "SQL Server";
}

}  // namespace tav
