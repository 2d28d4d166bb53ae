#pragma once

// Relaying one record's JSON document to the portal through the gateway's
// SendRest, and the verdict its answer comes to.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "gateway/endpoints.hpp"
#include "gateway/registros.hpp"
#include "gateway/settings.hpp"
#include "text/formats.hpp"

namespace tav {

// One relay: what goes into the SendRest envelope (always a POST). Its
// exchange is dumped when the configuration's switch says so.
struct PedidoEnvio {
    std::string UrlApi;       // TavUrlWsPortal and the routine's path
    std::string PostData;     // the JSON document
    std::string Tipo;         // the routine word: dump folder, integration log
    std::string IdTessaline;  // the record number in decimal
    std::string Tabela;       // the routine's event table after "Tav", for a refusal's mark
};

// The portal took the record (status 200 or 201): what its answer carried
// under "StatusResult". An element that is missing, or does not hold a
// single text, is absent here; the acceptance stands all the same.
struct Aceito {
    std::string StatusCode;
    std::optional<std::string> StatusMessage, protocolo, dtHrTransmissao;
    DataHora Recebido;  // local time the answer came in
};

// The portal refused the record: the refusal mark's table word (the
// request's Tabela) and description (without "´" and "`", at most 300
// characters), and the record's error line.
struct Recusado {
    std::string Tabela, Descricao, Erro;
};

// Nothing may be written to the event table: the record stays pending for
// the next cycle. Why, as the record's error line; Interrompido when a stop
// cut the pause before the post short (nothing was posted).
struct Pendente {
    std::string Motivo;
    bool Interrompido = false;
};

// The integration log's entry of an exchange whose answer was read.
struct TrocaRegistrada {
    std::string XmlEnv;     // the envelope, tokens hidden (code page)
    std::u16string XmlRet;  // the answer, secrets masked
};

// What one relay comes to. The relay writes only dumps and text-log lines;
// the integration log entry and the event table are the caller's to write,
// in that order, from this.
struct Veredito {
    std::variant<Pendente, Aceito, Recusado> Desfecho;
    // Absent when no answer was read (nothing posted, a transport failure,
    // an answer that is not well-formed).
    std::optional<TrocaRegistrada> Troca;
};

// Relays one JSON document to the portal through the gateway operation
// SendRest and judges the portal's status: 200 or 201 accept; 429 waits
// TempoEspera seconds (kEsperaMaxima429 at most) and leaves the record
// pending, as does a status from 500 to 599, an answer without
// "StatusResult" in the operation's result, a status that is not a decimal
// integer, a transport failure; any other status refuses. A dump file that
// cannot be written is reported in the text log and the relay goes on. Every
// text the answer gave (its copies, the values read, a failure's text) is
// masked with gateway.Ocultos; the verdict is read before.
Veredito EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros,
                   const PedidoEnvio& pedido);

// The verdict of an answer body as received (UTF-8 bytes), the call left
// out: what EnviaRest comes to once the gateway has answered that (the
// integration log's envelope empty). For the fuzz target and tests.
Veredito JulgaRetorno(const EstadoGateway& gateway, RegistrosGateway& registros, std::string corpo,
                      const PedidoEnvio& pedido);

// The longest wait a 429 answer gets, in seconds, whatever its TempoEspera:
// ten minutes keep a backlog moving and the stop of a service bounded, while
// the record stays pending for the next cycle anyway.
inline constexpr int32_t kEsperaMaxima429 = 600;

// The portal's status as a decimal integer: XML white space around, an
// optional sign, decimal digits, within 32 bits. Anything else ("$C9", "0xC9") raises
// Error: a status is never read in another base.
int32_t StatusDecimal(std::string_view texto);

}  // namespace tav
