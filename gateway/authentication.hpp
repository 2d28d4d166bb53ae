#pragma once

#include "gateway/registros.hpp"
#include "gateway/settings.hpp"

namespace tav {

// Obtains the portal tokens through the gateway operation Autenticar and
// keeps every non-empty one in gateway.Tokens. A refusal is only logged;
// transport, parser, dump and integration-log failures raise Error.
void AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros);

}  // namespace tav
