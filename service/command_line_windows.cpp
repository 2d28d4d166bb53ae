/*
 * Supplies the Windows wording of the HELP lines about the Service Control Manager, plus the
 * closing notes, as two newline-ended blocks in an AjudaSistema. It defines the same function as
 * the Linux file, so a build can hold only one of the two.
 */
#include "service/command_line.hpp"

namespace tav {

// /HELP on Windows: the Service Control Manager, the event log.
AjudaSistema TextoAjudaSistema() {
    AjudaSistema a;
    // The descriptions use the same 14-character column as the Linux text, and there is no /USER
    // line in this variant.
    a.Servico =
        "  (none)      run as the Windows service (started by the Service Control\n"
        "              Manager; from a console, use /ONCE)\n"
        "  /INSTALL    register the Windows service (automatic start, restarted after\n"
        "              a failure); run it in an administrator prompt\n"
        "  /UNINSTALL  remove the Windows service\n"
        "  /SILENT     with /INSTALL or /UNINSTALL: no message on success\n"
        "  /ALL        with /UNINSTALL: stop and remove every service registered for\n"
        "              this program file, whatever its name (the MSI's uninstall)\n";
    a.Fim =
        "The configuration file is the program's name with \".Cfg\", beside it.\n"
        "Monitoring: ArquivoMetricas=<file> in [Configuracoes] writes Prometheus\n"
        "metrics after every cycle; errors and warnings reach the Application event\n"
        "log (a few a minute). Start and stop the service with \"sc start\" and\n"
        "\"sc stop\" or the Services console; the guide is docs\\operations.md\n"
        "beside the program.\n";
    return a;
}

}  // namespace tav
