#pragma once

// Signing in to the portal through the gateway: the Autenticar exchange
// and the tokens every relay carries.

#include "gateway/registros.hpp"
#include "gateway/settings.hpp"

namespace tav {

// Obtains the portal tokens through the gateway operation Autenticar and
// keeps every non-empty one in gateway.Tokens. A refusal is only logged;
// transport, parser, dump and integration-log failures raise Error.
void AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros);

}  // namespace tav
