/*
 * Derives the process's freetds.conf and trace paths from the configuration base, exports
 * FREETDSCONF and reads the machine name.
 */
#include <unistd.h>

#include <cstdlib>

#include "database/site_tls.hpp"

namespace tav {

void DefineArquivosFreeTds(const std::string& baseConfiguracao) {
    const std::string conf = baseConfiguracao + ".freetds.conf";
    GuardaArquivosFreeTds(conf, baseConfiguracao + ".freetds.log");
    ::setenv("FREETDSCONF", conf.c_str(), 1);
}

std::string NomeDaMaquina() {
    char nome[256] = {};
    // Passing one byte less than the zeroed buffer keeps its last byte NUL, so even a cut-off name
    // ends.
    if (::gethostname(nome, sizeof nome - 1) != 0) return "";
    return nome;
}

}  // namespace tav
