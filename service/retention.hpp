#pragma once

// Opt-in clean-up of what the service itself writes and never reads again:
// the daily text logs (yyyy-mm-dd.txt) in the log folder and the dump day
// folders (yyyy/mm/dd) under the dump folder. Nothing of another name is
// touched.

#include <string>

#include "text/formats.hpp"

namespace tav {

struct ResultadoRetencao {
    int Logs = 0;    // daily log files removed
    int Pastas = 0;  // dump day folders removed
};

// Removes what is older than `dias` days before `hoje` (a log of yesterday is
// one day old). dias <= 0, or an empty folder name, removes nothing there.
// Failures to remove are skipped: the next cycle tries again.
ResultadoRetencao AplicaRetencao(const std::string& pastaLog, const std::string& pastaXml, int dias,
                                 const DataHora& hoje);

}  // namespace tav
