#pragma once

// What the gateway client needs to know and keep, gathered in small values
// that the service object owns and hands to the gateway operations.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "text/secrets.hpp"
#include "text/site_parameters.hpp"

namespace tav {

// The gateway's namespace URI when [Configuracoes] NamespaceWs is absent.
inline constexpr const char* kNamespaceWsPadrao = "http://tempuri.org/";

// The portal tokens of the last authentication. They start empty, are only
// ever replaced by a non-empty value and outlive sites and cycles.
struct TokensPortal {
    std::string jwt_pucomex;
    std::string jwt_token;
    std::string access_token;
};

// How a gateway call ended, as the call itself can tell: an answer that is
// read (Ok), a SOAP fault or a 4xx status (Recusada: the gateway turned the
// request down), any other status or an answer that is not XML (Falhou), or
// no answer at all (ErroTransporte: name, connection, TLS, time limit). What
// the portal made of a record is judged later, from the answer.
enum class ResultadoChamada { Ok, Recusada, Falhou, ErroTransporte };

// Limits and trust of one gateway call.
struct LimitesHttp {
    std::chrono::milliseconds Conexao{10000};
    std::chrono::milliseconds Recepcao{20000};
    // The whole call: a gateway dripping bytes never trips the silence limit.
    std::chrono::milliseconds Total{120000};
    // The most of an answer held in memory. Past it the POSIX client keeps
    // the whole answer in a temporary file (the Windows one fails the call).
    size_t MaxResposta = size_t{32} << 20;
    // Where that file is made; empty: TMPDIR, else /tmp.
    std::string PastaExcedente;
    // PEM bundle trusted instead of the system's store (key CertificadosCA);
    // empty: the system's store. Certificates are always verified.
    std::string CertificadosCA;
    // Told of every call once it ends: the SOAPAction, the outcome and the
    // seconds it took. Empty: nobody. Must not raise.
    std::function<void(std::string_view, ResultadoChamada, double)> AoConcluir;
};

// Settings from [Configuracoes] and the seams tests need.
struct OpcoesGateway {
    std::string NamespaceWs = kNamespaceWsPadrao;  // key NamespaceWs
    int PausaEnvio = 1000;                         // key PausaEnvio, ms before every post
    LimitesHttp Limites;
    // The wait of the pause and of a 429 answer (ms); false when a stop cut it
    // short; empty means Aguarda.
    std::function<bool(long long)> Espera;
};

// Everything the service object holds for the gateway.
struct EstadoGateway {
    ParametrosGateway Parametros;
    TokensPortal Tokens;
    OpcoesGateway Opcoes;
    // Masked in the answers and in the values and failures read from them,
    // before anything is handed out: every secret the service holds.
    Segredos Ocultos;
};

}  // namespace tav
