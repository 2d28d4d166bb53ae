// Puts a test certificate authority into the machine's trusted root store
// (LocalMachine\ROOT), where WinHTTP looks for the roots of a server's chain,
// as an operator would with the certificate management console. For the
// Windows test step under Wine:
//
//   ca_root /ADD <file.pem>     adds (or replaces) the certificate; prints its subject
//   ca_root /VERIFY <file.pem> <host>
//                               builds the chain of a server certificate as WinHTTP
//                               would and checks it for host; prints trust=<chain error
//                               bits, hex> policy=<policy error>
//   ca_root /PROBE <url>        one bare WinHTTP GET; prints status=<HTTP status>, or
//                               error=<WinHTTP error> and the secure-failure flags
//
// /VERIFY and /PROBE tell a failure of this Wine's own TLS or trust apart from one
// of the program under test. Exit code 0 on success, 1 otherwise.

#include <windows.h>
// after windows.h
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Falha(const char* oque) {
    std::printf("%s failed: error %lu\n", oque, static_cast<unsigned long>(GetLastError()));
    return 1;
}

// The DER bytes of the first certificate of a PEM file; empty when unreadable.
std::vector<BYTE> LeDer(const wchar_t* caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(arquivo)),
                          std::istreambuf_iterator<char>());
    DWORD tamanho = 0;
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &tamanho, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(tamanho);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &tamanho, nullptr, nullptr)) {
        return {};
    }
    der.resize(tamanho);
    return der;
}

int Verifica(const wchar_t* arquivo, const wchar_t* host) {
    const std::vector<BYTE> der = LeDer(arquivo);
    if (der.empty()) return Falha("reading the file");
    PCCERT_CONTEXT certificado =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!certificado) return Falha("CertCreateCertificateContext");
    CERT_CHAIN_PARA parametros{};
    parametros.cbSize = sizeof parametros;
    PCCERT_CHAIN_CONTEXT cadeia = nullptr;
    if (!CertGetCertificateChain(nullptr, certificado, nullptr, nullptr, &parametros, 0, nullptr,
                                 &cadeia)) {
        CertFreeCertificateContext(certificado);
        return Falha("CertGetCertificateChain");
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host);
    CERT_CHAIN_POLICY_PARA politica{};
    politica.cbSize = sizeof politica;
    politica.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS situacao{};
    situacao.cbSize = sizeof situacao;
    const BOOL verificou =
        CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, cadeia, &politica, &situacao);
    std::printf("trust=0x%lx policy=0x%lx\n",
                static_cast<unsigned long>(cadeia->TrustStatus.dwErrorStatus),
                static_cast<unsigned long>(verificou ? situacao.dwError : GetLastError()));
    CertFreeCertificateChain(cadeia);
    CertFreeCertificateContext(certificado);
    return verificou && situacao.dwError == 0 ? 0 : 1;
}

DWORD falhaSegura = 0;  // the secure-failure flags WinHTTP reported, if any

void CALLBACK Observa(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD tamanho) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && tamanho >= sizeof(DWORD))
        falhaSegura = *static_cast<DWORD*>(info);
}

int Sonda(const wchar_t* url) {
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url, 0, 0, &partes)) return Falha("WinHttpCrackUrl");
    const std::wstring host(partes.lpszHostName, partes.dwHostNameLength);
    const std::wstring caminho(partes.lpszUrlPath, partes.dwUrlPathLength);
    // The proxy settings the program itself asks for: the system's, automatic first.
    HINTERNET sessao = WinHttpOpen(L"ca_root", 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!sessao) {
        sessao = WinHttpOpen(L"ca_root", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    }
    HINTERNET conexao = sessao ? WinHttpConnect(sessao, host.c_str(), partes.nPort, 0) : nullptr;
    HINTERNET pedido =
        conexao
            ? WinHttpOpenRequest(conexao, L"GET", caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 partes.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
            : nullptr;
    if (pedido) WinHttpSetStatusCallback(pedido, Observa, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    DWORD status = 0;
    DWORD tamanho = sizeof status;
    const bool ok = pedido &&
                    WinHttpSendRequest(pedido, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                       WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                    WinHttpReceiveResponse(pedido, nullptr) &&
                    WinHttpQueryHeaders(
                        pedido, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &tamanho, WINHTTP_NO_HEADER_INDEX);
    const DWORD erro = ok ? 0 : GetLastError();
    for (HINTERNET h : {pedido, conexao, sessao})
        if (h) WinHttpCloseHandle(h);
    if (!ok) {
        std::printf("error=%lu secure-failure=0x%lx\n", static_cast<unsigned long>(erro),
                    static_cast<unsigned long>(falhaSegura));
        return 1;
    }
    std::printf("status=%lu\n", static_cast<unsigned long>(status));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring modo = argc > 1 ? argv[1] : L"";
    if (modo == L"/VERIFY" && argc == 4) return Verifica(argv[2], argv[3]);
    if (modo == L"/PROBE" && argc == 3) return Sonda(argv[2]);
    if (modo != L"/ADD" || argc != 3) {
        std::printf("usage: ca_root /ADD <file.pem> | /VERIFY <file.pem> <host> | /PROBE <url>\n");
        return 1;
    }
    std::vector<BYTE> der = LeDer(argv[2]);
    if (der.empty()) return Falha("reading the file");
    const DWORD tamanho = static_cast<DWORD>(der.size());

    HCERTSTORE raizes =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!raizes) return Falha("CertOpenStore");
    PCCERT_CONTEXT adicionado = nullptr;
    if (!CertAddEncodedCertificateToStore(raizes, X509_ASN_ENCODING, der.data(), tamanho,
                                          CERT_STORE_ADD_REPLACE_EXISTING, &adicionado)) {
        const int r = Falha("CertAddEncodedCertificateToStore");
        CertCloseStore(raizes, 0);
        return r;
    }
    char nome[256] = {};
    CertGetNameStringA(adicionado, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nome, sizeof nome);
    std::printf("added=%s\n", nome);
    CertFreeCertificateContext(adicionado);
    CertCloseStore(raizes, 0);
    return 0;
}
