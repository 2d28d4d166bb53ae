#pragma once

// The one HTTP exchange the gateway client makes: a POST with a body. One
// implementation per platform; no call inherits a connection, a TLS session
// or a name lookup from the one before (the POSIX client keeps one driver per
// thread, rebuilt after a failure, but gives each call its own handle,
// connection and full handshake). Calls use the system's proxy settings and
// full certificate validation. The POSIX client parses the trusted
// authorities once per process and again when their file or folder changes.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/settings.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

// The whole body of an answer longer than the limit, kept out of memory in a
// temporary file only its owner may open, released with this object and
// removed by the system however the process ends (POSIX: unlinked once
// created; Windows: deleted when its handle closes).
class CorpoExcedente {
  public:
    virtual ~CorpoExcedente() = default;
    virtual uint64_t Tamanho() const = 0;
    // The bytes, mapped copy-on-write: a change stays in this process's
    // copy. Raises Error when they cannot be mapped.
    virtual std::span<char> Bytes() = 0;
};

struct RespostaHttp {
    int Status = 0;
    std::string StatusTexto;  // reason phrase
    std::string ContentType;  // as received, "" when absent
    std::string Corpo;        // bytes as received; only the first ones when Excedente is set
    // Set when the body went past limites.MaxResposta: the client kept it
    // whole on disk (or, when it could not, raised ErroExcedente).
    std::unique_ptr<CorpoExcedente> Excedente;
};

// How much of an answer over the limit stays in memory as Corpo: what the
// dump files and the integration log show of it.
inline constexpr size_t kInicioExcedente = size_t{1} << 20;

// The network layer failed (name, connection, time limit, certificate,
// dropped connection); the message is the system's text.
class ErroRede : public Error {
  public:
    using Error::Error;
};

// An answer longer than limites.MaxResposta that the client could not keep
// whole (its temporary file could not be made or written): the call got an
// answer, cut and never read.
class ErroExcedente : public ErroRede {
  public:
    using ErroRede::ErroRede;
};

using CabecalhosHttp = std::vector<std::pair<std::string, std::string>>;

// Any answer status is returned; only network failures raise (ErroRede).
// limites.Conexao bounds the connection (TLS handshake included);
// limites.Recepcao bounds each silence once connected, as a receive time-out.
RespostaHttp PostHttp(const std::string& url, const CabecalhosHttp& cabecalhos,
                      const std::string& corpo, const LimitesHttp& limites);

// A gateway address over which the consumer secret would travel in clear:
// any set address that is not https ("" and "0" count as unset).
inline bool SemCriptografia(std::string_view url) {
    if (url.empty() || url == "0") return false;
    constexpr std::string_view kHttps = "https://";
    return url.size() < kHttps.size() || !SameTextAscii(url.substr(0, kHttps.size()), kHttps);
}

}  // namespace tav
