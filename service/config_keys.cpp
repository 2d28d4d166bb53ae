#include <array>

#include "service/config.hpp"

namespace tav {

// Kept beside the readers in config.cpp; a test holds them and the sample
// configuration file to each other.
std::span<const std::string_view> ChavesConfiguracoes() {
    static constexpr std::array<std::string_view, 11> chaves = {
        "Intervalo",          "GravaLogTxt",     "GravaXml",          "ServiceName",
        "PausaEnvio",         "NamespaceWs",     "DiasRetencao",      "CertificadosCA",
        "LimiteSemAtividade", "ArquivoMetricas", "LimiteAtrasoEvento"};
    return chaves;
}

std::span<const std::string_view> ChavesFilial() {
    static constexpr std::array<std::string_view, 11> chaves = {
        "Ativo",  "Server",    "DatabaseName", "User",          "Password",       "Filial",
        "Driver", "OdbcExtra", "Criptografia", "CertificadoCA", "NomeCertificado"};
    return chaves;
}

}  // namespace tav
