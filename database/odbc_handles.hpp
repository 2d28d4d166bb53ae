#pragma once

// Private to the ODBC implementation: statement handles and the driver's
// diagnostics, from which every ODBC failure takes its text.

// clang-format off
#include "database/odbc_headers.hpp"
// clang-format on

#include <exception>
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

// A connection's spare statement handle. Allocating a statement costs the
// driver far more than closing one and resetting it, and a site's connection
// runs several statements per record one after another; a Comando on a
// connection with a Reserva takes the spare and gives it back when it ends
// cleanly. The connection frees it (Libera) before it disconnects.
class Reserva {
  public:
    Reserva() = default;
    ~Reserva() { Libera(); }
    Reserva(const Reserva&) = delete;
    Reserva& operator=(const Reserva&) = delete;

    void Libera() noexcept {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }

  private:
    friend class Comando;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// One statement handle.
class Comando {
  public:
    // A statement without a time-out of its own (timeout < 0) keeps the
    // driver's: its handle is a fresh one, and is not kept afterwards.
    Comando(SQLHDBC dbc, int timeout, Reserva* reserva = nullptr)
        : reserva_(timeout >= 0 ? reserva : nullptr), excecoes_(std::uncaught_exceptions()) {
        if (reserva_ != nullptr && reserva_->stmt_ != SQL_NULL_HSTMT) {
            stmt_ = reserva_->stmt_;
            reserva_->stmt_ = SQL_NULL_HSTMT;
        } else if (!Sucesso(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            Falha(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        }
        if (timeout >= 0) {
            SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        }
    }
    ~Comando() {
        if (stmt_ == SQL_NULL_HSTMT) return;
        // After a failure the handle goes: whatever state the failure left in
        // it never reaches the next statement.
        if (reserva_ != nullptr && reserva_->stmt_ == SQL_NULL_HSTMT &&
            std::uncaught_exceptions() == excecoes_ && Sucesso(SQLFreeStmt(stmt_, SQL_CLOSE)) &&
            Sucesso(SQLFreeStmt(stmt_, SQL_UNBIND)) &&
            Sucesso(SQLFreeStmt(stmt_, SQL_RESET_PARAMS))) {
            reserva_->stmt_ = stmt_;
            return;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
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
    Reserva* reserva_;
    int excecoes_;
};

}  // namespace tav::odbc
