/*
 * Supplies the Linux wording of the HELP lines that concern the service manager, plus the closing
 * notes, as two newline-ended blocks in an AjudaSistema. The Windows file defines the same
 * function, so a build can hold only one of the two.
 */
#include "service/command_line.hpp"

namespace tav {

// /HELP on Linux: systemd, the journal, the package's paths.
AjudaSistema TextoAjudaSistema() {
    AjudaSistema a;
    // Switch lines start their descriptions after 14 characters, and continuation lines are
    // indented to that same column. The /USER line appears only in this variant.
    a.Servico =
        "  (none)      run as the service (under systemd, or in this terminal, which\n"
        "              then shows the log lines)\n"
        "  /INSTALL    register the service: a systemd unit (needs root)\n"
        "  /UNINSTALL  remove the service\n"
        "  /SILENT     with /INSTALL or /UNINSTALL: no message on success\n"
        "  /ALL        with /UNINSTALL: every unit registered for this program file,\n"
        "              whatever its name\n"
        "  /USER=name  with /INSTALL: the account the service runs as (it must exist;\n"
        "              tavsvc for the package)\n";
    a.Fim =
        "The configuration file is the program's name with \".Cfg\", beside its real\n"
        "path (/opt/tav-service/tav-service.Cfg for the package).\n"
        "Monitoring: ArquivoMetricas=<file> in [Configuracoes] writes Prometheus\n"
        "metrics after every cycle; error lines reach the journal at priority 3 and\n"
        "warnings at 4.\n"
        "/INSTALL writes a confined systemd unit with a watchdog. The guide is\n"
        "/usr/share/doc/tav-service/operations.md (the package), and the manual page\n"
        "tav-service(8).\n";
    return a;
}

}  // namespace tav
