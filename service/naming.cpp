/*
 * Builds the names the service is registered and shown under from the configured instance name,
 * and refuses a registered name holding anything but ASCII letters, digits and underscores.
 */
#include "service/naming.hpp"

#include <algorithm>

#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

bool CaracterPermitido(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

NomesServico NomeiaServico(std::string_view ServiceName) {
    std::string semBrancos(ServiceName);
    std::erase(semBrancos, ' ');
    NomesServico nomes;
    // For example, "Loja 2" loses its blank and gives IntegracaoTav_Loja2; an empty instance name
    // gives IntegracaoTav_, which passes the check.
    nomes.Nome = std::string(kNomeComponente) + "_" + RemoveAcentos(semBrancos);
    if (!std::all_of(nomes.Nome.begin(), nomes.Nome.end(), CaracterPermitido)) {
        throw Error("ServiceName \"" + std::string(ServiceName) + "\" gives the service name \"" +
                    nomes.Nome +
                    "\", which may hold only ASCII letters, digits and underscores; correct "
                    "ServiceName in the configuration file");
    }
    nomes.NomeExibicao = std::string(kNomeExibicaoBase);
    // The display name keeps the instance name exactly as configured, blanks and accents included.
    if (!ServiceName.empty()) nomes.NomeExibicao += " (" + std::string(ServiceName) + ")";
    return nomes;
}

}  // namespace tav
