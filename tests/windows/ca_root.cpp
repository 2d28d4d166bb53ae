// Puts a test certificate authority into the machine's trusted root store
// (LocalMachine\ROOT), where WinHTTP looks for the roots of a server's chain,
// as an operator would with the certificate management console. For the
// Windows test step under Wine:
//
//   ca_root /ADD <file.pem>     adds (or replaces) the certificate; prints its subject
//
// Exit code 0 when the certificate is in the store, 1 otherwise.

#include <windows.h>
// after windows.h
#include <wincrypt.h>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || std::wstring(argv[1]) != L"/ADD") {
        std::printf("usage: ca_root /ADD <file.pem>\n");
        return 1;
    }
    std::ifstream arquivo(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(arquivo)),
                          std::istreambuf_iterator<char>());
    if (pem.empty()) return Falha("reading the file");

    DWORD tamanho = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &tamanho, nullptr, nullptr)) {
        return Falha("CryptStringToBinary");
    }
    std::vector<BYTE> der(tamanho);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &tamanho, nullptr, nullptr)) {
        return Falha("CryptStringToBinary");
    }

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
