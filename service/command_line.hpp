#pragma once

// The program's command line: switches written with "/" or "-", compared
// without regard to case.

#include <span>
#include <string>
#include <string_view>

namespace tav {

struct LinhaComando {
    enum class TipoAcao {
        Servico,      // no switch: run as the service
        Instalar,     // INSTALL (wins over UNINSTALL)
        Desinstalar,  // UNINSTALL
        UmCiclo,      // ONCE: one cycle now, in the console, then exit
        Situacao,     // STATUS: the sites and the last cycle, read only
        Verificar,    // CHECK: the configuration file's findings
        Ajuda,        // HELP or ?
        Versao,       // VERSION
        NovoDiario,   // NEWJOURNAL: set a damaged journal aside, start a new one, exit
        Diarios,      // JOURNAL: what the journals beside the program hold, read only
    };
    TipoAcao Acao = TipoAcao::Servico;
    bool Silencioso = false;  // SILENT: no message when an install or uninstall succeeds
    bool Json = false;        // JSON: with STATUS, the report as JSON
    bool Todos = false;       // ALL: with UNINSTALL, every service registered for this program
    std::string Usuario;      // USER=name: with INSTALL, the account the service runs as
};

// Raises Error naming the first argument that is not a known switch, for
// /JSON without /STATUS, or /ALL without /UNINSTALL.
LinhaComando InterpretaLinhaComando(std::span<const std::string_view> argumentos);

// The lines of HELP that differ by system: those about the service manager,
// and the closing notes (command_line_posix.cpp, command_line_windows.cpp).
struct AjudaSistema {
    std::string Servico, Fim;
};
AjudaSistema TextoAjudaSistema();

// The text of HELP, for the given program name.
std::string TextoAjuda(std::string_view programa);

}  // namespace tav
