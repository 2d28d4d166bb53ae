#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gateway/http_client.hpp"
#include "text/windows_text.hpp"

namespace tav {
namespace {

struct FechaWinHttp {
    void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using HandleWinHttp = std::unique_ptr<void, FechaWinHttp>;

// WinHTTP's own error texts live in its module; the rest are the system's.
[[noreturn]] void FalhaRede(DWORD codigo) {
    HMODULE modulo = nullptr;
    if (codigo >= 12000 && codigo < 13000) {
        modulo = GetModuleHandleW(L"winhttp.dll");
    }
    throw ErroRede(TextoErroWindows(codigo, modulo));
}

std::string ConsultaTexto(HINTERNET pedido, DWORD nivel) {
    DWORD tamanho = 0;
    WinHttpQueryHeaders(pedido, nivel, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &tamanho, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || tamanho == 0) return {};
    std::wstring texto(tamanho / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(pedido, nivel, WINHTTP_HEADER_NAME_BY_INDEX, texto.data(), &tamanho,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    texto.resize(tamanho / sizeof(wchar_t));
    return TextoInterno(texto);
}

// The system's proxy: the machine's automatic settings where the system has
// them, else the WinHTTP default configuration.
HINTERNET AbreSessao() {
    constexpr DWORD kProxyAutomatico = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, Windows 8.1+
    HINTERNET sessao = WinHttpOpen(L"TavService", kProxyAutomatico, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    if (!sessao) {
        sessao = WinHttpOpen(L"TavService", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return sessao;
}

// WinHTTP has no limit for the whole call: each wait is bounded by the time
// left as well as by its own limit, and the time left is checked between the
// waits.
class Prazo {
  public:
    explicit Prazo(std::chrono::milliseconds total)
        : fim_(std::chrono::steady_clock::now() + total) {}

    // The wait a limit allows now; raises the time-out once no time is left.
    int Restante(std::chrono::milliseconds limite) const {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(
            fim_ - std::chrono::steady_clock::now());
        if (falta.count() <= 0) FalhaRede(ERROR_WINHTTP_TIMEOUT);
        return static_cast<int>(std::min(limite, falta).count());
    }

  private:
    std::chrono::steady_clock::time_point fim_;
};

// Where a call goes: http or https only.
struct Destino {
    std::wstring host, caminho;
    INTERNET_PORT porta = 0;
    bool seguro = false;
};

Destino LeEndereco(const std::string& url) {
    const std::wstring endereco = TextoLargo(url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwSchemeLength = static_cast<DWORD>(-1);
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(endereco.c_str(), 0, 0, &partes)) FalhaRede(GetLastError());
    if (partes.nScheme != INTERNET_SCHEME_HTTP && partes.nScheme != INTERNET_SCHEME_HTTPS) {
        FalhaRede(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    }
    Destino d;
    d.host.assign(partes.lpszHostName, partes.dwHostNameLength);
    d.caminho.assign(partes.lpszUrlPath, partes.dwUrlPathLength);
    d.caminho.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (d.caminho.empty()) d.caminho = L"/";
    d.porta = partes.nPort;
    d.seguro = partes.nScheme == INTERNET_SCHEME_HTTPS;
    return d;
}

// The session, connection and request handles of one call, each closed with
// the call.
struct Handles {
    HandleWinHttp sessao, conexao, pedido;
};

Handles AbrePedido(const Destino& destino, const LimitesHttp& limites, const Prazo& prazo) {
    Handles h;
    h.sessao.reset(AbreSessao());
    if (!h.sessao) FalhaRede(GetLastError());
    // Name resolution and sending keep the system's limits.
    if (!WinHttpSetTimeouts(h.sessao.get(), 0, prazo.Restante(limites.Conexao),
                            prazo.Restante(std::chrono::milliseconds(30000)),
                            prazo.Restante(limites.Recepcao))) {
        FalhaRede(GetLastError());
    }
    h.conexao.reset(WinHttpConnect(h.sessao.get(), destino.host.c_str(), destino.porta, 0));
    if (!h.conexao) FalhaRede(GetLastError());
    h.pedido.reset(WinHttpOpenRequest(h.conexao.get(), L"POST", destino.caminho.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      destino.seguro ? WINHTTP_FLAG_SECURE : 0));
    if (!h.pedido) FalhaRede(GetLastError());
    // Verification stays the system's: no WINHTTP_OPTION_SECURITY_FLAGS relaxes it.
    DWORD redirecionamento = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(h.pedido.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirecionamento,
                     sizeof redirecionamento);
    return h;
}

// Sends the headers and the body and waits for the answer's headers.
void Envia(HINTERNET pedido, const CabecalhosHttp& cabecalhos, const std::string& corpo,
           const LimitesHttp& limites, const Prazo& prazo) {
    std::wstring linhas;
    for (const auto& [nome, valor] : cabecalhos)
        linhas += TextoLargo(nome + ": " + valor) + L"\r\n";
    if (!linhas.empty() &&
        !WinHttpAddRequestHeaders(pedido, linhas.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        FalhaRede(GetLastError());
    }
    // Headers dripped byte by byte never trip the receive limit; this bounds
    // the wait for all of them by the time left.
    DWORD cabecalhosAte = static_cast<DWORD>(prazo.Restante(limites.Total));
    WinHttpSetOption(pedido, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &cabecalhosAte,
                     sizeof cabecalhosAte);
    const DWORD tamanho = static_cast<DWORD>(corpo.size());
    if (!WinHttpSendRequest(pedido, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            const_cast<char*>(corpo.data()), tamanho, tamanho, 0) ||
        !WinHttpReceiveResponse(pedido, nullptr)) {
        const DWORD codigo = GetLastError();
        prazo.Restante(limites.Recepcao);
        FalhaRede(codigo);
    }
}

// The answer's status, reason phrase and content type.
void LeCabecalhos(HINTERNET pedido, RespostaHttp& resposta) {
    DWORD status = 0;
    DWORD tamanhoStatus = sizeof status;
    if (!WinHttpQueryHeaders(pedido, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &tamanhoStatus,
                             WINHTTP_NO_HEADER_INDEX)) {
        FalhaRede(GetLastError());
    }
    resposta.Status = static_cast<int>(status);
    resposta.StatusTexto = ConsultaTexto(pedido, WINHTTP_QUERY_STATUS_TEXT);
    resposta.ContentType = ConsultaTexto(pedido, WINHTTP_QUERY_CONTENT_TYPE);
}

// Only the account the process runs as may open what is made with it:
// the DACL holds that account alone and inherits nothing from the folder.
class SoDoDono {
  public:
    // Raises ErroExcedente with the system's reason.
    SoDoDono() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) Falha();
        DWORD tamanho = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &tamanho);
        usuario_.resize(tamanho);
        const BOOL lido =
            tamanho && GetTokenInformation(token, TokenUser, usuario_.data(), tamanho, &tamanho);
        const DWORD erro = GetLastError();
        CloseHandle(token);
        if (!lido) Falha(erro);
        PSID sid = reinterpret_cast<TOKEN_USER*>(usuario_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descritor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descritor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descritor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            Falha();
        atributos_.nLength = sizeof atributos_;
        atributos_.lpSecurityDescriptor = &descritor_;
        atributos_.bInheritHandle = FALSE;
    }
    SECURITY_ATTRIBUTES* Atributos() { return &atributos_; }

  private:
    [[noreturn]] static void Falha(DWORD erro = GetLastError()) {
        throw ErroExcedente("cannot make an owner-only temporary file: " + TextoErroWindows(erro));
    }
    std::vector<BYTE> usuario_, acl_;
    SECURITY_DESCRIPTOR descritor_{};
    SECURITY_ATTRIBUTES atributos_{};
};

// The whole body of an answer past the limit: a file only its owner may open,
// deleted by the system when its handle closes (FILE_FLAG_DELETE_ON_CLOSE),
// so that nothing is left on the disk however the process ends, and mapped
// copy-on-write only when it is read.
class ArquivoExcedente final : public CorpoExcedente {
  public:
    ~ArquivoExcedente() override {
        if (vista_) UnmapViewOfFile(vista_);
        if (mapa_) CloseHandle(mapa_);
        if (arquivo_ != INVALID_HANDLE_VALUE) CloseHandle(arquivo_);
    }
    // Raises ErroExcedente with the system's reason.
    explicit ArquivoExcedente(const std::string& pasta) {
        std::wstring base = TextoLargo(pasta);
        if (base.empty()) {
            wchar_t temporaria[MAX_PATH + 2];
            const DWORD n = GetTempPathW(MAX_PATH + 2, temporaria);
            if (n == 0 || n > MAX_PATH + 1) Falha("cannot find the temporary folder");
            base.assign(temporaria, n);
        }
        if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
        SoDoDono dono;
        static std::atomic<unsigned> sequencia{0};
        for (int tentativa = 0; tentativa < 100; ++tentativa) {
            const std::wstring caminho =
                base + L"tav-resposta-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++sequencia) + L".tmp";
            arquivo_ = CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   dono.Atributos(), CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (arquivo_ != INVALID_HANDLE_VALUE) return;
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        Falha("cannot create a temporary file in " + TextoInterno(base));
    }
    // Raises ErroExcedente with the system's reason.
    void Acrescenta(const char* dados, size_t n) {
        while (n > 0) {
            const DWORD parte = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
            DWORD escritos = 0;
            if (!WriteFile(arquivo_, dados, parte, &escritos, nullptr) || escritos == 0)
                Falha("cannot write the answer's temporary file");
            dados += escritos;
            n -= escritos;
            tamanho_ += escritos;
        }
    }
    uint64_t Tamanho() const override { return tamanho_; }
    std::span<char> Bytes() override {
        if (!vista_ && tamanho_ > 0) {
            mapa_ = CreateFileMappingW(arquivo_, nullptr, PAGE_WRITECOPY,
                                       static_cast<DWORD>(tamanho_ >> 32),
                                       static_cast<DWORD>(tamanho_), nullptr);
            if (!mapa_) Falha("cannot map the answer's temporary file");
            vista_ = MapViewOfFile(mapa_, FILE_MAP_COPY, 0, 0, static_cast<SIZE_T>(tamanho_));
            if (!vista_) Falha("cannot map the answer's temporary file");
        }
        return {static_cast<char*>(vista_), static_cast<size_t>(tamanho_)};
    }

  private:
    [[noreturn]] static void Falha(const std::string& oQue) {
        throw ErroExcedente(oQue + ": " + TextoErroWindows(GetLastError()));
    }
    HANDLE arquivo_ = INVALID_HANDLE_VALUE;
    HANDLE mapa_ = nullptr;
    void* vista_ = nullptr;
    uint64_t tamanho_ = 0;
};

// The answer has gone past the limit: from here on it is written to a file,
// whole, and the memory keeps only its first bytes.
ArquivoExcedente& PassaAoArquivo(RespostaHttp& resposta, const LimitesHttp& limites) {
    auto arquivo = std::make_unique<ArquivoExcedente>(limites.PastaExcedente);
    arquivo->Acrescenta(resposta.Corpo.data(), resposta.Corpo.size());
    ArquivoExcedente& aberto = *arquivo;
    resposta.Excedente = std::move(arquivo);
    resposta.Corpo.resize(std::min(resposta.Corpo.size(), kInicioExcedente));
    resposta.Corpo.shrink_to_fit();
    return aberto;
}

// An answer past the limit that cannot be kept whole: the call fails as the
// POSIX client's does, with the reason.
[[noreturn]] void Excedeu(const LimitesHttp& limites, const ErroExcedente& motivo) {
    throw ErroExcedente("Answer larger than " + std::to_string(limites.MaxResposta) + " bytes (" +
                        motivo.what() + ")");
}

// The answer's body: in memory up to limites.MaxResposta bytes, past it
// whole in a temporary file (resposta.Excedente) with its first bytes in
// memory.
void LeCorpo(HINTERNET pedido, RespostaHttp& resposta, const LimitesHttp& limites,
             const Prazo& prazo) {
    std::string& corpo = resposta.Corpo;
    ArquivoExcedente* arquivo = nullptr;
    std::vector<char> pedaco;  // what is read past the limit, on its way to the file
    for (;;) {
        DWORD espera = static_cast<DWORD>(prazo.Restante(limites.Recepcao));
        WinHttpSetOption(pedido, WINHTTP_OPTION_RECEIVE_TIMEOUT, &espera, sizeof espera);
        DWORD disponivel = 0;
        if (!WinHttpQueryDataAvailable(pedido, &disponivel)) {
            const DWORD codigo = GetLastError();
            prazo.Restante(limites.Recepcao);  // the call's own limit, when that is what ran out
            FalhaRede(codigo);
        }
        if (disponivel == 0) break;
        if (!arquivo && disponivel > limites.MaxResposta - corpo.size()) {
            try {
                arquivo = &PassaAoArquivo(resposta, limites);
            } catch (const ErroExcedente& e) {
                Excedeu(limites, e);
            }
        }
        if (arquivo) {
            constexpr DWORD kPedaco = 256 << 10;
            if (pedaco.empty()) pedaco.resize(kPedaco);
            DWORD lidos = 0;
            if (!WinHttpReadData(pedido, pedaco.data(), std::min(disponivel, kPedaco), &lidos)) {
                FalhaRede(GetLastError());
            }
            if (lidos == 0) break;
            try {
                arquivo->Acrescenta(pedaco.data(), lidos);
            } catch (const ErroExcedente& e) {
                Excedeu(limites, e);
            }
            // The first bytes stay in memory even when the limit is smaller
            // than the part kept.
            const size_t guarda = std::min(limites.MaxResposta, kInicioExcedente);
            if (corpo.size() < guarda)
                corpo.append(pedaco.data(), std::min<size_t>(lidos, guarda - corpo.size()));
            continue;
        }
        const size_t inicio = corpo.size();
        try {
            corpo.resize(inicio + disponivel);
        } catch (const std::bad_alloc&) {
            FalhaRede(ERROR_NOT_ENOUGH_MEMORY);
        }
        DWORD lidos = 0;
        if (!WinHttpReadData(pedido, corpo.data() + inicio, disponivel, &lidos)) {
            FalhaRede(GetLastError());
        }
        corpo.resize(inicio + lidos);
        if (lidos == 0) break;
    }
}

}  // namespace

RespostaHttp PostHttp(const std::string& url, const CabecalhosHttp& cabecalhos,
                      const std::string& corpo, const LimitesHttp& limites) {
    const Prazo prazo(limites.Total);
    const Destino destino = LeEndereco(url);
    const Handles h = AbrePedido(destino, limites, prazo);
    Envia(h.pedido.get(), cabecalhos, corpo, limites, prazo);
    RespostaHttp resposta;
    LeCabecalhos(h.pedido.get(), resposta);
    LeCorpo(h.pedido.get(), resposta, limites, prazo);
    return resposta;
}

}  // namespace tav
