/*
 * Tests how a site's connection data becomes protected connections. MontaStringConexao turns the
 * encryption, CA file and certificate-name keys into each driver's own attributes, and
 * SituacaoEsperada reports whether the result is encrypted and verified. For FreeTDS with a CA
 * file, the string names a section whose text TextoSecaoFreeTds writes. MotivoTlsFreeTds picks a
 * TLS reason out of a driver trace. VerificaProtecao lists findings about weak or contradictory
 * keys.
 */
#include "database/site_tls.hpp"

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "database/odbc.hpp"
#include "tests/support/erro.hpp"

namespace tav {
namespace {

// Builds a site with database Porto, user tav and password s3nha. The optional extra text is
// appended as written to the end of the connection string.
DadosConexao Site(std::string driver, std::string server, std::string criptografia, std::string ca,
                  std::string nome, std::string extra = "") {
    DadosConexao d{server, "Porto", "tav", "s3nha", driver, extra};
    d.Criptografia = criptografia;
    d.CertificadoCA = ca;
    d.NomeCertificado = nome;
    return d;
}

TEST(ProtecaoConexao, KeysBecomeEachDriversAttributes) {
    // FreeTDS gets Server and Port as separate attributes split from "db1,1433". The Microsoft
    // driver keeps "db1,1433" whole in Server.
    const std::string base =
        "Driver={FreeTDS};Server={db1};Port={1433};Database={Porto};UID={tav};"
        "PWD={s3nha};TDS_Version=7.4;ClientCharset=UTF-8;";
    const std::string ms =
        "Driver={ODBC Driver 18 for SQL Server};Server={db1,1433};"
        "Database={Porto};UID={tav};PWD={s3nha};";
    const std::string msDriver = "ODBC Driver 18 for SQL Server";
    // Each case pairs a site with its exact connection string and its expected encrypted/verified
    // state. An Encryption key passed only in the extra text leaves the state false, because only
    // the keys decide it. "nenhuma" and "Nenhuma" are both accepted, so key values ignore letter
    // case. A certificate name alone is enough to make the Microsoft driver encrypt and verify.
    struct Caso {
        DadosConexao site;
        std::string esperado;
        SituacaoTls situacao;
    } casos[] = {
        // No key: the string of before, byte for byte.
        {Site("FreeTDS", "db1,1433", "", "", ""), base, {false, false}},
        {Site("FreeTDS", "db1,1433", "", "", "", "Encryption=require;"),
         base + "Encryption=require;",
         {false, false}},
        {Site("FreeTDS", "db1,1433", "Exigida", "", ""),
         base + "Encryption=require;",
         {true, false}},
        {Site("FreeTDS", "db1,1433", "nenhuma", "", ""), base + "Encryption=off;", {false, false}},
        {Site("FreeTDS", "db1,1433", "Padrao", "", ""), base, {false, false}},
        // A CA file: the service's own section, named instead of Server and Port.
        {Site("FreeTDS", "db1,1433", "", "/etc/tav/ca.pem", ""),
         "Driver={FreeTDS};Servername={" +
             NomeSecaoFreeTds(Site("", "db1,1433", "", "/etc/tav/ca.pem", "")) +
             "};Database={Porto};UID={tav};PWD={s3nha};TDS_Version=7.4;ClientCharset=UTF-8;"
             "Encryption=require;",
         {true, true}},
        {Site(msDriver, "db1,1433", "", "", ""), ms, {false, false}},
        {Site(msDriver, "db1,1433", "Exigida", "", ""),
         ms + "Encrypt=yes;TrustServerCertificate=no;",
         {true, true}},
        {Site(msDriver, "db1,1433", "Nenhuma", "", ""), ms + "Encrypt=no;", {false, false}},
        {Site(msDriver, "db1,1433", "", "", "sql01.porto.example"),
         ms + "Encrypt=yes;TrustServerCertificate=no;"
              "HostNameInCertificate={sql01.porto.example};",
         {true, true}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(MontaStringConexao(c.site), c.esperado) << c.site.Criptografia;
        // SituacaoEsperada is asked with the driver kind derived here, so the same keys can give
        // different states per driver. For example, "Exigida" is encrypted but unverified on
        // FreeTDS and verified on the Microsoft driver.
        const bool freetds = c.site.Driver == "FreeTDS";
        EXPECT_EQ(SituacaoEsperada(c.site, freetds).Criptografada, c.situacao.Criptografada)
            << c.esperado;
        EXPECT_EQ(SituacaoEsperada(c.site, freetds).Verificada, c.situacao.Verificada)
            << c.esperado;
    }

    // What cannot be honoured is refused, never passed over.
    for (const DadosConexao& ruim : {
             // An unknown value is refused, and so is "Nenhuma" with a CA file, since no
             // encryption leaves nothing to check the CA against.
             Site("FreeTDS", "db1", "Talvez", "", ""),
             Site("FreeTDS", "db1", "Nenhuma", "/etc/tav/ca.pem", ""),
         }) {
        EXPECT_TRUE(teste::ErroDe([&] { MontaStringConexao(ruim); })) << ruim.Criptografia;
    }
}

TEST(ProtecaoConexao, FreeTdsSectionHoldsTheCheck) {
    // The space after the comma in "db1, 1533" is dropped: the section gets host db1 and port
    // 1533.
    const DadosConexao site = Site("FreeTDS", "db1, 1533", "Exigida", "/etc/tav/ca.pem", "DB1");
    EXPECT_EQ(TextoSecaoFreeTds(site), "[" + NomeSecaoFreeTds(site) +
                                           "]\n\thost = db1\n\tport = 1533\n"
                                           "\ttds version = 7.4\n\tencryption = require\n"
                                           "\tca file = /etc/tav/ca.pem\n"
                                           "\tcheck certificate hostname = yes\n");
    // A backslash splits the server into host and an instance line. The CA value "Sistema" is
    // written as "system".
    const DadosConexao instancia = Site("FreeTDS", "db1\\SQL", "", "Sistema", "");
    EXPECT_NE(TextoSecaoFreeTds(instancia).find("\tinstance = SQL\n\t"), std::string::npos);
    EXPECT_NE(TextoSecaoFreeTds(instancia).find("\tca file = system\n"), std::string::npos);
    // The section name depends on the site, so two sites never share one section.
    EXPECT_NE(NomeSecaoFreeTds(site), NomeSecaoFreeTds(instancia));

    // FreeTDS checks the name it connects to; a value that would add syntax to
    // the file is refused.
    for (const DadosConexao& ruim : {
             // The first case is refused because FreeTDS checks the name it connects to, and an IP
             // cannot match "db1.example". The newline and the ']' would each open new syntax in
             // the file.
             Site("FreeTDS", "10.0.0.5", "", "/etc/tav/ca.pem", "db1.example"),
             Site("FreeTDS", "db1", "", "/etc/ca.pem\n[global]", ""),
             Site("FreeTDS", "db1]", "", "/etc/tav/ca.pem", ""),
         }) {
        EXPECT_TRUE(teste::ErroDe([&] { TextoSecaoFreeTds(ruim); })) << ruim.Server;
    }
}

// Only TLS lines give a reason. Status codes gain a short meaning, and several reasons are joined
// with "; ". A trace with no such line, or an empty one, gives "".
TEST(ProtecaoConexao, TraceLinesNameTheReason) {
    struct Caso {
        const char* rastro;
        const char* motivo;
    } casos[] = {
        {"tds_setup_socket: connect(2) returned \"Operation now in progress\"\n"
         "Certificate status: 66\nhandshake failed: Error in the certificate.\n"
         "login packet rejected\n",
         "Certificate status: 66 (not signed by a trusted authority); "
         "handshake failed: Error in the certificate."},
        {"tls.c:433:Certificate hostname does not match\n", "Certificate hostname does not match"},
        {"Certificate status: 1026\n", "Certificate status: 1026 (expired)"},
        {"loading CA file failed: Error while reading file.\n",
         "loading CA file failed: Error while reading file."},
        {"login packet rejected\n", ""},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(MotivoTlsFreeTds(c.rastro), c.motivo) << c.rastro;
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// A local server with no keys gives no finding. A remote one gives a Criptografia finding when
// encryption is not required, or when it is required but unverified on FreeTDS. An unknown value,
// a certificate name with an IP server, an unreadable CA file, or a name FreeTDS would not check
// is flagged even locally.
TEST(ProtecaoConexao, CheckWarnsOfARemoteServerNotVerified) {
    const std::string ms = "ODBC Driver 18 for SQL Server";
    struct Caso {
        DadosConexao site;
        std::vector<std::string> chaves;  // keys of the findings, in order
        const char* trecho;               // in the last finding
    } casos[] = {
        {Site("FreeTDS", "127.0.0.1,1433", "", "", ""), {}, ""},
        {Site("FreeTDS", "localhost", "", "", ""), {}, ""},
        {Site("FreeTDS", "sql01.porto.example,1433", "", "", ""),
         {"Criptografia"},
         "not required to be encrypted"},
        {Site("FreeTDS", "sql01.porto.example", "Exigida", "", ""),
         {"Criptografia"},
         "encrypted but the server is not verified"},
        {Site("FreeTDS", "sql01.porto.example", "Exigida", "Sistema", ""), {}, ""},
        {Site(ms, "sql01.porto.example", "Exigida", "", ""), {}, ""},
        {Site(ms, "sql01.porto.example", "", "", ""), {"Criptografia"}, "not required"},
        {Site("FreeTDS", "127.0.0.1", "Sempre", "", ""), {"Criptografia"}, "Sempre"},
        {Site("FreeTDS", "10.0.0.5", "", "Sistema", "sql01"), {"NomeCertificado"}, "Server"},
        {Site("FreeTDS", "127.0.0.1", "", "/nonexistent/ca.pem", ""),
         {"CertificadoCA"},
         "cannot be read"},
        {Site(ms, "127.0.0.1", "", "Sistema", ""), {}, ""},
        {Site("FreeTDS", "localhost", "", "", "localhost"), {"NomeCertificado"}, "not checked"},
    };
    for (const auto& c : casos) {
        const auto achados = VerificaProtecao(c.site);
        std::vector<std::string> chaves;
        for (const auto& a : achados) chaves.push_back(a.Chave);
        EXPECT_EQ(chaves, c.chaves) << c.site.Server << " " << c.site.Criptografia;
        // The snippet is checked only when findings exist; the empty cases are covered by the key
        // comparison above.
        if (!achados.empty())
            EXPECT_NE(achados.back().Texto.find(c.trecho), std::string::npos)
                << achados.back().Texto;
    }
    // A port suffix does not make a private address local. "(local)" stays local with an instance
    // name.
    EXPECT_FALSE(ServidorLocal("10.0.0.5,1433"));
    EXPECT_TRUE(ServidorLocal("(local)\\SQLEXPRESS"));
}

}  // namespace
}  // namespace tav
