/*
 * Turns the program's arguments into one action plus its qualifiers, and builds the usage text.
 * Each argument is compared case-insensitively (ASCII) with a table of switch names that set
 * flags; /USER= is the one switch with a value, and --help and --version are also taken as whole
 * words. The flags are then reduced to a single action by a fixed priority, and a qualifier switch
 * is refused unless it goes with the action it qualifies. TextoAjuda places the platform's own
 * lines from TextoAjudaSistema inside the shared list of switches.
 */
#include "service/command_line.hpp"

#include <array>
#include <utility>

#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
// Raises Error at the first argument it does not know. Repeating a switch is harmless, as it only
// sets the same flag again.
LinhaComando InterpretaLinhaComando(std::span<const std::string_view> argumentos) {
    bool instalar = false, desinstalar = false, umCiclo = false, ajuda = false, versao = false,
         situacao = false, novoDiario = false, verificar = false, diarios = false;
    LinhaComando linha;
    const std::array<std::pair<std::string_view, bool*>, 14> chaves = {{
        {"INSTALL", &instalar},
        {"UNINSTALL", &desinstalar},
        {"SILENT", &linha.Silencioso},
        {"ONCE", &umCiclo},
        {"HELP", &ajuda},
        {"?", &ajuda},
        {"H", &ajuda},
        {"VERSION", &versao},
        {"STATUS", &situacao},
        {"JSON", &linha.Json},
        {"NEWJOURNAL", &novoDiario},
        {"JOURNAL", &diarios},
        {"CHECK", &verificar},
        {"ALL", &linha.Todos},
    }};
    for (std::string_view argumento : argumentos) {
        bool conhecido = false;
        // "--help" and "--version", as GNU programs take them; no other switch
        // has a double-dash form.
        if (SameTextAscii(argumento, "--help") || SameTextAscii(argumento, "--version")) {
            (argumento[2] == 'h' || argumento[2] == 'H' ? ajuda : versao) = true;
            continue;
        }
        // A lone "/" or "-" (size 1), or an argument with neither prefix, is never matched and
        // ends in the unknown-argument error.
        if (argumento.size() > 1 && (argumento[0] == '/' || argumento[0] == '-')) {
            // USER=name: the only switch with a value.
            const std::string_view corpo = argumento.substr(1);
            // Needs at least one character after "USER=". A bare "/USER=" falls through to the
            // table, matches no name there, and raises the unknown-argument error.
            if (corpo.size() > 5 && SameTextAscii(corpo.substr(0, 5), "USER=")) {
                linha.Usuario = std::string(corpo.substr(5));
                continue;
            }
            for (const auto& [nome, marca] : chaves) {
                // Both "-once" and "/Once" set umCiclo, because the prefix is stripped and the
                // case is ignored.
                if (SameTextAscii(corpo, nome)) {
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
    // The first flag in this order wins. For example, "/INSTALL /HELP" gives Ajuda and "/ONCE
    // /STATUS" gives UmCiclo; with no action switch at all, the program runs as the service.
    linha.Acao = ajuda         ? A::Ajuda
                 : versao      ? A::Versao
                 : instalar    ? A::Instalar
                 : desinstalar ? A::Desinstalar
                 : umCiclo     ? A::UmCiclo
                 : situacao    ? A::Situacao
                 : novoDiario  ? A::NovoDiario
                 : verificar   ? A::Verificar
                 : diarios     ? A::Diarios
                               : A::Servico;
    // A switch that only qualifies another is an error alone: started as the
    // service instead, a typo would leave a second instance running.
    if (linha.Json && linha.Acao != A::Situacao && linha.Acao != A::Ajuda &&
        linha.Acao != A::Versao)
        throw Error("/JSON goes with /STATUS only (see /HELP)");
    // Help and version stay allowed here, so "/ALL /HELP" still prints the text, while "/ALL"
    // alone raises an error instead of starting the service.
    if (linha.Todos && linha.Acao != A::Desinstalar && linha.Acao != A::Ajuda &&
        linha.Acao != A::Versao)
        throw Error("/ALL goes with /UNINSTALL only (see /HELP)");
    return linha;
}

std::string TextoAjuda(std::string_view programa) {
    const std::string p(programa);
    // Servico holds the platform's own switch lines, shown before /ONCE; Fim is appended after
    // /HELP.
    const AjudaSistema sistema = TextoAjudaSistema();
    return "Usage: " + p +
           " [switch]\n"
           "Switches start with \"/\" or \"-\" and may be written in any case; --help and\n"
           "--version are taken too.\n" +
           sistema.Servico +
           "  /ONCE       run one cycle now, in the console, and exit (1: a site failed,\n"
           "              or the configuration file cannot be read)\n"
           "  /STATUS     a monitoring check: each active site, the last cycle, the\n"
           "              journal of accepted relays, changing nothing. The first line is\n"
           "              \"TAV <STATE> - <summary> | <perfdata>\"; exit 0 OK, 1 WARNING\n"
           "              (records failed or refused in the last cycle, a configuration\n"
           "              finding), 2 CRITICAL (a site unreachable, no sign of life for\n"
           "              too long, Intervalo <= 0, the journal unusable or holding an\n"
           "              acceptance older than one interval), 3 UNKNOWN (no\n"
           "              configuration file, or it cannot be read)\n"
           "  /JSON       with /STATUS: the same as JSON\n"
           "  /NEWJOURNAL when the journal of accepted relays is damaged: keep a dated copy,\n"
           "              start a new journal with every entry still readable, and exit\n"
           "  /JOURNAL    list the journals of accepted relays beside the program and\n"
           "              each entry they hold, changing nothing; exit 0 when none holds\n"
           "              an entry, 1 when one does, 2 when one is damaged or unreadable\n"
           "  /CHECK      check the configuration file as the service reads it: one line\n"
           "              per finding (section, key, what is wrong); exit 0 when there is\n"
           "              nothing to report, 1 otherwise\n"
           "  /VERSION    show the program's version (also --version)\n"
           "  /HELP       show this text (also /?, -h, --help)\n" +
           sistema.Fim;
}

}  // namespace tav
