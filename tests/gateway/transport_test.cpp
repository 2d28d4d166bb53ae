/*
 * Tests the SOAP HTTP transport (ChamaWebServiceCorpo, ChamaWebServiceRetorno, SemCriptografia)
 * against a local gateway simulator. The simulator records each request it receives and plays the
 * answers a test scripts with Roteiro, in order. Chama wraps one call: it turns a raised Error
 * into its message and decodes the body as the logs show it. A thread-local cap on the replaced
 * global operator new lets one case make the storing of a body fail with std::bad_alloc. The Https
 * fixture builds a test authority and signed server certificates once per suite, for the tests of
 * names, expiry, bundles, sessions and environment variables.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>

#include "gateway/http_client.hpp"
#include "gateway/soap.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "tools/gateway_sim/simulator.hpp"

// GCC takes the replaced operators below for a malloc/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Allocation failure on demand, on this thread only: the operator new of this
// test program refuses blocks larger than the limit, so that a test can make
// the transport's body callback meet std::bad_alloc.
namespace {
// The maximum value means no cap; LimiteAlocacao lowers it and puts it back. Being thread_local, a
// cap set here leaves allocations on every other thread alone.
thread_local size_t tMaiorAlocacao = std::numeric_limits<size_t>::max();
}  // namespace

void* operator new(size_t tamanho) {
    // The size is checked before malloc, so a refused block never touches the heap; with the
    // default maximum no request can exceed it.
    if (tamanho > tMaiorAlocacao) throw std::bad_alloc();
    // malloc(0) may return null, so a zero-size request asks for one byte and still gets a
    // non-null pointer.
    if (void* p = std::malloc(tamanho ? tamanho : 1)) return p;
    throw std::bad_alloc();
}
// Both deletes must pair with the malloc above, so each calls free; the sized form ignores its
// size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace tav {
namespace {

using teste::RespostaSimulada;
using teste::SimuladorGateway;

// The message of the Error the call raises, "" when it returns; retorno gets
// the answer as the logs show it, "" when the call raises.
std::string Chama(const std::string& url, std::string& retorno, const LimitesHttp& limites = {},
                  const std::string& envelope = "<a/>") {
    // Seeded with a non-empty value, so that a test expecting "" after a failed call proves the
    // helper overwrote it.
    retorno = "anterior";
    std::string corpo;
    // ErroDe yields the message of the Error raised inside the lambda, or an empty optional, which
    // value_or turns into "".
    const std::string erro = teste::ErroDe([&] {
                                 corpo = ChamaWebServiceCorpo(url, "SendRest", envelope, limites);
                             }).value_or("");
    // Runs after a failure too; corpo then is still empty.
    retorno = DecodificaRetorno(corpo);
    return erro;
}

TEST(ChamaWebServiceCorpo, PostsUtf8WithTheSoapHeaders) {
    SimuladorGateway sim;
    std::string retorno;
    ASSERT_EQ(Chama(sim.Url(), retorno, {}, U"<a>Autenticação €</a>"_cp), "");
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].Caminho, "/WsTessaline.asmx");
    EXPECT_EQ(pedidos[0].Cabecalhos.at("soapaction"), "\"SendRest\"");
    EXPECT_EQ(pedidos[0].Cabecalhos.at("content-type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(pedidos[0].Corpo, Cp1252ToUtf8(U"<a>Autenticação €</a>"_cp));
    EXPECT_NE(retorno.find("<StatusCode>201</StatusCode>"), std::string::npos);  // unescaped
}

// Nothing of one call serves the next: each opens its own connection.
TEST(ChamaWebServiceCorpo, EveryCallConnectsAnew) {
    SimuladorGateway sim;
    std::string retorno;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Chama(sim.Url(), retorno), "");
    const auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    // A connection that was kept and reused would repeat its client port; three distinct ports
    // mean three separate TCP connections.
    EXPECT_NE(pedidos[0].PortaCliente, pedidos[1].PortaCliente);
    EXPECT_NE(pedidos[1].PortaCliente, pedidos[2].PortaCliente);
    EXPECT_NE(pedidos[0].PortaCliente, pedidos[2].PortaCliente);
}

TEST(ChamaWebServiceCorpo, AnswersByStatusAndContentType) {
    // Each case pairs one scripted answer with the message expected from the call and the Retorno
    // expected after it.
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        std::string erro;     // "" when the call returns
        std::string retorno;  // what Retorno holds afterwards
    };
    SimuladorGateway sim;
    const std::string url = sim.Url();
    // The start of the message for a Content-Type other than a bare text/xml.
    const std::string tipoInvalido = "Received content of invalid Content-Type setting: ";
    // A 500 fault in text/xml is returned, with its entities decoded, and raises nothing. A bare
    // non-XML type fails, whatever its case, while a type with a parameter passes. An answer that
    // is not UTF-8 returns an empty Retorno without an error.
    const Caso casos[] = {
        {"fault",
         {.Http = 500, .ContentType = "text/xml", .Corpo = "<f>Servidor &amp; fila</f>"},
         "",
         "<f>Servidor & fila</f>"},
        {"404",
         {.Http = 404, .ContentType = "text/html", .Corpo = "<h1>x</h1>"},
         "Not Found (404) - '" + url + "'",
         ""},
        {"302", {.Http = 302, .Corpo = ""}, "Found (302) - '" + url + "'", ""},
        {"html",
         {.ContentType = "text/html", .Corpo = "<html/>"},
         tipoInvalido + "text/html - SOAP expects \"text/xml\"",
         ""},
        {"plain",
         {.ContentType = "TEXT/Plain", .Corpo = "x"},
         tipoInvalido + "TEXT/Plain - SOAP expects \"text/xml\"",
         ""},
        {"html with a parameter",
         {.ContentType = "text/html; charset=utf-8", .Corpo = "<a/>"},
         "",
         "<a/>"},
        {"not utf-8", {.Corpo = "<a>\xE7\xE3o</a>"}, "", ""},
        {"utf-8 accents",
         {.Corpo = "<a>Autentica\xC3\xA7\xC3\xA3o</a>"},
         "",
         U"<a>Autenticação</a>"_cp},
    };
    // All answers are queued first, so the second loop's calls consume them in case order; the two
    // loops must walk the table in the same order.
    for (const Caso& c : casos) sim.Roteiro({c.resposta});
    for (const Caso& c : casos) {
        std::string retorno;
        EXPECT_EQ(Chama(url, retorno), c.erro) << c.nome;
        EXPECT_EQ(retorno, c.retorno) << c.nome;
    }
}

// No simulator is created: the scheme check must fail before any connection is attempted.
TEST(ChamaWebServiceCorpo, RefusesOtherSchemesBeforeAnyNetworkWork) {
    std::string retorno;
    EXPECT_EQ(Chama("ftp://gw/ws", retorno),
              "Invalid url 'ftp://gw/ws' - only supports 'http' and 'https' schemes");
    EXPECT_EQ(retorno, "");
}

TEST(ChamaWebServiceCorpo, NetworkFailuresNameTheAddressAndOperation) {
    std::string fechado;
    {
        // The simulator is destroyed at the end of this block, leaving a URL whose port it no
        // longer serves.
        SimuladorGateway sim;
        fechado = sim.Url();
    }
    SimuladorGateway lento;
    // The 4000 ms delay outlasts the 1000 ms receive limit of curtos.
    lento.Roteiro({{.Atraso = std::chrono::milliseconds(4000)}});
    SimuladorGateway https(true);

    // Positional: a 2000 ms connection limit and a 1000 ms receive limit.
    const LimitesHttp curtos{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)};
    for (const std::string& url : {fechado, lento.Url(), https.Url()}) {
        std::string retorno;
        const std::string erro = Chama(url, retorno, curtos);
        // Every transport failure ends with the URL and the SOAPAction; only the start of the
        // message differs between the three failures.
        const std::string sufixo = " - URL:" + url + " - SOAPAction:SendRest";
        // Asserted first, so that the substr below cannot be taken from a shorter string.
        ASSERT_GT(erro.size(), sufixo.size()) << url << " " << retorno.substr(0, 80);
        EXPECT_EQ(erro.substr(erro.size() - sufixo.size()), sufixo) << erro;
        EXPECT_EQ(retorno, "") << url;
    }
    EXPECT_TRUE(https.Pedidos().empty());  // no request passed the refused handshake
}

// RAII guard: the cap is restored to the maximum when the scope ends, even when an assertion or
// exception leaves it, so later calls and tests allocate freely.
struct LimiteAlocacao {
    explicit LimiteAlocacao(size_t maior) { tMaiorAlocacao = maior; }
    ~LimiteAlocacao() { tMaiorAlocacao = std::numeric_limits<size_t>::max(); }
};

// Each failing call is followed by a normal one on the same thread: a
// failure must never spoil the calls after it.
TEST(ChamaWebServiceCorpo, LimitsOfACallAndRecoveryAfterEach) {
    using std::chrono::milliseconds;
    // maiorAlocacao defaults to no cap; only the allocation case lowers it.
    struct Caso {
        const char* nome;
        RespostaSimulada resposta;
        LimitesHttp limites;
        std::string inicioErro;  // "" when the call returns
        size_t maiorAlocacao = std::numeric_limits<size_t>::max();
    };
    // The total limit of 1500 ms is what the slow-drip case exceeds; gaps under 600 ms never trip
    // the silence limit.
    const LimitesHttp curtos{
        .Conexao = milliseconds(2000), .Recepcao = milliseconds(600), .Total = milliseconds(1500)};
    // Read from the struct, so the first case goes one byte beyond the default cap, whatever that
    // is.
    const size_t teto = LimitesHttp{}.MaxResposta;
    // Slow drip: 200 bytes at 100 ms each take 20 s, over the 1500 ms total, with no gap near 600
    // ms. The next drip's first 2500 ms gap trips the 600 ms silence limit long before its 10000
    // ms total. The last case stores a 4 MiB body while no block above 1 MiB may be allocated.
    const Caso casos[] = {
        {"answer over the cap",
         {.Corpo = std::string(teto + 1, 'x')},
         {},
         "Answer larger than 33554432 bytes"},
        {"answer of the cap, from a smaller cap",
         {.Corpo = std::string(1001, 'x')},
         {.MaxResposta = 1000},
         "Answer larger than 1000 bytes"},
        // 200 bytes, one each 100 ms: never silent, yet 20 s long
        {"slow drip held by the total limit",
         {.Corpo = std::string(200, 'x'), .Gotejamento = milliseconds(100)},
         curtos,
         "Operation timed out"},
        {"drip slower than the silence limit",
         {.Corpo = std::string(20, 'x'), .Gotejamento = milliseconds(2500)},
         {.Conexao = milliseconds(2000),
          .Recepcao = milliseconds(600),
          .Total = milliseconds(10000)},
         "Timeout was reached"},
        {"drip within both limits", {.Corpo = "<a/>", .Gotejamento = milliseconds(20)}, curtos, ""},
        {"allocation failure while storing the body",
         {.Corpo = std::string(4 << 20, 'x')},
         {},
         "Out of memory",
         1 << 20},
    };
    SimuladorGateway sim;
    for (const Caso& c : casos) {
        sim.Roteiro({c.resposta, {}});
        std::string corpo;
        std::string erro;
        {
            // The cap covers only the transport call; it is lifted before DecodificaRetorno and
            // the follow-up call.
            LimiteAlocacao limite(c.maiorAlocacao);
            erro = teste::ErroDe([&] {
                       corpo = ChamaWebServiceCorpo(sim.Url(), "SendRest", "<a/>", c.limites);
                   }).value_or("");
        }
        std::string retorno = DecodificaRetorno(corpo);
        const std::string sufixo = " - URL:" + sim.Url() + " - SOAPAction:SendRest";
        if (c.inicioErro.empty()) {
            EXPECT_EQ(erro, "") << c.nome;
        } else {
            EXPECT_TRUE(erro.starts_with(c.inicioErro)) << c.nome << ": " << erro;
            EXPECT_TRUE(erro.ends_with(sufixo)) << c.nome << ": " << erro;
            EXPECT_EQ(retorno, "") << c.nome;
        }
        // The follow-up call must succeed with the default answer, showing that the failure left
        // nothing behind on this thread.
        EXPECT_EQ(Chama(sim.Url(), retorno), "") << "the call after: " << c.nome;
        EXPECT_NE(retorno.find("<StatusCode>201</StatusCode>"), std::string::npos) << c.nome;
    }
}

// An answer past the limit kept whole is an answer like any other for the
// metrics, and its file is gone with it; one that cannot be kept (no folder
// for its file) fails the call with the reason and is counted apart.
TEST(ChamaWebServiceRetorno, AnAnswerPastTheLimitIsKeptWholeOrCountedApart) {
    teste::PastaTemporaria pasta("tav-excedente");
    // 300007 bytes, far over the MaxResposta of 1000 set below.
    const std::string corpo = "<r>" + std::string(300000, 'x') + "</r>";
    struct Caso {
        const char* nome;
        std::string pastaExcedente;
        ResultadoChamada resultado;
        std::string erro;
    };
    // The first case points PastaExcedente at an existing folder; the second at a subfolder that
    // does not exist, so the excess file cannot be created.
    const Caso casos[] = {
        {"kept whole", pasta.Caminho().string(), ResultadoChamada::Ok, ""},
        {"no folder for its file", (pasta / "nenhuma").string(), ResultadoChamada::Excedida,
         "Answer larger than 1000 bytes (cannot create a temporary file in " +
             (pasta / "nenhuma").string() + ": No such file or directory) - URL:"},
    };
    SimuladorGateway sim;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        sim.Roteiro({{.Corpo = corpo}});
        std::vector<ResultadoChamada> resultados;
        LimitesHttp limites{.MaxResposta = 1000, .PastaExcedente = c.pastaExcedente};
        // Records the outcome of each call; exactly one entry is expected per call, the failing
        // one included.
        limites.AoConcluir = [&](std::string_view, ResultadoChamada r, double) {
            resultados.push_back(r);
        };
        RetornoWebService retorno;
        const std::string erro =
            teste::ErroDe([&] {
                retorno = ChamaWebServiceRetorno(sim.Url(), "SendRest", "<a/>", limites);
            }).value_or("");
        EXPECT_EQ(resultados, std::vector<ResultadoChamada>{c.resultado});
        if (!c.erro.empty()) {
            EXPECT_TRUE(erro.starts_with(c.erro)) << erro;
            continue;
        }
        ASSERT_EQ(erro, "");
        // Excedente holds the whole answer, while Corpo keeps only its first 1000 bytes.
        ASSERT_TRUE(retorno.Excedente);
        EXPECT_EQ(retorno.Excedente->Tamanho(), corpo.size());
        EXPECT_EQ(retorno.Corpo, corpo.substr(0, 1000));
        // The whole answer stays readable through Excedente although the folder no longer lists
        // its file.
        const std::span<char> bytes = retorno.Excedente->Bytes();
        EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), corpo);
        EXPECT_TRUE(std::filesystem::is_empty(pasta.Caminho()));  // unlinked at once
    }
}

// Certificates made for the run: a test authority and servers signed by it.
class Https : public ::testing::Test {
  protected:
    // mkdtemp rewrites the XXXXXX of the string in place, hence the writable data(); the folder
    // holds every certificate of the suite.
    static void SetUpTestSuite() {
        std::string modelo =
            (std::filesystem::temp_directory_path() / "tav-transport-pki-XXXXXX").string();
        ASSERT_NE(mkdtemp(modelo.data()), nullptr);
        // Kept in a static for all tests of the suite; TearDownTestSuite removes the folder and
        // frees it.
        certificados_ = new teste::CertificadosTeste(teste::GeraCertificadosTeste(modelo));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing.
        std::filesystem::remove_all(certificados_->Pasta, ec);
        delete certificados_;
    }
    static teste::CertificadosTeste* certificados_;
};
teste::CertificadosTeste* Https::certificados_ = nullptr;

TEST_F(Https, ATrustedChainRelaysByNameAndAddress) {
    SimuladorGateway sim(certificados_->Certificado("valido"), certificados_->Chave("valido"));
    LimitesHttp limites;
    limites.CertificadosCA = certificados_->Ca();
    // The "valido" certificate must verify against both a host name and an IPv4 literal.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        std::string retorno;
        EXPECT_EQ(Chama(sim.Url(host), retorno, limites), "") << host;
        EXPECT_NE(retorno.find("<StatusCode>201</StatusCode>"), std::string::npos) << host;
    }
    // One request per host reached the simulator.
    EXPECT_EQ(sim.Pedidos().size(), 2u);
}

// Every bad certificate fails whatever the bundle setting holds: the test
// authority, the system's store, a missing file, or the certificate itself
// where that is no authority.
TEST_F(Https, BadCertificatesFailWithTheTransportMessage) {
    struct Caso {
        const char* servidor;
        std::string inicioErro;  // with the test authority trusted
    };
    // Only "valido" with the test authority trusted is accepted; every other pairing must fail.
    const Caso casos[] = {
        {"outro-nome", "SSL: no alternative certificate subject name matches"},
        {"vencido", "SSL certificate problem: certificate has expired"},
        {"autoassinado", "SSL certificate problem: self-signed certificate"},
        {"valido", ""},
    };
    for (const Caso& c : casos) {
        SimuladorGateway sim(certificados_->Certificado(c.servidor),
                             certificados_->Chave(c.servidor));
        const std::string url = sim.Url("localhost");
        const std::string sufixo = " - URL:" + url + " - SOAPAction:SendRest";
        // Pairs a bundle with whether the call is accepted: the authority, "" for the system's
        // store, and a file that does not exist.
        std::vector<std::pair<std::string, bool>> pacotes = {
            {certificados_->Ca(), c.inicioErro.empty()},
            {"", false},
            {certificados_->Pasta + "/nenhum.pem", false},
        };
        if (std::string(c.servidor) == "vencido" || std::string(c.servidor) == "outro-nome")
            pacotes.emplace_back(certificados_->Certificado(c.servidor), false);
        for (const auto& [pacote, aceito] : pacotes) {
            LimitesHttp limites;
            limites.CertificadosCA = pacote;
            std::string retorno;
            const std::string erro = Chama(url, retorno, limites);
            const std::string onde = std::string(c.servidor) + " with [" + pacote + "]: " + erro;
            if (aceito) {
                EXPECT_EQ(erro, "") << onde;
                continue;
            }
            EXPECT_TRUE(erro.ends_with(sufixo)) << onde;
            EXPECT_GT(erro.size(), sufixo.size()) << onde;
            // Only the authority bundle gives a message whose start the table fixes; the other
            // bundles fail with other messages.
            if (pacote == certificados_->Ca()) {
                EXPECT_TRUE(erro.starts_with(c.inicioErro)) << onde;
            }
            EXPECT_EQ(retorno, "") << onde;
        }
        // For a bad certificate every handshake failed, so no request arrived; "valido" was
        // reached once and is not checked.
        if (!c.inicioErro.empty()) {
            EXPECT_TRUE(sim.Pedidos().empty()) << c.servidor;
        }
    }
}

// Two requests from one libcurl handle that keeps its TLS session (libcurl's
// default): the second resumes, as a client that keeps sessions would.
void DuasChamadasComSessao(const std::string& url, const std::string& ca) {
    // Uses libcurl directly, not the transport, to show that the simulator resumes sessions when a
    // client offers one.
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "<a/>");
    // Forbids reuse, so each perform opens a new connection and any resumption comes from the TLS
    // session cache, not from a kept connection.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t tamanho, size_t n, void*) noexcept -> size_t { return tamanho * n; });
    for (int i = 0; i < 2; ++i) EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
    curl_easy_cleanup(c);
}

// The simulator offers session tickets and resumes a session offered back
// to it; no call of the transport offers one: each pays a full handshake,
// over a connection of its own.
TEST_F(Https, NoCallResumesATlsSession) {
    SimuladorGateway sim(certificados_->Certificado("valido"), certificados_->Chave("valido"));
    const std::string url = sim.Url("localhost");
    DuasChamadasComSessao(url, certificados_->Ca());
    auto pedidos = sim.Pedidos();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_FALSE(pedidos[0].SessaoRetomada);
    // Control case: without a resumed second request the checks of the transport below would prove
    // nothing.
    ASSERT_TRUE(pedidos[1].SessaoRetomada) << "the simulator no longer resumes sessions";

    LimitesHttp limites;
    limites.CertificadosCA = certificados_->Ca();
    for (int i = 0; i < 4; ++i) {
        std::string retorno;
        ASSERT_EQ(Chama(url, retorno, limites), "");
    }
    pedidos = sim.Pedidos();
    // Two requests from the libcurl pair plus four from the transport.
    ASSERT_EQ(pedidos.size(), 6u);
    // Starts at 2 to skip the libcurl pair; every transport request must be a full handshake on a
    // port no earlier one used.
    for (size_t i = 2; i < pedidos.size(); ++i) {
        EXPECT_FALSE(pedidos[i].SessaoRetomada) << i;
        for (size_t j = 2; j < i; ++j) EXPECT_NE(pedidos[i].PortaCliente, pedidos[j].PortaCliente);
    }
}

// The operator's bundle is read again once it changes: rewritten in place,
// replaced, removed, each takes effect by the next call.
TEST_F(Https, AChangedBundleTakesEffectByTheNextCall) {
    namespace fs = std::filesystem;
    SimuladorGateway sim(certificados_->Certificado("valido"), certificados_->Chave("valido"));
    const std::string url = sim.Url("localhost");
    // The bundle the steps rewrite, replace and remove; it is removed again at the end.
    const std::string pacote = certificados_->Pasta + "/trocado.pem";
    const std::string outro = certificados_->Certificado("autoassinado");
    // The error when the bundle holds only a certificate that did not issue the server's.
    const std::string recusa = "SSL certificate problem: unable to get local issuer certificate";
    struct Passo {
        const char* nome;
        std::optional<std::string> origem;  // nullopt: the bundle removed
        bool substitui;                     // a new file renamed over it, not a rewrite
        std::string inicioErro;
    };
    // The steps alternate between trusted and untrusted bundles, so each change flips the outcome
    // and a bundle kept from before shows as a wrong result.
    const Passo passos[] = {
        {"the authority", certificados_->Ca(), false, ""},
        {"another certificate, rewritten", outro, false, recusa},
        {"the authority, rewritten", certificados_->Ca(), false, ""},
        {"another certificate, renamed over", outro, true, recusa},
        {"the authority, renamed over", certificados_->Ca(), true, ""},
        {"removed", std::nullopt, false, "error setting certificate file: " + pacote},
        {"the authority again", certificados_->Ca(), false, ""},
    };
    LimitesHttp limites;
    limites.CertificadosCA = pacote;
    for (const Passo& p : passos) {
        if (!p.origem) {
            fs::remove(pacote);
        } else if (p.substitui) {
            fs::copy_file(*p.origem, pacote + ".novo", fs::copy_options::overwrite_existing);
            fs::rename(pacote + ".novo", pacote);
        } else {
            fs::copy_file(*p.origem, pacote, fs::copy_options::overwrite_existing);
        }
        // Two calls per step: the change must hold on the first call and still hold on the second.
        for (int vez = 0; vez < 2; ++vez) {
            std::string retorno;
            const std::string erro = Chama(url, retorno, limites);
            if (p.inicioErro.empty()) {
                EXPECT_EQ(erro, "") << p.nome;
            } else {
                EXPECT_TRUE(erro.starts_with(p.inicioErro)) << p.nome << ": " << erro;
            }
        }
    }
    fs::remove(pacote);
}

// Variables a TLS library or libcurl's tool might read add no authority to the
// system's store or to the operator's bundle.
TEST_F(Https, EnvironmentAddsNoAuthority) {
    SimuladorGateway sim(certificados_->Certificado("valido"), certificados_->Chave("valido"));
    const std::string url = sim.Url("localhost");
    // Each variable points at the test authority or its folder; if any were honoured, the "valido"
    // server would verify.
    const std::pair<const char*, std::string> variaveis[] = {
        {"SSL_CERT_FILE", certificados_->Ca()},
        {"CURL_CA_BUNDLE", certificados_->Ca()},
        {"SSL_CERT_DIR", certificados_->Pasta},
    };
    // Previous values are saved so that each variable is restored afterwards, or unset when it was
    // absent.
    std::vector<std::optional<std::string>> antes;
    for (const auto& [nome, valor] : variaveis) {
        const char* atual = std::getenv(nome);
        antes.push_back(atual ? std::optional<std::string>(atual) : std::nullopt);
        setenv(nome, valor.c_str(), 1);
    }
    // The empty bundle stands for the system's store; the self-signed certificate did not issue
    // the server's.
    for (const std::string& pacote : {std::string(), certificados_->Certificado("autoassinado")}) {
        LimitesHttp limites;
        limites.CertificadosCA = pacote;
        std::string retorno;
        EXPECT_TRUE(Chama(url, retorno, limites).starts_with("SSL certificate problem: "))
            << "[" << pacote << "]";
    }
    // antes is indexed in step with variaveis, since both were filled in the same order.
    for (size_t i = 0; i < antes.size(); ++i) {
        if (antes[i]) {
            setenv(variaveis[i].first, antes[i]->c_str(), 1);
        } else {
            unsetenv(variaveis[i].first);
        }
    }
    // Every call failed at the handshake, so no request arrived.
    EXPECT_TRUE(sim.Pedidos().empty());
}

TEST(SemCriptografia, AnySetAddressButHttps) {
    // true means a warning: addresses other than https, compared without case, including a
    // malformed "https:/". The cases show that "" and "0" give no warning.
    const std::pair<const char*, bool> casos[] = {
        {"https://gw/ws", false}, {"HTTPS://gw/ws", false}, {"", false},     {"0", false},
        {"http://gw/ws", true},   {"https:/gw", true},      {"gw/ws", true}, {"ftp://gw", true},
    };
    for (const auto& [url, aviso] : casos) EXPECT_EQ(SemCriptografia(url), aviso) << url;
}

TEST(ChamaWebServiceCorpo, CarriesATenMegabyteAnswer) {
    SimuladorGateway sim;
    const std::string grande(10 * 1024 * 1024, 'x');
    sim.Roteiro({{.Corpo = "<a>" + grande + "</a>"}});
    std::string retorno;
    ASSERT_EQ(Chama(sim.Url(), retorno), "");
    // Seven more than grande: the "<a>" and "</a>" around it stay in Retorno.
    EXPECT_EQ(retorno.size(), grande.size() + 7);
}

}  // namespace
}  // namespace tav
