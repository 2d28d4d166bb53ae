#pragma once

// What the gateway client needs to know and keep, gathered in small values
// that the service object owns and hands to the gateway operations.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
// request down), any other status or an answer that is not XML (Falhou), no
// answer at all (ErroTransporte: name, connection, TLS, time limit), or an
// answer past the memory limit that could not be kept whole to be read
// (Excedida; one kept whole ends as any other answer). What the portal made of
// a record is judged later, from the answer.
enum class ResultadoChamada { Ok, Recusada, Falhou, ErroTransporte, Excedida };

// Limits and trust of one gateway call.
struct LimitesHttp {
    std::chrono::milliseconds Conexao{10000};
    std::chrono::milliseconds Recepcao{20000};
    // The whole call: a gateway dripping bytes never trips the silence limit.
    std::chrono::milliseconds Total{120000};
    // The most of an answer held in memory. Past it the client keeps the
    // whole answer in a temporary file, its owner's only and gone once the
    // call's answer is released, and keeps kInicioExcedente bytes in memory.
    size_t MaxResposta = size_t{32} << 20;
    // Where that file is made; empty: TMPDIR, else /tmp (Windows: the
    // account's temporary folder, GetTempPath).
    std::string PastaExcedente;
    // PEM bundle trusted instead of the system's store (key CertificadosCA);
    // empty: the system's store. Certificates are always verified.
    std::string CertificadosCA;
    // Told of every call once it ends: the SOAPAction, the outcome and the
    // seconds it took. Empty: nobody. Must not raise.
    std::function<void(std::string_view, ResultadoChamada, double)> AoConcluir;
};

// PausaEnvio when the configuration does not set it: milliseconds before
// every post.
inline constexpr int32_t kPausaEnvioPadrao = 1000;

// Settings from [Configuracoes] and the seams tests need.
struct OpcoesGateway {
    std::string NamespaceWs = kNamespaceWsPadrao;  // key NamespaceWs
    int PausaEnvio = kPausaEnvioPadrao;            // key PausaEnvio, ms before every post
    LimitesHttp Limites;
    // The wait of the pause and of a 429 answer (ms); false when a stop cut it
    // short; empty means Aguarda.
    std::function<bool(long long)> Espera;
};

// Who a site is at the portal: the settings of its sign-in that name it
// (TavSerialCert, TavConsumerKey, TavPerfil). Tokens obtained with one set
// are used only by the sites that sign in with the same set.
struct CredenciaisPortal {
    std::string SerialCert;
    std::string ConsumerKey;
    std::string Perfil;
    friend auto operator<=>(const CredenciaisPortal&, const CredenciaisPortal&) = default;
};

inline CredenciaisPortal CredenciaisDe(const ParametrosGateway& p) {
    return {p.TavSerialCert, p.TavConsumerKey, p.TavPerfil};
}

// Everything the service object holds for the gateway.
struct EstadoGateway {
    ParametrosGateway Parametros;
    // The current site's tokens: those its credentials obtained
    // (SelecionaTokens), which every relay of the site carries.
    TokensPortal Tokens;
    // Every identity's tokens, by the credentials that obtained them; they
    // outlive sites and cycles.
    std::map<CredenciaisPortal, TokensPortal> TokensGuardados;
    OpcoesGateway Opcoes;
    // Masked in the answers and in the values and failures read from them,
    // before anything is handed out: every secret the service holds.
    Segredos Ocultos;
};

}  // namespace tav
