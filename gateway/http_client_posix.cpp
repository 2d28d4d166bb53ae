#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "gateway/http_client.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

void IniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct LiberaCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberaMulti {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The driver of this thread's calls. curl_easy_perform would build and tear
// down one per call (with a socket pair of its own); this one outlives the
// calls but keeps nothing from one to the next: every call brings a fresh
// easy handle whose connection is closed when it ends (CURLOPT_FORBID_REUSE)
// and whose names are resolved again (CURLOPT_DNS_CACHE_TIMEOUT 0).
// A failed transfer discards it, so whatever state a failure leaves in it
// never reaches the next call; the next call builds a new one.
thread_local std::unique_ptr<CURLM, LiberaMulti> tCondutor;

CURLM* Condutor() {
    if (!tCondutor) tCondutor.reset(curl_multi_init());
    return tCondutor.get();
}

// Takes the easy handle out of the driver however the call ends.
class Transferencia {
  public:
    Transferencia(CURLM* multi, CURL* curl) : multi_(multi), curl_(curl) {
        if (curl_multi_add_handle(multi_, curl_) != CURLM_OK)
            throw ErroRede("Failed to initialize the HTTP client");
    }
    ~Transferencia() { curl_multi_remove_handle(multi_, curl_); }
    Transferencia(const Transferencia&) = delete;
    Transferencia& operator=(const Transferencia&) = delete;

    // The transfer to its end, as curl_easy_perform runs it.
    CURLcode Executa() {
        int ativos = 1;
        while (ativos) {
            CURLMcode mc = curl_multi_perform(multi_, &ativos);
            if (mc == CURLM_OK && ativos) mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            if (mc != CURLM_OK)
                return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                                 : CURLE_BAD_FUNCTION_ARGUMENT;
        }
        int restantes = 0;
        while (const CURLMsg* msg = curl_multi_info_read(multi_, &restantes)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl_) return msg->data.result;
        }
        return CURLE_RECV_ERROR;
    }

  private:
    CURLM* multi_;
    CURL* curl_;
};
struct LiberaArmazem {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Armazem = std::unique_ptr<X509_STORE, LiberaArmazem>;

// The file or folder as it stands: a rewrite, a replacement or a removal
// changes it (times to the nanosecond, inode, size).
struct Marca {
    bool existe = false;
    dev_t dispositivo = 0;
    ino_t inode = 0;
    off_t tamanho = 0;
    long long modificado = 0, alterado = 0;  // ns
    bool operator==(const Marca&) const = default;
};

Marca MarcaDe(const std::string& caminho) {
    struct stat st {};
    if (caminho.empty() || stat(caminho.c_str(), &st) != 0) return {};
    auto ns = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    return {true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The authorities the calls trust, parsed once per process rather than once
// per call (parsing the system's bundle costs far more than a handshake), and
// parsed again by the first call after the bundle file or the folder changes.
// A store holds certificates only: no session, key or connection. Built with
// the flags libcurl gives its own store, so verification is unchanged.
class Confiancas {
  public:
    // The store for this bundle and folder ("" for none), its reference the
    // caller's. Raises ErroRede with libcurl's own text when it cannot be read.
    Armazem Obtem(const std::string& arquivo, const std::string& pasta) {
        const Marca marcaArquivo = MarcaDe(arquivo);
        const Marca marcaPasta = MarcaDe(pasta);
        std::lock_guard trava(mutex_);
        Entrada& e = entradas_[{arquivo, pasta}];
        if (!e.armazem || e.recente || !(e.arquivo == marcaArquivo) || !(e.pasta == marcaPasta)) {
            e.armazem = Carrega(arquivo, pasta);
            e.arquivo = marcaArquivo;
            e.pasta = marcaPasta;
            // File times move in clock ticks: a second rewrite within the
            // tick of the first could leave the same marks. Until the marks
            // are older than that, every call parses again.
            const long long agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            const long long limite = agora - 2000000000LL;
            e.recente = std::max({marcaArquivo.modificado, marcaArquivo.alterado,
                                  marcaPasta.modificado, marcaPasta.alterado}) > limite;
        }
        X509_STORE_up_ref(e.armazem.get());
        return Armazem(e.armazem.get());
    }

  private:
    static Armazem Carrega(const std::string& arquivo, const std::string& pasta) {
        Armazem a(X509_STORE_new());
        if (!a) throw ErroRede("Out of memory");
        // A failure leaves its reasons on this thread's OpenSSL error queue,
        // where a later handshake would find them.
        if (!arquivo.empty() && !X509_STORE_load_file(a.get(), arquivo.c_str())) {
            ERR_clear_error();
            throw ErroRede("error setting certificate file: " + arquivo);
        }
        if (!pasta.empty() && !X509_STORE_load_path(a.get(), pasta.c_str())) {
            ERR_clear_error();
            throw ErroRede("error setting certificate path: " + pasta);
        }
        X509_STORE_set_flags(a.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return a;
    }

    struct Entrada {
        Armazem armazem;
        Marca arquivo, pasta;
        bool recente = false;
    };
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Entrada> entradas_;
};

Confiancas& ConfiancasProcesso() {
    static Confiancas c;
    return c;
}

// The bundle and folder libcurl was built to trust: the system's store; and
// whether its TLS is OpenSSL's, whose context the store is handed to.
struct LocaisSistema {
    std::string arquivo, pasta;
    bool openssl = false;
};
const LocaisSistema& Sistema() {
    static const LocaisSistema locais = [] {
        LocaisSistema l;
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        l.openssl = v && v->ssl_version && std::string_view(v->ssl_version).starts_with("OpenSSL/");
        if (CURL* c = curl_easy_init()) {
            char* texto = nullptr;
            if (curl_easy_getinfo(c, CURLINFO_CAINFO, &texto) == CURLE_OK && texto)
                l.arquivo = texto;
            texto = nullptr;
            if (curl_easy_getinfo(c, CURLINFO_CAPATH, &texto) == CURLE_OK && texto) l.pasta = texto;
            curl_easy_cleanup(c);
        }
        return l;
    }();
    return locais;
}

bool Https(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    return url.size() >= kHttps.size() && SameTextAscii(url.substr(0, kHttps.size()), kHttps);
}

// Hands the call's store to the TLS context libcurl has just made for it.
CURLcode InstalaConfianca(CURL*, void* contexto, void* armazem) noexcept {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(contexto), static_cast<X509_STORE*>(armazem));
    return CURLE_OK;
}

struct LiberaLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Standard reason phrases, for an answer whose status line carries none.
const char* FraseStatus(int status) {
    switch (status) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

void GuardaCabecalho(RespostaHttp& r, std::string_view bruta) {
    const std::string aparada = Trim(bruta);
    const std::string_view linha = aparada;
    if (linha.starts_with("HTTP/")) {
        r.StatusTexto.clear();
        r.ContentType.clear();
        const size_t sp1 = linha.find(' ');
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : linha.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos) r.StatusTexto = Trim(linha.substr(sp2 + 1));
    } else if (const size_t dp = linha.find(':'); dp != std::string_view::npos) {
        const std::string_view nome = linha.substr(0, dp);
        if (SameTextAscii(nome, "content-type")) r.ContentType = Trim(linha.substr(dp + 1));
    }
}

// The whole body of an answer past the limit: a file made owner-only by
// mkstemp and unlinked at once, so that nothing is left on the disk however
// the process ends, and mapped only when it is read.
class ArquivoExcedente final : public CorpoExcedente {
  public:
    ~ArquivoExcedente() override {
        if (mapa_) munmap(mapa_, static_cast<size_t>(tamanho_));
        if (fd_ >= 0) close(fd_);
    }
    // Raises ErroRede with the system's reason.
    explicit ArquivoExcedente(const std::string& pasta) {
        std::string base = pasta;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string modelo = base + "/tav-resposta-XXXXXX";
        fd_ = mkstemp(modelo.data());
        if (fd_ < 0) Falha("cannot create a temporary file in " + base);
        unlink(modelo.c_str());
    }
    // False, with errno, when the bytes could not be written.
    bool Acrescenta(const char* dados, size_t n) noexcept {
        while (n > 0) {
            const ssize_t escritos = write(fd_, dados, n);
            if (escritos < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            dados += escritos;
            n -= static_cast<size_t>(escritos);
            tamanho_ += static_cast<uint64_t>(escritos);
        }
        return true;
    }
    uint64_t Tamanho() const override { return tamanho_; }
    std::span<char> Bytes() override {
        if (!mapa_ && tamanho_ > 0) {
            void* m = mmap(nullptr, static_cast<size_t>(tamanho_), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE, fd_, 0);
            if (m == MAP_FAILED) Falha("cannot map the answer's temporary file");
            madvise(m, static_cast<size_t>(tamanho_), MADV_SEQUENTIAL);
            mapa_ = m;
        }
        return {static_cast<char*>(mapa_), static_cast<size_t>(tamanho_)};
    }

  private:
    [[noreturn]] static void Falha(const std::string& oQue) {
        throw ErroRede(oQue + ": " + std::strerror(errno));
    }
    int fd_ = -1;
    uint64_t tamanho_ = 0;
    void* mapa_ = nullptr;
};

// What the callbacks fill and why they stopped the transfer. Returning a
// count other than the one given makes libcurl abort with CURLE_WRITE_ERROR;
// the reason is read here after it returns. No exception may cross libcurl's
// C frames.
struct Recepcao {
    RespostaHttp resposta;
    size_t maximo = 0;
    std::string pastaExcedente;
    bool excedeu = false;
    bool semMemoria = false;
    std::string falhaDisco;  // why the file of an answer past the limit failed
};

// The answer has gone past the limit: from here on it is written to a file,
// whole, and the memory keeps only its first bytes.
bool PassaAoArquivo(Recepcao& r) noexcept {
    std::string& corpo = r.resposta.Corpo;
    try {
        auto arquivo = std::make_unique<ArquivoExcedente>(r.pastaExcedente);
        if (!arquivo->Acrescenta(corpo.data(), corpo.size())) {
            r.falhaDisco =
                std::string("cannot write the answer's temporary file: ") + std::strerror(errno);
            return false;
        }
        r.resposta.Excedente = std::move(arquivo);
        corpo.resize(std::min(corpo.size(), kInicioExcedente));
        corpo.shrink_to_fit();
        return true;
    } catch (const std::exception& e) {
        r.falhaDisco = e.what();
        return false;
    }
}

size_t RecebeCorpo(char* dados, size_t tamanho, size_t n, void* usuario) noexcept {
    auto* r = static_cast<Recepcao*>(usuario);
    const size_t bytes = tamanho * n;
    if (!r->resposta.Excedente && bytes > r->maximo - r->resposta.Corpo.size() &&
        !PassaAoArquivo(*r)) {
        r->excedeu = true;
        return 0;
    }
    if (r->resposta.Excedente) {
        auto* arquivo = static_cast<ArquivoExcedente*>(r->resposta.Excedente.get());
        if (!arquivo->Acrescenta(dados, bytes)) {
            r->falhaDisco =
                std::string("cannot write the answer's temporary file: ") + std::strerror(errno);
            r->excedeu = true;
            return 0;
        }
        // The first bytes stay in memory even when the limit is smaller than
        // the part kept, or one piece of the answer crossed it.
        std::string& inicio = r->resposta.Corpo;
        const size_t guarda = std::min(r->maximo, kInicioExcedente);
        if (inicio.size() < guarda) {
            try {
                inicio.append(dados, std::min(bytes, guarda - inicio.size()));
            } catch (...) {
                r->semMemoria = true;
                return 0;
            }
        }
        return bytes;
    }
    try {
        r->resposta.Corpo.append(dados, bytes);
    } catch (...) {
        r->semMemoria = true;
        return 0;
    }
    return bytes;
}

// Keeps the reason phrase and content type of the last answer: interim
// answers (100 Continue, a proxy's CONNECT) start over.
size_t RecebeCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) noexcept {
    auto* recepcao = static_cast<Recepcao*>(usuario);
    try {
        GuardaCabecalho(recepcao->resposta, std::string_view(dados, tamanho * n));
    } catch (...) {
        recepcao->semMemoria = true;
        return 0;
    }
    return tamanho * n;
}

// The receive limit: once connected, a call that moves no byte for that long
// is given up, as a socket receive time-out would.
struct Silencio {
    CURL* curl;
    std::chrono::milliseconds limite;
    std::chrono::steady_clock::time_point ultimo;
    curl_off_t enviados = 0, recebidos = 0;
    bool esgotado = false;
};

int VigiaSilencio(void* usuario, curl_off_t, curl_off_t recebidos, curl_off_t,
                  curl_off_t enviados) noexcept {
    auto* s = static_cast<Silencio*>(usuario);
    const auto agora = std::chrono::steady_clock::now();
    curl_off_t conectado = 0;
    curl_easy_getinfo(s->curl, CURLINFO_PRETRANSFER_TIME_T, &conectado);
    if (conectado == 0 || recebidos != s->recebidos || enviados != s->enviados) {
        s->recebidos = recebidos;
        s->enviados = enviados;
        s->ultimo = agora;
        return 0;
    }
    if (agora - s->ultimo < s->limite) return 0;
    s->esgotado = true;
    return 1;
}

using ListaCurl = std::unique_ptr<curl_slist, LiberaLista>;

// The request's header lines, without the interim 100 Continue round trip.
ListaCurl ListaCabecalhos(const CabecalhosHttp& cabecalhos) {
    ListaCurl lista;
    auto acrescenta = [&lista](const std::string& linha) {
        curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
        if (!nova) throw ErroRede("Out of memory");
        lista.release();
        lista.reset(nova);
    };
    for (const auto& [nome, valor] : cabecalhos) acrescenta(nome + ": " + valor);
    acrescenta("Expect:");
    return lista;
}

// The authorities the call trusts: the operator's bundle alone (not added to
// the system's folder), or the system's store; either comes parsed from the
// process's cache, so libcurl is given no file to read. Its own cache, which
// would keep a changed file for a day, stays off. The store given back must
// outlive the call.
Armazem ConfiguraConfianca(CURL* c, const std::string& url, const LimitesHttp& limites) {
    Armazem armazem;
    const LocaisSistema& sistema = Sistema();
    const bool propria = !limites.CertificadosCA.empty();
    if (sistema.openssl && Https(url) && (propria || !sistema.arquivo.empty())) {
        armazem = propria ? ConfiancasProcesso().Obtem(limites.CertificadosCA, "")
                          : ConfiancasProcesso().Obtem(sistema.arquivo, sistema.pasta);
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, InstalaConfianca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, armazem.get());
    } else if (propria) {
        curl_easy_setopt(c, CURLOPT_CAINFO, limites.CertificadosCA.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    return armazem;
}

// The request itself and its limits: one POST over HTTP/1.1, no redirect
// followed, nothing kept for a later call.
void ConfiguraPedido(CURL* c, const std::string& url, const std::string& corpo,
                     const curl_slist* lista, const LimitesHttp& limites) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // No TLS session or ticket is kept for a later call: each pays its own
    // full handshake.
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "TavService");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limites.Conexao.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limites.Total.count()));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

// Where the answer and the transfer's progress go.
void ConfiguraRecepcao(CURL* c, Recepcao& recepcao, Silencio& silencio) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, VigiaSilencio);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &silencio);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, RecebeCorpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcao);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, RecebeCabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &recepcao);
}

// Runs the transfer on the thread's driver; a failure raises ErroRede with
// the reason the callbacks kept or libcurl's text, and the driver is rebuilt
// for the next call.
void Executa(CURL* c, const Recepcao& recepcao, const Silencio& silencio, const char* erro,
             const LimitesHttp& limites) {
    CURLM* multi = Condutor();
    if (!multi) throw ErroRede("Failed to initialize the HTTP client");
    CURLcode rc = CURLE_FAILED_INIT;
    try {
        rc = Transferencia(multi, c).Executa();
    } catch (...) {
        tCondutor.reset();
        throw;
    }
    if (rc == CURLE_OK) return;
    tCondutor.reset();
    if (rc == CURLE_ABORTED_BY_CALLBACK && silencio.esgotado)
        throw ErroRede(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    if (rc == CURLE_WRITE_ERROR && recepcao.excedeu)
        throw ErroExcedente(
            "Answer larger than " + std::to_string(limites.MaxResposta) + " bytes" +
            (recepcao.falhaDisco.empty() ? std::string() : " (" + recepcao.falhaDisco + ")"));
    if (rc == CURLE_WRITE_ERROR && recepcao.semMemoria)
        throw ErroRede(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    throw ErroRede(erro[0] ? erro : curl_easy_strerror(rc));
}

}  // namespace

RespostaHttp PostHttp(const std::string& url, const CabecalhosHttp& cabecalhos,
                      const std::string& corpo, const LimitesHttp& limites) {
    IniciaCurl();
    std::unique_ptr<CURL, LiberaCurl> curl(curl_easy_init());
    if (!curl) throw ErroRede("Failed to initialize the HTTP client");
    CURL* c = curl.get();
    const ListaCurl lista = ListaCabecalhos(cabecalhos);
    char erro[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
    ConfiguraPedido(c, url, corpo, lista.get(), limites);
    const Armazem armazem = ConfiguraConfianca(c, url, limites);
    Recepcao recepcao;
    recepcao.maximo = limites.MaxResposta;
    recepcao.pastaExcedente = limites.PastaExcedente;
    Silencio silencio{c, limites.Recepcao, std::chrono::steady_clock::now()};
    ConfiguraRecepcao(c, recepcao, silencio);

    Executa(c, recepcao, silencio, erro, limites);

    RespostaHttp& resposta = recepcao.resposta;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    resposta.Status = static_cast<int>(status);
    if (resposta.StatusTexto.empty()) resposta.StatusTexto = FraseStatus(resposta.Status);
    return std::move(resposta);
}

}  // namespace tav
