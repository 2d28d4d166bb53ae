#include "tools/gateway_sim/simulator.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "text/codepage.hpp"

namespace tav::teste {
namespace {

// The answer is built as Windows-1252 text between this head and kPeSoap and converted to UTF-8
// only at the end, so the declared encoding matches the bytes sent.
constexpr const char* kCabecaSoap =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
constexpr const char* kPeSoap = "</soap:Body></soap:Envelope>";

// Used for element content, where these four characters are enough to keep a value from being read
// as markup.
std::string Escapa(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            default:
                r += c;
        }
    }
    return r;
}

std::string Elemento(const char* nome, const std::string& valor) {
    return std::string("<") + nome + ">" + Escapa(valor) + "</" + nome + ">";
}

// Whole seconds only: the milliseconds are written as a fixed ".000".
std::string AgoraIso() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return texto;
}

struct LiberaChave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberaCertificado {
    void operator()(X509* x) const { X509_free(x); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberaChave>;
using Certificado = std::unique_ptr<X509, LiberaCertificado>;

// A fresh P-256 key for every certificate made.
Chave NovaChave() {
    Chave k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("openssl: key");
    return k;
}

// X509_add_ext stores its own copy of the extension, so the one made here is freed after adding.
void Extensao(X509* x, X509V3_CTX* ctx, int nid, const char* valor) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, valor);
    if (!e || !X509_add_ext(x, e, -1)) throw std::runtime_error("openssl: extension");
    X509_EXTENSION_free(e);
}

// A certificate for cn with the key of chave, valid from inicio to fim
// (seconds from now), signed by the emissor (itself when none). nomes: the
// subjectAltName value, "" for none.
Certificado Emite(EVP_PKEY* chave, const char* cn, const char* nomes, long inicio, long fim,
                  bool autoridade, X509* emissor, EVP_PKEY* chaveEmissor, long serie) {
    Certificado x(X509_new());
    if (!x) throw std::runtime_error("openssl: certificate");
    // Version numbers are zero-based: 2 makes an X.509 v3 certificate, which the extensions below
    // need.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serie);
    // Offsets are in seconds from the current time, so negative values put a date in the past.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), inicio);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), fim);
    X509_set_pubkey(x.get(), chave);
    X509_NAME* nome = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(x.get(), emissor ? X509_get_subject_name(emissor) : nome);
    X509V3_CTX ctx;
    // The issuer's certificate feeds the authority key identifier; a self-signed one names itself
    // as issuer.
    X509V3_set_ctx(&ctx, emissor ? emissor : x.get(), x.get(), nullptr, nullptr, 0);
    Extensao(x.get(), &ctx, NID_subject_key_identifier, "hash");
    Extensao(x.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (autoridade) {
        Extensao(x.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        Extensao(x.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        Extensao(x.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        Extensao(x.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        Extensao(x.get(), &ctx, NID_ext_key_usage, "serverAuth");
    }
    // An empty nomes adds no subjectAltName, leaving only the CN.
    if (*nomes) Extensao(x.get(), &ctx, NID_subject_alt_name, nomes);
    // Signed with the issuer's key when given, else with the certificate's own key, which makes it
    // self-signed.
    if (!X509_sign(x.get(), chaveEmissor ? chaveEmissor : chave, EVP_sha256()))
        throw std::runtime_error("openssl: signing");
    return x;
}

void GravaPem(const std::string& arquivo, X509* x, EVP_PKEY* chave) {
    FILE* f = std::fopen(arquivo.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + arquivo);
    // A certificate when x is given, else the private key, written unencrypted.
    const bool ok = x ? PEM_write_X509(f, x)
                      : PEM_write_PrivateKey(f, chave, nullptr, nullptr, 0, nullptr, nullptr);
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + arquivo);
}

// A one-day self-signed certificate for "localhost", written as PEM files.
void GeraCertificado(const std::string& certificado, const std::string& chave) {
    const Chave k = NovaChave();
    // From now (0) to 86400 seconds ahead, one day; serial 1 since it is the only certificate in
    // its folder.
    const Certificado x = Emite(k.get(), "localhost", "", 0, 86400, false, nullptr, nullptr, 1);
    GravaPem(certificado, x.get(), nullptr);
    GravaPem(chave, nullptr, k.get());
}

}  // namespace

CertificadosTeste GeraCertificadosTeste(const std::string& pasta) {
    constexpr long kDia = 86400;
    const CertificadosTeste c{pasta};
    const Chave chaveCa = NovaChave();
    const Certificado ca =
        Emite(chaveCa.get(), "Tav Test CA", "", -kDia, 30 * kDia, true, nullptr, nullptr, 1);
    GravaPem(c.Ca(), ca.get(), nullptr);
    struct Servidor {
        const char* nome;
        const char* san;
        long inicio, fim;
        bool daCa;
    };
    const Servidor servidores[] = {
        {"valido", "DNS:localhost,IP:127.0.0.1", -kDia, 30 * kDia, true},
        {"outro-nome", "DNS:gateway.invalid", -kDia, 30 * kDia, true},
        {"vencido", "DNS:localhost,IP:127.0.0.1", -3 * kDia, -kDia, true},
        {"autoassinado", "DNS:localhost,IP:127.0.0.1", -kDia, 30 * kDia, false},
    };
    // The authority took serial 1; the four server certificates get 2 to 5.
    long serie = 2;
    for (const Servidor& s : servidores) {
        const Chave k = NovaChave();
        // The CN follows the first SAN name: "localhost" for three of them, "gateway.invalid" for
        // outro-nome, whose name a client for localhost rejects.
        const char* cn =
            std::string_view(s.san).starts_with("DNS:localhost") ? "localhost" : "gateway.invalid";
        const Certificado x =
            Emite(k.get(), cn, s.san, s.inicio, s.fim, false, s.daCa ? ca.get() : nullptr,
                  s.daCa ? chaveCa.get() : nullptr, serie++);
        GravaPem(c.Certificado(s.nome), x.get(), nullptr);
        GravaPem(c.Chave(s.nome), nullptr, k.get());
    }
    return c;
}

struct SimuladorGateway::Impl {
    // One byte per pause; stops when the client goes or the simulator ends.
    void Goteja(httplib::Response& res, std::string corpo, const std::string& tipo,
                std::chrono::milliseconds pausa) {
        // The content provider is copied and called once per byte, so the text is shared instead
        // of copied into every call.
        auto texto = std::make_shared<const std::string>(std::move(corpo));
        res.set_chunked_content_provider(
            tipo, [this, texto, pausa](size_t enviados, httplib::DataSink& sink) {
                if (enviados >= texto->size()) {
                    sink.done();
                    return true;
                }
                {
                    std::unique_lock trava(mutex);
                    // wait_for returns true when encerrando is set; returning false then makes
                    // httplib drop the connection instead of waiting out the rest.
                    if (acorda.wait_for(trava, pausa, [this] { return encerrando; })) return false;
                }
                return sink.write(texto->data() + enviados, 1);
            });
    }

    std::unique_ptr<httplib::Server> servidor;
    std::thread linha;
    int porta = 0;
    bool https = false;
    std::string pastaCertificado;

    // Guards everything below, and the waits of Goteja and Atende through acorda.
    mutable std::mutex mutex;
    std::condition_variable acorda;
    bool encerrando = false;
    std::deque<RespostaSimulada> roteiro;
    std::vector<PedidoRecebido> pedidos;
    int sequencia = 0;
    SimuladorGateway::Escolha escolha;
    SimuladorGateway::Observador observador;

    void Atende(const httplib::Request& req, httplib::Response& res) {
        PedidoRecebido pedido;
        pedido.Caminho = req.path;
        pedido.PortaCliente = req.remote_port;
        pedido.SessaoRetomada = req.ssl && SSL_session_reused(req.ssl) == 1;
        // Header names are lower-cased so that observers find them as "soapaction" or
        // "content-type" whatever case the client sent.
        for (const auto& [nome, valor] : req.headers) {
            std::string minusculo = nome;
            std::transform(minusculo.begin(), minusculo.end(), minusculo.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            pedido.Cabecalhos[minusculo] = valor;
        }
        pedido.Corpo = req.body;
        const std::string acao = req.get_header_value("SOAPAction");
        // Any SOAPAction that does not mention Autenticar, an empty one included, is handled as
        // SendRest.
        pedido.Operacao = acao.find("Autenticar") != std::string::npos ? "Autenticar" : "SendRest";

        SimuladorGateway::Escolha escolhe;
        SimuladorGateway::Observador observa;
        {
            std::lock_guard trava(mutex);
            escolhe = escolha;
            observa = observador;
        }
        std::optional<RespostaSimulada> escolhida;
        if (escolhe) escolhida = escolhe(pedido);
        RespostaSimulada r;
        int n;
        {
            std::lock_guard trava(mutex);
            pedidos.push_back(pedido);
            // The chooser's answer wins; the queue is used only when it gives none, and a default
            // RespostaSimulada (the contract's success) when both are empty.
            if (escolhida) {
                r = std::move(*escolhida);
            } else if (!roteiro.empty()) {
                r = std::move(roteiro.front());
                roteiro.pop_front();
            }
            // The sequence counts every request answered, of either operation, and feeds the
            // default protocolo.
            n = ++sequencia;
        }
        if (r.Atraso.count() > 0) {
            std::unique_lock trava(mutex);
            // The delay ends early when the destructor sets encerrando, so shutdown does not wait
            // for it.
            acorda.wait_for(trava, r.Atraso, [this] { return encerrando; });
        }
        // An explicit status wins; otherwise a fault gives 500 and anything else 200.
        res.status = r.Http != 0 ? r.Http : (r.Fault ? 500 : 200);
        const std::string tipo =
            r.ContentType.empty() ? std::string("text/xml; charset=utf-8") : r.ContentType;
        std::string corpo = r.Corpo ? *r.Corpo : CorpoContrato(pedido.Operacao, r, n);
        // The observer sees the body before it is sent, whether it will go out at once or dripped.
        if (observa) observa(pedido, r, res.status, corpo);
        if (r.Gotejamento.count() > 0) {
            Goteja(res, std::move(corpo), tipo, r.Gotejamento);
        } else {
            res.set_content(std::move(corpo), tipo);
        }
    }
};

std::string SimuladorGateway::CorpoContrato(const std::string& operacao, const RespostaSimulada& r,
                                            int sequencia) {
    std::string corpo = kCabecaSoap;
    if (r.Fault) {
        corpo += "<soap:Fault><faultcode>soap:Server</faultcode>";
        corpo += Elemento("faultstring", *r.Fault);
        corpo += "<detail /></soap:Fault>";
    } else if (operacao == "Autenticar") {
        corpo += "<AutenticarResponse xmlns=\"http://tempuri.org/\"><AutenticarResult>";
        if (!r.SemTokens) {
            // Each token comes from the rule when it gives one, else from the fixed value of its
            // constant.
            corpo += Elemento("jwt_pucomex", r.JwtPucomex.value_or(kJwtPucomex));
            corpo += Elemento("jwt_token", r.JwtToken.value_or(kJwtToken));
            corpo += Elemento("access_token", r.AccessToken.value_or(kAccessToken));
        }
        corpo += Elemento("StatusCode", r.StatusCode.value_or("0"));
        corpo += Elemento("StatusMessage", r.StatusMessage.value_or("Autenticado"));
        corpo += "</AutenticarResult></AutenticarResponse>";
    } else {
        // The portal's answer travels as escaped text inside SendRestResult.
        const std::string status = r.StatusCode.value_or("201");
        const auto omite = [&r](std::string_view nome) {
            return std::find(r.Omite.begin(), r.Omite.end(), nome) != r.Omite.end();
        };
        std::string interno = "<StatusResult>";
        interno += Elemento("StatusCode", status);
        if (!omite("StatusMessage"))
            interno += Elemento("StatusMessage",
                                r.StatusMessage.value_or(status == "201" ? "Created" : "Erro"));
        // Only 200 and 201 count as success. A 201 answer on request 7 gets protocolo PRT100007
        // and the current time; a 400 gets neither unless the rule supplies them.
        const bool sucesso = status == "200" || status == "201";
        if ((r.Protocolo || sucesso) && !omite("protocolo"))
            interno += Elemento("protocolo",
                                r.Protocolo.value_or("PRT" + std::to_string(100000 + sequencia)));
        if ((r.DtHrTransmissao || sucesso) && !omite("dtHrTransmissao"))
            interno += Elemento("dtHrTransmissao", r.DtHrTransmissao.value_or(AgoraIso()));
        // TempoEspera appears only when the rule gives one; nothing adds it by default.
        if (r.TempoEspera) interno += Elemento("TempoEspera", *r.TempoEspera);
        interno += "</StatusResult>";
        if (r.Erros) {
            interno += "<Erros>";
            if (r.Atributo) interno += Elemento("atributo", *r.Atributo);
            if (r.Detalhes) interno += Elemento("detalhes", *r.Detalhes);
            interno += "</Erros>";
        }
        if (r.NoCabecalho) {
            // The portal's answer as markup in the header, the body's result empty.
            const size_t corpoSoap = corpo.rfind("<soap:Body>");
            corpo.insert(corpoSoap, "<soap:Header>" + interno + "</soap:Header>");
            corpo += "<SendRestResponse xmlns=\"http://tempuri.org/\"><SendRestResult />";
            corpo += "</SendRestResponse>";
        } else {
            corpo += "<SendRestResponse xmlns=\"http://tempuri.org/\">";
            // Elemento escapes the inner document, so it travels as text inside SendRestResult and
            // the client must unescape it before parsing.
            corpo += Elemento("SendRestResult", "<Retorno>" + interno + "</Retorno>");
            corpo += "</SendRestResponse>";
        }
    }
    corpo += kPeSoap;
    // All texts above, the rule's Windows-1252 values included, leave as UTF-8 to match the
    // envelope's declaration.
    return Cp1252ToUtf8(corpo);
}

// The client takes its proxy from the environment; the simulator is reached
// directly even where a proxy is configured.
void DispensaProxyLocal() {
    // Both spellings are set, since clients differ in which one they read.
    for (const char* nome : {"no_proxy", "NO_PROXY"}) {
        const char* atual = std::getenv(nome);
        std::string valor = atual ? atual : "";
        // Left as is when the loopback address is already listed, so repeated simulators do not
        // keep lengthening it.
        if (valor.find("127.0.0.1") != std::string::npos) continue;
        valor += valor.empty() ? "127.0.0.1,localhost" : ",127.0.0.1,localhost";
        setenv(nome, valor.c_str(), 1);
    }
}

SimuladorGateway::SimuladorGateway(bool https, int porta) : impl_(std::make_unique<Impl>()) {
    DispensaProxyLocal();
    impl_->https = https;
    if (https) {
        std::string modelo =
            (std::filesystem::temp_directory_path() / "tav-gateway-sim-XXXXXX").string();
        // mkdtemp replaces the X's with a unique name in place; the folder and its key are removed
        // by the destructor.
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
        impl_->pastaCertificado = modelo;
        const std::string cert = modelo + "/cert.pem";
        const std::string chave = modelo + "/key.pem";
        GeraCertificado(cert, chave);
        impl_->servidor = std::make_unique<httplib::SSLServer>(cert.c_str(), chave.c_str());
    } else {
        impl_->servidor = std::make_unique<httplib::Server>();
    }
    Inicia(porta);
}

SimuladorGateway::SimuladorGateway(const std::string& certificado, const std::string& chave,
                                   int porta)
    : impl_(std::make_unique<Impl>()) {
    DispensaProxyLocal();
    impl_->https = true;
    auto servidor = std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str());
    // is_valid is false when httplib could not load the certificate or the key, and the server
    // could then not complete a handshake.
    if (!servidor->is_valid())
        throw std::runtime_error("gateway simulator: cannot use " + certificado + " / " + chave);
    impl_->servidor = std::move(servidor);
    Inicia(porta);
}

void SimuladorGateway::Inicia(int porta) {
    Impl* impl = impl_.get();
    // TLS writes its records in small pieces; without this a delayed
    // acknowledgement stalls every answer over loopback.
    if (impl_->https) impl_->servidor->set_tcp_nodelay(true);
    // Every path is accepted, so a client with a wrong path still gets an answer and the path is
    // recorded in PedidoRecebido.
    impl_->servidor->Post(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->Atende(req, res);
    });
    // Port 0 lets the system choose; a failed bind to a given port is turned into -1, so both
    // failures reach the check below.
    impl_->porta = porta == 0 ? impl_->servidor->bind_to_any_port("127.0.0.1")
                              : (impl_->servidor->bind_to_port("127.0.0.1", porta) ? porta : -1);
    if (impl_->porta <= 0) throw std::runtime_error("gateway simulator: cannot bind");
    // The thread holds only the raw Impl pointer, which stays valid until the destructor has
    // joined it.
    impl_->linha = std::thread([impl] { impl->servidor->listen_after_bind(); });
    // Returns only once the server is accepting, so a test can call Url and connect at once.
    while (!impl_->servidor->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SimuladorGateway::~SimuladorGateway() {
    {
        // encerrando is set and the waiters woken before stop, so delayed or dripping handlers
        // finish and join does not wait out their pauses.
        std::lock_guard trava(impl_->mutex);
        impl_->encerrando = true;
    }
    impl_->acorda.notify_all();
    impl_->servidor->stop();
    if (impl_->linha.joinable()) impl_->linha.join();
    if (!impl_->pastaCertificado.empty()) {
        std::error_code ec;
        // Errors are ignored here, since a destructor must not raise.
        std::filesystem::remove_all(impl_->pastaCertificado, ec);
    }
}

std::string SimuladorGateway::Url(const std::string& host) const {
    return std::string(impl_->https ? "https" : "http") + "://" + host + ":" +
           std::to_string(impl_->porta) + "/WsTessaline.asmx";
}

void SimuladorGateway::Roteiro(std::vector<RespostaSimulada> respostas) {
    std::lock_guard trava(impl_->mutex);
    // Appended after any answers still queued; they are used in order, one per request the chooser
    // leaves unanswered.
    for (auto& r : respostas) impl_->roteiro.push_back(std::move(r));
}

void SimuladorGateway::DefineEscolha(Escolha escolha) {
    std::lock_guard trava(impl_->mutex);
    impl_->escolha = std::move(escolha);
}

void SimuladorGateway::DefineObservador(Observador observador) {
    std::lock_guard trava(impl_->mutex);
    impl_->observador = std::move(observador);
}

int SimuladorGateway::Porta() const {
    return impl_->porta;
}

std::vector<PedidoRecebido> SimuladorGateway::Pedidos() const {
    std::lock_guard trava(impl_->mutex);
    // A copy taken under the lock, so the caller can read it while requests keep arriving.
    return impl_->pedidos;
}

}  // namespace tav::teste
