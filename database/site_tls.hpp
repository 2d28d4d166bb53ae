#pragma once

// How the session with a site database is protected: the keys Criptografia,
// CertificadoCA and NomeCertificado of a site section, turned into what each
// driver understands.
//
// The Microsoft driver takes everything as connection-string keywords. FreeTDS
// (1.3, as in Debian 12) checks the server's certificate only with a CA file
// and hostname check given by a freetds.conf section, which it reads for a
// connection made by Servername= and never for one made by Server=. So for a
// site with CertificadoCA the service writes a section of its own into its own
// freetds.conf (owner-only, beside the configuration; FREETDSCONF names it for
// the process) and connects by Servername=. FreeTDS names no reason for a
// refused certificate except in its trace: the service keeps an error-only
// trace of its own and quotes its certificate lines.

#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct DadosConexao;

enum class ModoCriptografia { Padrao, Nenhuma, Exigida };

struct ProtecaoConexao {
    ModoCriptografia Modo = ModoCriptografia::Padrao;
    bool Verifica = false;  // the server's certificate is checked (chain and name)
};

// Whether the site's driver (or the platform's default) is FreeTDS.
bool DriverFreeTds(const DadosConexao& site);

// Whether the site sets any of the three keys: a site that sets none connects
// exactly as before.
bool UsaProtecao(const DadosConexao& site);

// What the keys ask for. CertificadoCA or NomeCertificado imply Exigida, as a
// check that may fall back to clear text checks nothing. Raises Error for an
// unknown Criptografia, or Nenhuma beside a certificate key.
ProtecaoConexao ProtecaoDe(const DadosConexao& site);

// What the connection gives when it opens: encrypted only when the driver was
// told to refuse otherwise, verified only when it checks the certificate.
struct SituacaoTls {
    bool Criptografada = false;
    bool Verificada = false;
};
SituacaoTls SituacaoEsperada(const DadosConexao& site, bool freetds);

// The connection-string attributes for the keys (appended before OdbcExtra),
// for FreeTDS or the Microsoft driver. For a FreeTDS site with CertificadoCA
// the string names the service's section instead of Server and Port, and
// EscreveSecaoFreeTds must have written it.
std::string AtributosProtecao(const DadosConexao& site, bool freetds);

// True when the FreeTDS connection goes by the service's own section.
bool UsaSecaoFreeTds(const DadosConexao& site, bool freetds);

// Whether Server names this machine (localhost, a loopback address, ".",
// "(local)" or the machine's own name): nothing crosses a network then.
bool ServidorLocal(std::string_view server);

// What the configuration check says of a site's keys, each a finding on the
// key named; none for a site whose connection is sound.
struct AchadoTls {
    std::string Chave;
    std::string Texto;
};
std::vector<AchadoTls> VerificaProtecao(const DadosConexao& site);

// The section's name: stable for the same server, authority and name.
std::string NomeSecaoFreeTds(const DadosConexao& site);

// The section's text: host, port or instance, CA file, hostname check,
// encryption. Raises Error when FreeTDS cannot check what the keys ask for.
std::string TextoSecaoFreeTds(const DadosConexao& site);

// The process's freetds.conf and trace paths, derived from the configuration
// file's path (without ".Cfg"). On Linux it sets FREETDSCONF; call it before
// any thread starts. On Windows nothing: a Windows program cannot hand a
// section to FreeTDS, and CertificadoCA is refused there.
void DefineArquivosFreeTds(const std::string& baseConfiguracao);
// What DefineArquivosFreeTds keeps (empty: no section can be written).
void GuardaArquivosFreeTds(const std::string& conf, const std::string& rastro);

// This machine's name, for ServidorLocal (empty when unknown).
std::string NomeDaMaquina();
const std::string& ArquivoConfFreeTds();
const std::string& ArquivoRastroFreeTds();

// Puts the site's section into the process's freetds.conf, owner-only,
// keeping the sections of other sites, replaced in one step. Raises Error.
void EscreveSecaoFreeTds(const DadosConexao& site);

// The certificate lines of FreeTDS's trace, as the driver wrote them, with
// the certificate status decoded ("Certificate status: 66 (not signed by a
// trusted authority)"); empty when the trace names none.
std::string MotivoTlsFreeTds(std::string_view rastro);

// Empties the trace before a connection, so that what follows is its own.
void EsvaziaRastroFreeTds();

// The trace's text since EsvaziaRastroFreeTds (at most its first 64 KiB).
std::string LeRastroFreeTds();

}  // namespace tav
