#pragma once

// Signing in to the portal through the gateway: the Autenticar exchange
// and the tokens every relay carries.

#include <string>
#include <string_view>

#include "gateway/registros.hpp"
#include "gateway/settings.hpp"

namespace tav {

// What one sign-in gave: Autenticou when this answer brought both
// jwt_pucomex and access_token; otherwise Erro, as the integration log has
// it ("RetWs vazio.", or the status code, " - " and the message).
struct ResultadoAutenticacao {
    bool Autenticou = false;
    std::string Erro;
};

// Obtains the portal tokens through the gateway operation Autenticar and
// keeps every non-empty one in gateway.Tokens, which must hold the tokens of
// the credentials of gateway.Parametros (SelecionaTokens), and under those
// credentials in gateway.TokensGuardados. A refusal is logged and returned;
// transport, parser, dump and integration-log failures raise Error. What
// comes from the gateway (the answer's copies, its status message, a
// failure's text) is masked with gateway.Ocultos before it is written or
// raised; the tokens kept are the real ones.
ResultadoAutenticacao AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros);

// Makes gateway.Tokens the tokens that the credentials of gateway.Parametros
// obtained in this process; empty when they obtained none.
void SelecionaTokens(EstadoGateway& gateway);

// Other credentials than those of gateway.Parametros hold a jwt_pucomex: a
// site without one of its own would once have relayed with theirs.
bool OutrasCredenciaisAutenticadas(const EstadoGateway& gateway);

// The decoded Autenticar answer as the dump and the integration log keep
// it: the secret elements masked by name, and the tokens held (those just
// read included) masked by value in every form.
std::string OcultaRetornoAutenticar(std::string_view retorno, const TokensPortal& tokens);

}  // namespace tav
