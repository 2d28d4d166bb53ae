/*
 * Turns ODBC failures into Error exceptions. Falha asks Diagnostico for the handle's first
 * meaningful diagnostic record and falls back to naming the failed operation.
 * RemoveMarcasFornecedor strips the leading bracketed tags from each record's text.
 */
#include "database/odbc_handles.hpp"

#include <algorithm>

#include "database/odbc.hpp"
#include "text/error.hpp"

namespace tav::odbc {

std::string Diagnostico(SQLSMALLINT tipo, SQLHANDLE handle) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR estado[6];
        SQLINTEGER nativo = 0;
        std::u16string mensagem(1024, u'\0');
        SQLSMALLINT tamanho = 0;
        SQLRETURN rc = SQLGetDiagRecW(tipo, handle, i, estado, &nativo, W(mensagem),
                                      static_cast<SQLSMALLINT>(mensagem.size()), &tamanho);
        // A truncated message reports its full length in characters, so the record is read again
        // with room for that length plus the terminator.
        if (rc == SQL_SUCCESS_WITH_INFO && tamanho >= static_cast<SQLSMALLINT>(mensagem.size())) {
            mensagem.assign(static_cast<size_t>(tamanho) + 1, u'\0');
            rc = SQLGetDiagRecW(tipo, handle, i, estado, &nativo, W(mensagem),
                                static_cast<SQLSMALLINT>(mensagem.size()), &tamanho);
        }
        if (!Sucesso(rc)) break;
        mensagem.resize(std::min<size_t>(static_cast<size_t>(tamanho), mensagem.size()));
        std::string linha = RemoveMarcasFornecedor(Utf16ToCp1252(mensagem));
        // A record that is empty once its tags are removed is skipped in favour of the next.
        if (!linha.empty()) return linha;
    }
    return {};
}

[[noreturn]] void Falha(SQLSMALLINT tipo, SQLHANDLE handle, const char* operacao) {
    std::string texto = handle != SQL_NULL_HANDLE ? Diagnostico(tipo, handle) : std::string();
    if (texto.empty()) texto = std::string("ODBC failure in ") + operacao;
    throw Error(texto);
}

}  // namespace tav::odbc

namespace tav {

std::string RemoveMarcasFornecedor(std::string_view mensagem) {
    // Each leading bracketed tag is removed in turn, so "[FreeTDS][SQL Server]Login failed"
    // becomes "Login failed". An unclosed "[" stops the loop and stays in the text.
    while (!mensagem.empty() && mensagem.front() == '[') {
        const size_t fim = mensagem.find(']');
        if (fim == std::string_view::npos) break;
        mensagem.remove_prefix(fim + 1);
    }
    return std::string(mensagem);
}

}  // namespace tav
