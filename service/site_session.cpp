#include "service/site_session.hpp"

#include <exception>

#include "logging/text_log.hpp"
#include "platform/com.hpp"
#include "platform/memory.hpp"

namespace tav {

void ConectaSite(TADOConnection& ADOConnection, const DadosConexao& site, const LogTexto& log) {
    IniciaCom();  // one initialisation per site; DesconectaSite ends it
    ConectaBanco(ADOConnection, site, log);
}

void DesconectaSite(TADOConnection& ADOConnection, std::string_view DatabaseName) {
    DesconectaBanco(ADOConnection, DatabaseName);
    FinalizaCom();
}

void LiberaMemoria(const LogTexto& log) {
    try {
        log.GravaLogTexto("Liberando a Memória da Aplicação.");
        TrimWorkingSet();
    } catch (const std::exception&) {
        log.GravaLogTexto("Erro ao Liberar Memória da Aplicação.");
    }
}

}  // namespace tav
