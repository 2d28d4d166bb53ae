#pragma once

// An in-process stand-in for the gateway web service: it answers Autenticar
// and SendRest as the contract says, unless the test has scripted otherwise,
// and records every request it receives.
//
// The script is plain data, a list of RespostaSimulada consumed one per call,
// so that a small file can drive the simulator as well as a test can.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::teste {

// One scripted answer. Left at its defaults it is the contract's success:
// tokens with StatusCode "0" for Autenticar; StatusCode 201 with a protocolo
// and a dtHrTransmissao for SendRest.
// Texts are the service's code page and go out as UTF-8; Corpo goes out as
// it stands.
struct RespostaSimulada {
    int Http = 0;                      // 0: 200, or 500 when Fault is set
    std::string ContentType;           // "": text/xml; charset=utf-8
    std::optional<std::string> Corpo;  // the body byte for byte, nothing else applies

    std::optional<std::string> Fault;  // a SOAP fault with this faultstring

    std::optional<std::string> StatusCode;  // default "0" / "201"
    std::optional<std::string> StatusMessage;
    std::optional<std::string> Protocolo;        // SendRest, default generated
    std::optional<std::string> DtHrTransmissao;  // SendRest, default the current time
    std::optional<std::string> TempoEspera;      // SendRest, written when set
    // SendRest: StatusResult children left out ("protocolo", "dtHrTransmissao",
    // "StatusMessage"), even on 200/201.
    std::vector<std::string> Omite;
    // SendRest: the StatusResult (and Erros) in the SOAP header, and
    // SendRestResult empty: a result borne where no result belongs.
    bool NoCabecalho = false;
    bool Erros = false;                   // SendRest: an "Erros" element
    std::optional<std::string> Atributo;  // its children, when set
    std::optional<std::string> Detalhes;
    bool SemTokens = false;  // Autenticar: no token elements at all
    std::optional<std::string> JwtPucomex, JwtToken, AccessToken;  // Autenticar

    std::chrono::milliseconds Atraso{0};  // wait before answering
    // When set, the body goes out one byte at a time with this pause before
    // each byte (chunked), a gateway that never falls silent yet never ends.
    std::chrono::milliseconds Gotejamento{0};
};

// A test certificate authority and server certificates, made at run time:
//   ca.pem                       the authority (to be trusted by the client)
//   valido.pem / valido.key      signed by it for localhost and 127.0.0.1
//   outro-nome.pem / .key        signed by it for gateway.invalid only
//   vencido.pem / .key           signed by it for localhost, expired yesterday
//   autoassinado.pem / .key      for localhost, signed by itself
struct CertificadosTeste {
    std::string Pasta;
    std::string Ca() const { return Pasta + "/ca.pem"; }
    std::string Certificado(const std::string& nome) const { return Pasta + "/" + nome + ".pem"; }
    std::string Chave(const std::string& nome) const { return Pasta + "/" + nome + ".key"; }
};
inline constexpr const char* kNomesCertificados[] = {"valido", "outro-nome", "vencido",
                                                     "autoassinado"};
// Writes the files above into pasta (which must exist).
CertificadosTeste GeraCertificadosTeste(const std::string& pasta);

struct PedidoRecebido {
    std::string Caminho;
    std::map<std::string, std::string> Cabecalhos;  // names in lower case
    std::string Corpo;                              // bytes as received
    std::string Operacao;                           // "Autenticar" or "SendRest"
    int PortaCliente = 0;                           // the caller's end of the connection
    bool SessaoRetomada = false;  // over HTTPS: the handshake resumed an earlier session
};

class SimuladorGateway {
  public:
    // With https, the server presents a self-signed certificate made for the
    // run, which a validating client must refuse.
    // porta 0 takes a free port.
    explicit SimuladorGateway(bool https = false, int porta = 0);
    // HTTPS with this certificate (PEM, chain allowed) and key.
    SimuladorGateway(const std::string& certificado, const std::string& chave, int porta = 0);
    ~SimuladorGateway();
    SimuladorGateway(const SimuladorGateway&) = delete;
    SimuladorGateway& operator=(const SimuladorGateway&) = delete;

    // The gateway's address, e.g. http://127.0.0.1:PORT/WsTessaline.asmx;
    // host "localhost" for a name the test certificates carry.
    std::string Url(const std::string& host = "127.0.0.1") const;

    // Appends answers; each call takes the next, the contract's default when
    // none is left.
    void Roteiro(std::vector<RespostaSimulada> respostas);

    std::vector<PedidoRecebido> Pedidos() const;

    // Consulted for every call before the queued answers: an answer it gives
    // is used and the queue is left as it stands. Lets a program script the
    // answers by what each request carries rather than by its position.
    using Escolha = std::function<std::optional<RespostaSimulada>(const PedidoRecebido&)>;
    void DefineEscolha(Escolha escolha);

    // Told of every call with the answer chosen and the HTTP status and body
    // about to be sent (after the answer's delay). Runs on the server's threads.
    using Observador = std::function<void(const PedidoRecebido&, const RespostaSimulada&, int http,
                                          const std::string& corpo)>;
    void DefineObservador(Observador observador);

    int Porta() const;

    // Token values issued by the default Autenticar answer.
    static constexpr const char* kJwtPucomex = "jwt-pucomex-7f3a9c";
    static constexpr const char* kJwtToken = "jwt-token-51be02";
    static constexpr const char* kAccessToken = "access-token-c4d8e1";

    // The answer body the simulator would send for a call; exposed so that a
    // test can build variants of it.
    static std::string CorpoContrato(const std::string& operacao, const RespostaSimulada& r,
                                     int sequencia);

  private:
    void Inicia(int porta);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tav::teste
