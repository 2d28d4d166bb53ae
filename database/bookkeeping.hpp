#pragma once

// The integration's bookkeeping in the site database: the preparation of the
// event tables, the log of every gateway exchange, and the marks that record
// a relayed or refused event.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/ado.hpp"

namespace tav {

// Runs TavPreparaTabela on spAtualiza (its CommandTimeout becomes 300 s and
// stays so); true when @FlagEnvia comes back as "S". Failures pass unchanged.
bool PreparaTabelas(TADOStoredProc& spAtualiza);

// Runs TavIntegracaoLogGrava on spAtualiza with the five values. The envelope
// and the answer are wide texts (UTF-16), bound as such, so characters
// outside Windows-1252 reach the log intact. Failures pass unchanged.
void GravaLogIntegracao(TADOStoredProc& spAtualiza, int32_t Autorizacao, std::string_view Rotina,
                        std::string_view ErroIntegracao, std::u16string XmlEnv,
                        std::u16string XmlRet);

// The two marks share one contract: Tabela is the event table's full name
// ("TavAcessoVeiculo"; an empty one makes the statement fail in the
// database), Registro the record number in decimal; the rows the statement
// updated come back, whatever their count (none: the record was not marked;
// more than one: a table holding the Registro twice, the rows staying
// marked); failures pass unchanged. What a failure leaves to be done (the
// acceptance kept for the next start, the record's error line) is the
// caller's.

// Marks the record as integrated ('S') with the portal's time, protocol (cut
// to 100) and message (as TextoDescrRetorno makes it).
int64_t RegistraRetorno(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro,
                        std::string_view DtIntegracao, std::string_view Protocolo,
                        std::string_view DescrRetorno);

// Marks the record as refused ('N') at the server's time with the
// description (already made by TextoDescrRetorno).
int64_t GravaFalha(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro,
                   std::string_view descricao);

// The protocol as the success mark writes it (its first 100 characters):
// what the column holds after the mark.
inline std::string_view ProtocoloDaMarca(std::string_view Protocolo) {
    return Protocolo.substr(0, 100);
}

// The error line of a mark whose statement updated a count of rows other
// than one: "<tabela> Registro <registro>: <linhas> registros atualizados".
std::string TextoLinhasMarca(std::string_view tabela, std::string_view Registro, int64_t linhas);

// What an event table holds for a record now.
struct MarcaAtual {
    bool Existe = false;
    std::string FlagIntegracao, Protocolo;  // NULL reads as empty
};

// Reads FlagIntegracao and Protocolo of the record (Registro: decimal
// digits) from the event table (its full name), on qryAtualiza. Failures
// pass unchanged.
MarcaAtual LeMarca(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro);

}  // namespace tav
