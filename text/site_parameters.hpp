#pragma once

// The current site's gateway parameters (table Configuracoes of the site).
// database/ reads them and gateway/ uses them; they live here, below both,
// because neither of those layers may include the other.

#include <string>

namespace tav {

// As text, "0" when not configured.
struct ParametrosGateway {
    std::string TavUrlWsTessaline;   // address of the gateway
    std::string TavUrlWsPortal;      // base of every relay address
    std::string TavUrlWsAutenticar;  // the portal's authentication address
    std::string TavSerialCert;       // already upper-cased
    std::string TavConsumerKey;
    std::string TavConsumerSecret;
    std::string TavPerfil;
};

}  // namespace tav
