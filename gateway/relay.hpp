#pragma once

#include <string>

#include "gateway/answer_xml.hpp"
#include "gateway/endpoints.hpp"
#include "gateway/registros.hpp"
#include "gateway/settings.hpp"
#include "text/error.hpp"

namespace tav {

// A stop cut the pause before the post short: nothing was sent.
struct EnvioInterrompido : Error {
    using Error::Error;
};

// Relays one JSON document to the portal through the gateway operation
// SendRest and judges the portal's status. Returns normally, with the answer
// in Retorno, on status 200 or 201. Otherwise raises Error: on 429 after
// waiting TempoEspera seconds; on any other status after recording the
// refusal with GravaFalha; on an answer without "StatusResult" with the SOAP
// fault's faultstring or "Retorno sem StatusResult", the record left pending.
// Retorno is untouched on failure.
void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno);

// As above, also handing back what the answer says, so that a caller reading
// it does not parse it again. RetornoLido is untouched on failure.
void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio& RetornoLido);

}  // namespace tav
