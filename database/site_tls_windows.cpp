/*
 * Sets no FreeTDS files on Windows; the machine name comes from COMPUTERNAME, empty when unset.
 */
#include <cstdlib>

#include "database/site_tls.hpp"

namespace tav {

void DefineArquivosFreeTds(const std::string&) {}

std::string NomeDaMaquina() {
    const char* nome = std::getenv("COMPUTERNAME");
    return nome ? nome : "";
}

}  // namespace tav
