#include "service/command_line.hpp"

#include <array>
#include <utility>

#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
LinhaComando InterpretaLinhaComando(std::span<const std::string_view> argumentos) {
    bool instalar = false, desinstalar = false, umCiclo = false, ajuda = false, versao = false,
         situacao = false;
    LinhaComando linha;
    const std::array<std::pair<std::string_view, bool*>, 9> chaves = {{
        {"INSTALL", &instalar},
        {"UNINSTALL", &desinstalar},
        {"SILENT", &linha.Silencioso},
        {"ONCE", &umCiclo},
        {"HELP", &ajuda},
        {"?", &ajuda},
        {"VERSION", &versao},
        {"STATUS", &situacao},
        {"JSON", &linha.Json},
    }};
    for (std::string_view argumento : argumentos) {
        bool conhecido = false;
        if (argumento.size() > 1 && (argumento[0] == '/' || argumento[0] == '-')) {
            // USER=name: the only switch with a value.
            const std::string_view corpo = argumento.substr(1);
            if (corpo.size() > 5 && SameTextAscii(corpo.substr(0, 5), "USER=")) {
                linha.Usuario = std::string(corpo.substr(5));
                continue;
            }
            for (const auto& [nome, marca] : chaves) {
                if (SameTextAscii(argumento.substr(1), nome)) {
                    *marca = conhecido = true;
                    break;
                }
            }
        }
        if (!conhecido) {
            throw Error("unknown argument \"" + std::string(argumento) +
                        "\" (see /HELP for the switches)");
        }
    }
    using A = LinhaComando::TipoAcao;
    linha.Acao = ajuda         ? A::Ajuda
                 : versao      ? A::Versao
                 : instalar    ? A::Instalar
                 : desinstalar ? A::Desinstalar
                 : umCiclo     ? A::UmCiclo
                 : situacao    ? A::Situacao
                               : A::Servico;
    return linha;
}

std::string TextoAjuda(std::string_view programa) {
    const std::string p(programa);
    return "Usage: " + p +
           " [switch]\n"
           "Switches start with \"/\" or \"-\" and may be written in any case.\n"
           "  (none)      run as the service (under systemd, or in this console)\n"
           "  /INSTALL    register the service\n"
           "  /UNINSTALL  remove the service\n"
           "  /SILENT     with /INSTALL or /UNINSTALL: no message on success\n"
           "  /USER=name  with /INSTALL: the account the service runs as (Linux; it must\n"
           "              exist)\n"
           "  /ONCE       run one cycle now, in the console, and exit (1: a site failed)\n"
           "  /STATUS     show each active site and the last cycle, changing nothing\n"
           "              (exit 1: a site unreachable or the last cycle not clean)\n"
           "  /JSON       with /STATUS: the same as JSON\n"
           "  /VERSION    show the program's version\n"
           "  /HELP       show this text\n"
           "The configuration file is the program's name with \".Cfg\", beside it.\n"
           "Monitoring: ArquivoMetricas=<file> in [Configuracoes] writes Prometheus\n"
           "metrics after every cycle; error lines reach the journal at priority 3 and\n"
           "warnings at 4 (on Windows, the Application event log, a few a minute).\n"
           "/INSTALL writes a confined systemd unit with a watchdog; see\n"
           "docs/operations.md (copy it beside the program: the unit links to it).\n";
}

}  // namespace tav
