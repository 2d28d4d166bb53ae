#pragma once

// Signing in to the portal through the gateway: the Autenticar exchange
// and the tokens every relay carries.

#include <string>
#include <string_view>

#include "gateway/registros.hpp"
#include "gateway/settings.hpp"

namespace tav {

// Obtains the portal tokens through the gateway operation Autenticar and
// keeps every non-empty one in gateway.Tokens. A refusal is only logged;
// transport, parser, dump and integration-log failures raise Error. What
// comes from the gateway (the answer's copies, its status message, a
// failure's text) is masked with gateway.Ocultos before it is written or
// raised; the tokens kept are the real ones.
void AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros);

// The decoded Autenticar answer as the dump and the integration log keep
// it: the secret elements masked by name, and the tokens held (those just
// read included) masked by value in every form.
std::string OcultaRetornoAutenticar(std::string_view retorno, const TokensPortal& tokens);

}  // namespace tav
