#include <string>
#include <string_view>

#include "database/odbc.hpp"
#include "database/site_tls.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// A value in braces, so that ";" and "=" inside it are not syntax. The ODBC
// rule doubles "}"; FreeTDS instead ends the value at the first "};", so
// there a value holding "};" cannot be passed at all and is refused.
std::string Chaves(std::string_view chave, std::string_view valor, bool freetds) {
    std::string r = std::string(chave) + "={";
    if (freetds) {
        if (valor.find("};") != std::string_view::npos) {
            throw Error("The value of " + std::string(chave) +
                        " holds \"};\", which the FreeTDS driver cannot take");
        }
        r += valor;
    } else {
        for (char c : valor) {
            r += c;
            if (c == '}') r += '}';
        }
    }
    r += "};";
    return r;
}

}  // namespace

std::string MontaStringConexao(const DadosConexao& site) {
    const std::string driver = site.Driver.empty() ? DriverOdbcPadrao() : site.Driver;
    const bool freetds = UpperCase(driver).find("FREETDS") != std::string::npos;

    std::string s = Chaves("Driver", driver, freetds);
    const size_t virgula = site.Server.rfind(',');
    if (UsaSecaoFreeTds(site, freetds)) {
        // Host, port and certificate check come from the service's section.
        s += Chaves("Servername", NomeSecaoFreeTds(site), freetds);
    } else if (freetds && virgula != std::string::npos) {
        s += Chaves("Server", Trim(site.Server.substr(0, virgula)), freetds);
        s += Chaves("Port", Trim(site.Server.substr(virgula + 1)), freetds);
    } else {
        s += Chaves("Server", site.Server, freetds);
    }
    s += Chaves("Database", site.DatabaseName, freetds);
    s += Chaves("UID", site.User, freetds);
    s += Chaves("PWD", site.Password, freetds);
    if (freetds) s += "TDS_Version=7.4;ClientCharset=UTF-8;";
    s += AtributosProtecao(site, freetds);
    s += site.OdbcExtra;
    return s;
}

}  // namespace tav
