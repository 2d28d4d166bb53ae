#pragma once

// Private to the ODBC implementation: statement handles and the driver's
// diagnostics, from which every ODBC failure takes its text.

// clang-format off
#include "database/odbc_headers.hpp"
// clang-format on

#include <string>
#include <string_view>

#include "text/codepage.hpp"

namespace tav::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");

inline SQLWCHAR* W(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

inline bool Sucesso(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic text of a handle, vendor tags removed: the one that
// says what went wrong ("Login failed ..."), before the driver's summaries.
std::string Diagnostico(SQLSMALLINT tipo, SQLHANDLE handle);

// Raises Error with the handle's diagnostic, or "ODBC failure in <operacao>"
// when it has none.
[[noreturn]] void Falha(SQLSMALLINT tipo, SQLHANDLE handle, const char* operacao);

// One statement handle.
class Comando {
  public:
    Comando(SQLHDBC dbc, int timeout) {
        if (!Sucesso(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            Falha(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        }
        if (timeout >= 0) {
            SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        }
    }
    ~Comando() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    SQLHSTMT h() const { return stmt_; }

    void Verifica(SQLRETURN rc, const char* operacao) const {
        if (!Sucesso(rc) && rc != SQL_NO_DATA) Falha(SQL_HANDLE_STMT, stmt_, operacao);
    }

    SQLRETURN ExecDirect(std::string_view sql) {
        std::u16string texto = Cp1252ToUtf16(sql);
        SQLRETURN rc = SQLExecDirectW(stmt_, W(texto), static_cast<SQLINTEGER>(texto.size()));
        Verifica(rc, "SQLExecDirect");
        return rc;
    }

    // Skips whatever results remain, so that their errors surface.
    void Esgota() {
        for (;;) {
            SQLRETURN rc = SQLMoreResults(stmt_);
            if (rc == SQL_NO_DATA) return;
            Verifica(rc, "SQLMoreResults");
        }
    }

  private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

}  // namespace tav::odbc
