#pragma once

// The integration's bookkeeping in the site database: the preparation of the
// event tables, the log of every gateway exchange, and the marks that record
// a relayed or refused event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ado.hpp"

namespace tav {

class LogTexto;

// Runs TavPreparaTabela on spAtualiza (its CommandTimeout becomes 300 s and
// stays so); true when @FlagEnvia comes back as "S". Failures pass unchanged.
bool PreparaTabelas(TADOStoredProc& spAtualiza);

// Runs TavIntegracaoLogGrava on spAtualiza with the five values. The envelope
// and the answer are wide texts (UTF-16), bound as such, so characters
// outside Windows-1252 reach the log intact. Failures pass unchanged.
void GravaLogIntegracao(TADOStoredProc& spAtualiza, int32_t Autorizacao, std::string_view Rotina,
                        std::string_view ErroIntegracao, std::u16string XmlEnv,
                        std::u16string XmlRet);

// Marks the record of the event table (its full name) as integrated ('S')
// with the portal's time, protocol (cut to 100) and message (without "`" and
// "´", cut to 300). Never raises: a failure goes to the text log as "Erro de
// Rotina - <Rotina>: <reason>", Rotina being the routine's word of the mark
// (an empty table makes the statement fail in the database). StatusCode plays
// no part in the update. The rows the statement updated; none when it failed
// (and was logged), so that a caller keeping the acceptance knows when it may
// let it go. A count above one (a table holding the Registro twice) is an
// error line naming the table, the Registro and the count; the rows stay
// marked, as the statement is the one the portal's acceptance calls for.
std::optional<int64_t> RegistraRetorno(TADOQuery& qryAtualiza, const LogTexto& log,
                                       std::string_view Rotina, std::string_view Tabela,
                                       std::string_view DtIntegracao, std::string_view Protocolo,
                                       std::string_view DescrRetorno, std::string_view Registro,
                                       std::string_view StatusCode);

// Marks the record as refused ('N') at the server's time with the
// description (already cut to 300). tabela: the word after "Tav"
// ("AcessoVeiculo", "IndisponibilidadeEquipamento"). The rows it updated.
// Failures pass unchanged.
int64_t GravaFalha(TADOQuery& qryAtualiza, std::string_view tabela, std::string_view Registro,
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
