#pragma once

// The names the service is registered and shown under, completed from the
// instance name (ServiceName of the configuration file) so that several
// copies can run side by side.

#include <string>
#include <string_view>

#include "text/cp1252_literal.hpp"

namespace tav {

inline constexpr std::string_view kNomeComponente = "IntegracaoTav";
inline constexpr std::string_view kNomeExibicaoBase = "Korvane Tav Service";
inline constexpr std::string_view kDescricaoServico = U"Korvane Tav Service (Integração Sefaz)"_cp;

struct NomesServico {
    std::string Nome;          // IntegracaoTav_ + the instance name, blanks removed, accents folded
    std::string NomeExibicao;  // the base, with " (" + the instance name + ")" when there is one
};

// Raises Error when the folded instance name leaves anything but ASCII
// letters, digits and underscores in the service name: the service manager
// and the unit file name take no other characters.
NomesServico NomeiaServico(std::string_view ServiceName);

}  // namespace tav
