#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gateway/answer_xml.hpp"
#include "gateway/endpoints.hpp"
#include "gateway/registros.hpp"
#include "gateway/settings.hpp"
#include "text/error.hpp"

namespace tav {

// A stop cut the pause before the post short: nothing was posted and the
// record stays pending.
struct EnvioInterrompido : Error {
    using Error::Error;
};

// Called once the portal accepted the record (status 200 or 201), with the
// answer as parsed, before anything that may fail on the site database: the
// caller remembers the acceptance there.
using AoAceitar = std::function<void(const StatusEnvio&)>;

// Relays one JSON document to the portal through the gateway operation
// SendRest and judges the portal's status. Returns normally, with the answer
// in Retorno, on status 200 or 201. Otherwise raises Error: on 429 after
// waiting TempoEspera seconds; on any other status after recording the
// refusal with GravaFalha; on an answer without "StatusResult" with the SOAP
// fault's faultstring or "Retorno sem StatusResult", the record left pending.
// Retorno is untouched on failure. A dump file that cannot be written is
// reported in the text log and the relay goes on. A 429 wait lasts at most
// kEsperaMaxima429 seconds. Raises EnvioInterrompido when the pause before
// the post was cut short by a stop.
void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno);

// As above, also handing back what the answer says, so that a caller reading
// it does not parse it again. RetornoLido is untouched on failure.
void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio& RetornoLido,
               const AoAceitar& aceito = {});

// The longest wait a 429 answer gets, in seconds, whatever its TempoEspera:
// ten minutes keep a backlog moving and the stop of a service bounded, while
// the record stays pending for the next cycle anyway.
inline constexpr int32_t kEsperaMaxima429 = 600;

}  // namespace tav
