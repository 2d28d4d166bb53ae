// A tiny ODBC client for the site-database simulator's tests: it connects through the real
// driver and runs a sequence of commands on one connection, printing what the application
// would see, in UTF-8, one fact per line:
//
//   odbc_probe CONNSTR exec SQL            result sets (columns with SQL type, rows), row counts
//   odbc_probe CONNSTR proccols NAME       SQLProcedureColumns of a procedure
//   odbc_probe CONNSTR call SQL ARG...     a procedure call; ARG is in:TEXT, inout:TEXT,
//                                          int:N or null; inout values are printed afterwards
//   odbc_probe CONNSTR timeout SECONDS     query time-out of the statements that follow
//
// Texts are bound and fetched as wide characters, as the service does. Failures print
// "error: SQLSTATE native message" and the sequence goes on.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.hpp"

namespace {

// Arguments come from the test scripts, always UTF-8.
std::u16string Widen(const std::string& utf8) {
    // Utf8ToUtf16 yields nothing for bytes that are not valid UTF-8; the probe then exits with
    // status 2 instead of sending a garbled command.
    std::optional<std::u16string> wide = tav::Utf8ToUtf16(utf8);
    if (!wide) {
        std::fprintf(stderr, "odbc_probe: not UTF-8: %s\n", utf8.c_str());
        std::exit(2);
    }
    return *std::move(wide);
}

std::string Narrow(const char16_t* text, size_t length) {
    return tav::Utf16ToUtf8(std::u16string_view(text, length));
}

// Set by the "timeout" command; 0, the ODBC default, means no limit. NewStatement reads it when a
// statement is allocated, so a change affects only the statements that follow it.
SQLULEN queryTimeout = 0;

SQLHSTMT NewStatement(SQLHDBC dbc) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    // For integer attributes ODBC takes the value itself in the pointer argument, hence the cast.
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0);
    return st;
}

// Hands a UTF-16 buffer to the wide ODBC calls; this relies on SQLWCHAR being 16 bits wide, as
// char16_t is.
SQLWCHAR* W(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

void PrintErrors(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6];
    SQLWCHAR text[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Diagnostic records are numbered from 1; the loop prints them in order and stops at the first
    // call that does not return SQL_SUCCESS, which after the last record is SQL_NO_DATA.
    for (SQLSMALLINT i = 1;
         SQLGetDiagRecW(type, handle, i, state, &native, text, 2048, &length) == SQL_SUCCESS; ++i) {
        // An SQLSTATE is always five characters, so exactly five are converted and the terminator
        // in the sixth slot is skipped.
        std::printf("error: %s %d %s\n", Narrow(reinterpret_cast<char16_t*>(state), 5).c_str(),
                    static_cast<int>(native),
                    Narrow(reinterpret_cast<char16_t*>(text), length).c_str());
    }
}

// Prints every result of the statement: row counts and result sets.
void Drain(SQLHSTMT st, SQLRETURN rc) {
    // Each pass handles one result of the batch, either a row count or a result set, and
    // SQLMoreResults then advances; the loop ends at SQL_NO_DATA or at an error.
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(st, &columns);
        if (columns == 0) {
            SQLLEN count = -1;
            SQLRowCount(st, &count);
            // A driver that cannot tell the count leaves -1 here, so "rowcount: -1" is a possible
            // line.
            std::printf("rowcount: %ld\n", static_cast<long>(count));
        } else {
            std::string head = "columns:";
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLWCHAR name[256];
                SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                SQLDescribeColW(st, c, name, 256, &nameLength, &type, &size, &digits, &nullable);
                // Each column is printed as name:SQLtype:size:digits; for example, an int column
                // Id gives " Id:4:10:0", since SQL_INTEGER is 4.
                head += " " + Narrow(reinterpret_cast<char16_t*>(name), nameLength) + ":" +
                        std::to_string(type) + ":" + std::to_string(size) + ":" +
                        std::to_string(digits);
            }
            std::printf("%s\n", head.c_str());
            // 131072 UTF-16 units, that is 262144 bytes; SQLGetData takes its length in bytes,
            // hence the size * 2 below.
            std::vector<char16_t> buffer(1 << 17);
            while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                std::string line = "row:";
                for (SQLSMALLINT c = 1; c <= columns; ++c) {
                    SQLLEN indicator = 0;
                    SQLGetData(st, c, SQL_C_WCHAR, buffer.data(), buffer.size() * 2, &indicator);
                    line += c > 1 ? "|" : " ";
                    if (indicator == SQL_NULL_DATA) {
                        line += "NULL";
                    } else {
                        // The indicator counts bytes, and for a value longer than the buffer it
                        // reports the full length. Clamping to buffer.size() - 1 leaves room for
                        // the terminator: a 200000-character value prints as its first 131071.
                        size_t chars = static_cast<size_t>(indicator) / 2;
                        line += Narrow(buffer.data(),
                                       chars < buffer.size() ? chars : buffer.size() - 1);
                    }
                }
                std::printf("%s\n", line.c_str());
            }
            // SQL_NO_DATA is the normal end of a result set; any other stop is reported through
            // the diagnostics.
            if (rc != SQL_NO_DATA) PrintErrors(SQL_HANDLE_STMT, st);
        }
        rc = SQLMoreResults(st);
        // The diagnostics are printed here; the SQL_ERROR then also ends the loop.
        if (rc == SQL_ERROR) PrintErrors(SQL_HANDLE_STMT, st);
    }
}

void Exec(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT st = NewStatement(dbc);
    std::u16string text = Widen(sql);
    SQLRETURN rc = SQLExecDirectW(st, W(text), SQL_NTS);
    // Under ODBC 3, a searched update or delete that touches no rows returns SQL_NO_DATA; Drain
    // then prints nothing more, because its loop needs a success code.
    if (rc == SQL_NO_DATA) std::printf("no data\n");
    if (rc == SQL_ERROR) PrintErrors(SQL_HANDLE_STMT, st);
    Drain(st, rc);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

void ProcedureColumns(SQLHDBC dbc, const std::string& name) {
    SQLHSTMT st = NewStatement(dbc);
    std::u16string wide = Widen(name);
    // Catalog, schema and column patterns are left null, so every parameter of every procedure
    // matching the name is listed.
    SQLRETURN rc = SQLProcedureColumnsW(st, nullptr, 0, nullptr, 0, W(wide), SQL_NTS, nullptr, 0);
    if (rc == SQL_ERROR) PrintErrors(SQL_HANDLE_STMT, st);
    Drain(st, rc);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

void Call(SQLHDBC dbc, const std::string& sql, const std::vector<std::string>& args) {
    SQLHSTMT st = NewStatement(dbc);
    // All three vectors are sized before binding and never grow afterwards. ODBC keeps the bound
    // addresses until execution, and for in/out values until the results are drained, so a
    // reallocation would leave the driver pointing at freed memory.
    std::vector<std::u16string> texts(args.size());
    std::vector<SQLINTEGER> numbers(args.size());
    std::vector<SQLLEN> lengths(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        // "int:N" is parsed with atoi, so text that is not a number binds 0.
        if (a.rfind("int:", 0) == 0) {
            numbers[i] = std::atoi(a.c_str() + 4);
            SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &numbers[i], 0,
                             nullptr);
            continue;
        }
        bool inout = a.rfind("inout:", 0) == 0;
        // The value is whatever follows the first colon, so "in:a:b" binds "a:b". For "null" the
        // buffer starts empty and the NULL indicator set below is what counts.
        texts[i] = a == "null" ? u"" : Widen(a.substr(a.find(':') + 1));
        // Every buffer holds at least 4000 units, so an inout output has room to come back; a
        // longer input gets one extra unit. resize fills with zeros, so SQL_NTS finds the end of
        // the input, as in "in:abc", which reads "abc".
        texts[i].resize(texts[i].size() < 4000 ? 4000 : texts[i].size() + 1);
        lengths[i] = a == "null" ? SQL_NULL_DATA : SQL_NTS;
        // This is the declared column size, counted in characters: inputs over 4000 are sent as
        // SQL_WLONGVARCHAR, inout parameters are declared as 50, and an empty value is declared as
        // 1, since a size of 0 is not used.
        SQLULEN size = Widen(a.substr(a.find(':') + 1)).size();
        SQLSMALLINT sqlType = size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        // The buffer length is given in bytes, twice the unit count.
        SQLBindParameter(st, n, inout ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT, SQL_C_WCHAR,
                         sqlType, inout ? 50 : (size ? size : 1), 0, texts[i].data(),
                         static_cast<SQLLEN>(texts[i].size() * 2), &lengths[i]);
    }
    std::u16string text = Widen(sql);
    SQLRETURN rc = SQLExecDirectW(st, W(text), SQL_NTS);
    if (rc == SQL_NO_DATA) std::printf("no data\n");
    if (rc == SQL_ERROR) PrintErrors(SQL_HANDLE_STMT, st);
    Drain(st, rc);
    // Output parameters are only filled in once all results have been drained, which is why this
    // comes after Drain. The driver writes the byte length of each value into lengths.
    if (rc != SQL_ERROR) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].rfind("inout:", 0) != 0) continue;
            if (lengths[i] == SQL_NULL_DATA) {
                std::printf("out %zu: NULL\n", i + 1);
            } else {
                std::printf("out %zu: %s\n", i + 1,
                            Narrow(texts[i].data(), static_cast<size_t>(lengths[i]) / 2).c_str());
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: odbc_probe CONNSTR [exec SQL | proccols NAME | call SQL ARG...]...\n");
        return 2;
    }
    // The ODBC version attribute has to be set on the environment before a connection handle is
    // allocated from it.
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::u16string connection = Widen(argv[1]);
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a dialog.
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(connection), SQL_NTS, nullptr, 0, nullptr,
                                     SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        std::printf("connect failed\n");
        PrintErrors(SQL_HANDLE_DBC, dbc);
    } else {
        std::printf("connected\n");
        // Commands run left to right on the one connection. Each ends with a "--" line and a
        // flush, so a test reading stdout can split the output per command.
        for (int i = 2; i < argc; ++i) {
            std::string command = argv[i];
            if (command == "exec" && i + 1 < argc) {
                Exec(dbc, argv[++i]);
            } else if (command == "proccols" && i + 1 < argc) {
                ProcedureColumns(dbc, argv[++i]);
            } else if (command == "timeout" && i + 1 < argc) {
                // strtoul reads the seconds; text that is not a number gives 0, which means no
                // limit.
                queryTimeout = std::strtoul(argv[++i], nullptr, 10);
            } else if (command == "call" && i + 1 < argc) {
                std::string sql = argv[++i];
                std::vector<std::string> args;
                // The call's arguments run until the next exec, proccols or call keyword, or the
                // end of the command line.
                while (i + 1 < argc && std::string(argv[i + 1]) != "exec" &&
                       std::string(argv[i + 1]) != "proccols" &&
                       std::string(argv[i + 1]) != "call") {
                    args.push_back(argv[++i]);
                }
                Call(dbc, sql, args);
            } else {
                // The probe stops at the first word it does not know and returns status 2; the
                // output of earlier commands has already been flushed.
                std::fprintf(stderr, "odbc_probe: unknown command %s\n", command.c_str());
                return 2;
            }
            std::printf("--\n");
            std::fflush(stdout);
        }
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // The exit status is 0 even when the connection failed; that failure shows only as the
    // "connect failed" line and its errors.
    return 0;
}
