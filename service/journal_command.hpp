#pragma once

// /JOURNAL: what the journals of accepted relays in a folder hold, read only,
// for an operator and for the package's removal, which keeps the folder while
// a journal may hold an acceptance whose mark its site has not yet received.

#include <string>

namespace tav {

// One line per file ArquivosDiarios finds, "*.jnl.tmp" included, at the start
// of the line (path, ": ", state), in one of the forms
//
//   <path>: empty
//   <path>: <n> accepted relays not yet marked at their site
//   <path>: damaged at byte <n> (<defect>); <n> accepted relays readable
//   <path>: cannot be read: <reason>
//
// and after it one indented line per entry (site, routine, record, protocol,
// when it was received). Control characters are shown as '?', so that no
// name can make a line of its own. Codigo: 0 when no journal holds an entry,
// 1 when one does, 2 when one is damaged or cannot be read.
struct ListagemDiarios {
    std::string Texto;  // lines ending in "\n", Windows-1252
    int Codigo = 0;
};
ListagemDiarios ListaDiarios(const std::string& pasta);

}  // namespace tav
