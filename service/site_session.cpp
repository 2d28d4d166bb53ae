/*
 * Wraps each site connection in COM setup and teardown for the calling thread, and trims the
 * process's memory with a log line before and, on failure, after.
 */
#include "service/site_session.hpp"

#include <exception>

#include "logging/text_log.hpp"
#include "platform/com.hpp"
#include "platform/memory.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

void ConectaSite(TADOConnection& ADOConnection, const DadosConexao& site, const LogTexto& log) {
    IniciaCom();  // one initialisation per site; DesconectaSite ends it
    ConectaBanco(ADOConnection, site, log);
}

void DesconectaSite(TADOConnection& ADOConnection, std::string_view DatabaseName) {
    // The database is disconnected first, so the connection is closed while COM is still started;
    // if DesconectaBanco raises, FinalizaCom is never reached.
    DesconectaBanco(ADOConnection, DatabaseName);
    FinalizaCom();
}

void LiberaMemoria(const LogTexto& log) {
    try {
        log.GravaLogTexto(U"Liberando a Memória da Aplicação."_cp);
        // Only a std::exception from the trim is caught and turned into a log line.
        DevolveMemoriaLivre();
    } catch (const std::exception&) {
        log.GravaLogTexto(U"Erro ao Liberar Memória da Aplicação."_cp);
    }
}

}  // namespace tav
