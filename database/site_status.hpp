#pragma once

// What the monitoring check (/STATUS) reads of a site database, reading
// only: the pending records of a view, the service's heartbeat row and the
// newest failures of the integration log and of the service's database log.
// Each runs on the query it is given (left open) and raises as the query
// does; a site may lack the heartbeat table or the integration log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ado.hpp"

namespace tav {

// One entry of a log: the time as the field gives it ("dd/mm/yyyy
// hh:nn:ss"), the routine word (empty for the database log) and the text.
struct EntradaLog {
    std::string Data, Rotina, Erro;
};

// The heartbeat row of a service.
struct SinalServico {
    std::string Ultimo;  // DtUltimoSinal, as the field gives it
    int Quantidade = 0;  // QtdSinais
};

// How many records the view lists.
int ContaPendentes(TADOQuery& consulta, std::string_view view);

// The row of the service code in SisMonitorServico; none when it has none.
std::optional<SinalServico> LeSinal(TADOQuery& consulta, int32_t codigo);

// Appends the newest entries (at most quantas, newest first) of
// TavIntegracaoLog that carry an error: every exchange is logged, a relay
// with "Envio" whatever its outcome, and a failed authentication with its
// error. An entry read before a failure stays appended.
void LeFalhasIntegracao(TADOQuery& consulta, int quantas, std::vector<EntradaLog>& entradas);

// Appends the newest "E" entries (at most quantas, newest first) that the
// service of that display name wrote to SisLogServico: a failed record is
// one. An entry read before a failure stays appended.
void LeErrosServico(TADOQuery& consulta, int quantas, std::string_view servico,
                    std::vector<EntradaLog>& entradas);

}  // namespace tav
