#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>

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

}  // namespace

RespostaHttp PostHttp(const std::string& url, const CabecalhosHttp& cabecalhos,
                      const std::string& corpo, const LimitesHttp& limites) {
    // WinHTTP has no limit for the whole call: each wait is bounded by the
    // time left as well as by its own limit, and the time left is checked
    // between the waits.
    const auto prazo = std::chrono::steady_clock::now() + limites.Total;
    const auto restante = [&prazo](std::chrono::milliseconds limite) -> int {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(
            prazo - std::chrono::steady_clock::now());
        if (falta.count() <= 0) FalhaRede(ERROR_WINHTTP_TIMEOUT);
        return static_cast<int>(std::min(limite, falta).count());
    };
    std::wstring endereco = TextoLargo(url);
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
    const std::wstring host(partes.lpszHostName, partes.dwHostNameLength);
    std::wstring caminho(partes.lpszUrlPath, partes.dwUrlPathLength);
    caminho.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (caminho.empty()) caminho = L"/";

    HandleWinHttp sessao(AbreSessao());
    if (!sessao) FalhaRede(GetLastError());
    // Name resolution and sending keep the system's limits.
    if (!WinHttpSetTimeouts(sessao.get(), 0, restante(limites.Conexao),
                            restante(std::chrono::milliseconds(30000)),
                            restante(limites.Recepcao))) {
        FalhaRede(GetLastError());
    }
    HandleWinHttp conexao(WinHttpConnect(sessao.get(), host.c_str(), partes.nPort, 0));
    if (!conexao) FalhaRede(GetLastError());
    const DWORD seguro = partes.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HandleWinHttp pedido(WinHttpOpenRequest(conexao.get(), L"POST", caminho.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            seguro));
    if (!pedido) FalhaRede(GetLastError());
    // Verification stays the system's: no WINHTTP_OPTION_SECURITY_FLAGS relaxes it.
    DWORD redirecionamento = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(pedido.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirecionamento,
                     sizeof redirecionamento);

    std::wstring linhas;
    for (const auto& [nome, valor] : cabecalhos)
        linhas += TextoLargo(nome + ": " + valor) + L"\r\n";
    if (!linhas.empty() &&
        !WinHttpAddRequestHeaders(pedido.get(), linhas.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        FalhaRede(GetLastError());
    }
    // Headers dripped byte by byte never trip the receive limit; this bounds
    // the wait for all of them by the time left.
    DWORD cabecalhosAte = static_cast<DWORD>(restante(limites.Total));
    WinHttpSetOption(pedido.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &cabecalhosAte,
                     sizeof cabecalhosAte);
    const DWORD tamanho = static_cast<DWORD>(corpo.size());
    if (!WinHttpSendRequest(pedido.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            const_cast<char*>(corpo.data()), tamanho, tamanho, 0) ||
        !WinHttpReceiveResponse(pedido.get(), nullptr)) {
        const DWORD codigo = GetLastError();
        restante(limites.Recepcao);
        FalhaRede(codigo);
    }

    RespostaHttp resposta;
    DWORD status = 0;
    DWORD tamanhoStatus = sizeof status;
    if (!WinHttpQueryHeaders(pedido.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &tamanhoStatus,
                             WINHTTP_NO_HEADER_INDEX)) {
        FalhaRede(GetLastError());
    }
    resposta.Status = static_cast<int>(status);
    resposta.StatusTexto = ConsultaTexto(pedido.get(), WINHTTP_QUERY_STATUS_TEXT);
    resposta.ContentType = ConsultaTexto(pedido.get(), WINHTTP_QUERY_CONTENT_TYPE);
    for (;;) {
        DWORD espera = static_cast<DWORD>(restante(limites.Recepcao));
        WinHttpSetOption(pedido.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &espera, sizeof espera);
        DWORD disponivel = 0;
        if (!WinHttpQueryDataAvailable(pedido.get(), &disponivel)) {
            const DWORD codigo = GetLastError();
            restante(limites.Recepcao);  // the call's own limit, when that is what ran out
            FalhaRede(codigo);
        }
        if (disponivel == 0) break;
        const size_t inicio = resposta.Corpo.size();
        if (disponivel > limites.MaxResposta - inicio) {
            throw ErroRede("Answer larger than " + std::to_string(limites.MaxResposta) + " bytes");
        }
        try {
            resposta.Corpo.resize(inicio + disponivel);
        } catch (const std::bad_alloc&) {
            FalhaRede(ERROR_NOT_ENOUGH_MEMORY);
        }
        DWORD lidos = 0;
        if (!WinHttpReadData(pedido.get(), resposta.Corpo.data() + inicio, disponivel, &lidos)) {
            FalhaRede(GetLastError());
        }
        resposta.Corpo.resize(inicio + lidos);
        if (lidos == 0) break;
    }
    return resposta;
}

}  // namespace tav
