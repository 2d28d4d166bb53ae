#pragma once

// /STATUS: a monitoring check of the instance, read only. It connects to
// every active site as a cycle does, but writes no log line, no heartbeat
// and no update; it reads the status file, the journal of accepted relays
// and the instance lock without changing them.
//
// Exit codes and states follow the monitoring-plugin convention: 0 OK,
// 1 WARNING, 2 CRITICAL, 3 UNKNOWN. The first line is
// "TAV <STATE> - <summary> | <perfdata>"; the details follow.

#include <ostream>
#include <string_view>

#include "service/status_report.hpp"

namespace tav {

// Writes the report (human-readable, or JSON in UTF-8) and returns the exit
// code. Raises when the configuration file cannot be read any more; the
// caller reports that as UNKNOWN.
int MostraSituacao(const InstanciaSituacao& instancia, bool json, std::string_view versao,
                   std::ostream& saida);

// The report of a check that could not be made (no configuration file, or
// one that cannot be read): UNKNOWN with the reason; returns 3.
int MostraDesconhecido(std::string_view motivo, bool json, std::string_view versao,
                       std::ostream& saida);

}  // namespace tav
