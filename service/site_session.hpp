#pragma once

// What the service does around a site's database connection besides the
// connection itself: COM for the calling thread while the site's session is
// open (Windows only; nothing elsewhere), and the working-set trim after the
// cycle and after the routines that read many records.

#include <string_view>

#include "database/connection.hpp"

namespace tav {

class LogTexto;

// Starts COM for the thread, then ConectaBanco. DesconectaSite ends COM again,
// also after a failed connection.
void ConectaSite(TADOConnection& ADOConnection, const DadosConexao& site, const LogTexto& log);

// DesconectaBanco, then ends the thread's COM. Raises as DesconectaBanco does
// (and then leaves COM as it was).
void DesconectaSite(TADOConnection& ADOConnection, std::string_view DatabaseName);

// Writes "Liberando a Memória da Aplicação." and asks the system to return the
// process's unused memory. Never raises, save for the text log's own failure.
void LiberaMemoria(const LogTexto& log);

}  // namespace tav
