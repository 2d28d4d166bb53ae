/*
 * Turns a site's Criptografia, CertificadoCA and NomeCertificado into TLS settings for its
 * connection. ProtecaoDe validates them into one mode, which AtributosProtecao, SituacaoEsperada
 * and VerificaProtecao all build on. For the FreeTDS driver with a CA file, TextoSecaoFreeTds
 * builds a named section and EscreveSecaoFreeTds merges it into the service's freetds.conf. The
 * paths of that file and of the driver's dump trace are process-wide, set by GuardaArquivosFreeTds
 * before anything that reads them. Around a connection, the trace is emptied, read back and
 * condensed by MotivoTlsFreeTds into the certificate failure.
 */
#include "database/site_tls.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "database/connection.hpp"
#include "database/odbc.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// A function-local static, shared by every caller in the process. It stays empty until
// GuardaArquivosFreeTds sets it.
std::string& Conf() {
    static std::string caminho;
    return caminho;
}

// Same as Conf, for the FreeTDS dump trace; empty means no trace is requested.
std::string& Rastro() {
    static std::string caminho;
    return caminho;
}

// A value for the connection string: the same brace rule as the other values.
std::string Valor(std::string_view chave, std::string_view valor) {
    // A value containing "};" or a newline is refused instead of braced. Otherwise
    // Valor("DumpFile", "/x") gives "DumpFile={/x};".
    if (valor.find("};") != std::string_view::npos || valor.find('\n') != std::string_view::npos)
        throw Error("The value of " + std::string(chave) + " cannot be passed to the driver");
    return std::string(chave) + "={" + std::string(valor) + "};";
}

// Host, and port or instance, of Server ("host", "host,port", "host\instance").
struct Endereco {
    std::string Host;
    std::string Porta;
    std::string Instancia;
};

// The comma is split first, from the right, then the backslash: "db01\INST,1500" gives host
// "db01", instance "INST" and port "1500".
Endereco EnderecoDe(std::string_view server) {
    Endereco e;
    std::string s = Trim(std::string(server));
    const size_t virgula = s.rfind(',');
    if (virgula != std::string::npos) {
        e.Porta = Trim(s.substr(virgula + 1));
        s = Trim(s.substr(0, virgula));
    }
    const size_t barra = s.find('\\');
    if (barra != std::string::npos) {
        e.Instancia = s.substr(barra + 1);
        s = s.substr(0, barra);
    }
    e.Host = s;
    return e;
}

// A value inside freetds.conf: one line, no comment or section syntax.
std::string ValorConf(std::string_view chave, const std::string& valor) {
    // Any newline, ';', '#', '[' or ']' is refused, so a value cannot end the line or open another
    // section.
    for (char c : valor) {
        if (c == '\n' || c == '\r' || c == ';' || c == '#' || c == '[' || c == ']')
            throw Error("The value of " + std::string(chave) +
                        " cannot be written into a freetds.conf section: \"" + valor + "\"");
    }
    return valor;
}

// The gnutls certificate status bits FreeTDS prints as a number.
std::string StatusCertificado(unsigned long status) {
    // Bit to text, in the order the texts are printed; bits not listed are not named.
    static const struct {
        unsigned long bit;
        const char* texto;
    } nomes[] = {
        {1ul << 6, "not signed by a trusted authority"},
        {1ul << 10, "expired"},
        {1ul << 9, "not yet valid"},
        {1ul << 5, "revoked"},
        {1ul << 7, "signer is not an authority"},
        {1ul << 8, "insecure algorithm"},
        {1ul << 11, "signature failure"},
    };
    std::string r;
    // Status 64 (1 << 6 only) gives "not signed by a trusted authority". Status 0 gives an empty
    // text.
    for (const auto& n : nomes) {
        if ((status & n.bit) == 0) continue;
        if (!r.empty()) r += ", ";
        r += n.texto;
    }
    return r;
}

}  // namespace

bool DriverFreeTds(const DadosConexao& site) {
    // An empty Driver means the default ODBC driver; any driver whose name contains "FREETDS", in
    // any case, counts.
    const std::string driver = site.Driver.empty() ? DriverOdbcPadrao() : site.Driver;
    return UpperCase(driver).find("FREETDS") != std::string::npos;
}

bool UsaProtecao(const DadosConexao& site) {
    // Any one of the three fields, once trimmed, turns protection on.
    return !Trim(site.Criptografia).empty() || !Trim(site.CertificadoCA).empty() ||
           !Trim(site.NomeCertificado).empty();
}

ProtecaoConexao ProtecaoDe(const DadosConexao& site) {
    ProtecaoConexao p;
    const std::string modo = Trim(site.Criptografia);
    // A blank mode and both spellings of Padrao mean Padrao; any other unknown word raises.
    if (modo.empty() || SameText(modo, "Padrao") || SameText(modo, U"Padrão"_cp)) {
        p.Modo = ModoCriptografia::Padrao;
    } else if (SameText(modo, "Exigida")) {
        p.Modo = ModoCriptografia::Exigida;
    } else if (SameText(modo, "Nenhuma")) {
        p.Modo = ModoCriptografia::Nenhuma;
    } else {
        throw Error("Criptografia=" + modo + " is not Exigida, Nenhuma or Padrao");
    }
    const bool certificado =
        !Trim(site.CertificadoCA).empty() || !Trim(site.NomeCertificado).empty();
    // A certificate with Nenhuma raises, because nothing would be checked.
    if (certificado && p.Modo == ModoCriptografia::Nenhuma)
        throw Error(
            "Criptografia=Nenhuma leaves no certificate to check "
            "(CertificadoCA, NomeCertificado)");
    // A CA file or certificate name alone raises Padrao to Exigida.
    if (certificado) p.Modo = ModoCriptografia::Exigida;
    return p;
}

bool UsaSecaoFreeTds(const DadosConexao& site, bool freetds) {
    return freetds && !Trim(site.CertificadoCA).empty();
}

SituacaoTls SituacaoEsperada(const DadosConexao& site, bool freetds) {
    SituacaoTls s;
    // Without any of the three fields, the default SituacaoTls is returned and ProtecaoDe is never
    // called.
    if (!UsaProtecao(site)) return s;
    const ProtecaoConexao p = ProtecaoDe(site);
    s.Criptografada = p.Modo == ModoCriptografia::Exigida;
    // Microsoft's driver checks chain and name whenever it must encrypt
    // (TrustServerCertificate=no); FreeTDS only with a CA file.
    s.Verificada = s.Criptografada && (freetds ? UsaSecaoFreeTds(site, freetds) : true);
    return s;
}

std::string NomeSecaoFreeTds(const DadosConexao& site) {
    // FNV-1a of what the section holds: sites that share a server share it.
    uint64_t h = 1469598103934665603ull;
    // Each part is hashed with a '\n' after it, so ("ab", "c") and ("a", "bc") hash differently.
    for (const std::string* parte : {&site.Server, &site.CertificadoCA, &site.NomeCertificado}) {
        for (unsigned char c : *parte + '\n') {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
    char nome[32];
    // 9 characters of prefix plus 16 hex digits fit the 32-byte buffer.
    std::snprintf(nome, sizeof nome, "tav_site_%016llx", static_cast<unsigned long long>(h));
    return nome;
}

std::string TextoSecaoFreeTds(const DadosConexao& site) {
    const Endereco e = EnderecoDe(site.Server);
    // A Server with only a port or instance, such as ",1500", leaves no host and raises.
    if (e.Host.empty()) throw Error("Server names no host");
    const std::string nome = Trim(site.NomeCertificado);
    // FreeTDS checks the certificate against the host it connects to, and has
    // no setting for another name.
    if (!nome.empty() && !SameText(nome, e.Host)) {
        throw Error("NomeCertificado=" + nome +
                    " differs from the host in Server; the FreeTDS driver checks the name it "
                    "connects to: write that name in Server");
    }
    std::string ca = Trim(site.CertificadoCA);
    // "Sistema", in any case, becomes FreeTDS's "system" store.
    if (SameText(ca, "Sistema")) {
        ca = "system";
    } else if (!ToSystemPath(ca).is_absolute() && !Conf().empty()) {
        // Relative to the configuration's folder, where the section file is.
        ca = ToSystemPath(Conf()).parent_path().string() + "/" + ca;
    }
    // Built in steps: "[" + string trips a false -Wrestrict of GCC 12.
    std::string t = "[";
    t += NomeSecaoFreeTds(site);
    t += "]\n";
    t += "\thost = " + ValorConf("Server", e.Host) + "\n";
    if (!e.Porta.empty()) {
        t += "\tport = " + ValorConf("Server", e.Porta) + "\n";
    } else if (!e.Instancia.empty()) {
        t += "\tinstance = " + ValorConf("Server", e.Instancia) + "\n";
    } else {
        // With neither a port nor an instance, the port is written as 1433.
        t += "\tport = 1433\n";
    }
    t += "\ttds version = 7.4\n";
    t += "\tencryption = require\n";
    // Every value from the site passes ValorConf before it goes into the section.
    t += "\tca file = " + ValorConf("CertificadoCA", ca) + "\n";
    t += "\tcheck certificate hostname = yes\n";
    return t;
}

std::string AtributosProtecao(const DadosConexao& site, bool freetds) {
    if (!UsaProtecao(site)) return "";
    const ProtecaoConexao p = ProtecaoDe(site);
    std::string s;
    if (freetds) {
        // Padrao adds no Encryption attribute in either driver branch.
        if (p.Modo == ModoCriptografia::Exigida) s += "Encryption=require;";
        if (p.Modo == ModoCriptografia::Nenhuma) s += "Encryption=off;";
        // The dump attributes are added only when a section is used and a trace path was set by
        // GuardaArquivosFreeTds.
        if (UsaSecaoFreeTds(site, freetds) && !Rastro().empty()) {
            // Errors only: FreeTDS tells why it refused a certificate nowhere else.
            s += Valor("DumpFile", Rastro()) + "DumpFileAppend=yes;DebugFlags=0x4;";
        }
        return s;
    }
    if (p.Modo == ModoCriptografia::Exigida) s += "Encrypt=yes;TrustServerCertificate=no;";
    if (p.Modo == ModoCriptografia::Nenhuma) s += "Encrypt=no;";
    const std::string nome = Trim(site.NomeCertificado);
    // The name is braced by Valor, so a name with "};" or a newline raises.
    if (!nome.empty()) s += Valor("HostNameInCertificate", nome);
    return s;
}

bool ServidorLocal(std::string_view server) {
    // Only the host counts: "localhost,1500" and ".\INST" are local.
    const std::string host = EnderecoDe(server).Host;
    if (host.empty()) return false;
    for (const char* local : {"localhost", ".", "(local)", "::1", "[::1]"}) {
        if (SameText(host, local)) return true;
    }
    // Any 127.x address and any "(localdb)" name prefix count as local, like the machine's own
    // name.
    if (host.rfind("127.", 0) == 0 || UpperCase(host).rfind("(LOCALDB)", 0) == 0) return true;
    const std::string maquina = NomeDaMaquina();
    return !maquina.empty() && SameText(host, maquina);
}

std::vector<AchadoTls> VerificaProtecao(const DadosConexao& site) {
    // Each finding pairs the field to change with a message. An empty vector means nothing to
    // report.
    std::vector<AchadoTls> achados;
    ProtecaoConexao p;
    try {
        p = ProtecaoDe(site);
    } catch (const std::exception& e) {
        // A mode ProtecaoDe refuses is the only finding, since the other checks need a mode.
        achados.push_back({"Criptografia", std::string(e.what()) + "; the site cannot connect"});
        return achados;
    }
    const bool freetds = DriverFreeTds(site);
    const std::string ca = Trim(site.CertificadoCA);
    if (freetds && !ca.empty()) {
        try {
            // Built only to see whether it raises; the text is discarded.
            TextoSecaoFreeTds(site);
        } catch (const std::exception& e) {
            achados.push_back(
                {Trim(site.NomeCertificado).empty() ? "CertificadoCA" : "NomeCertificado",
                 std::string(e.what()) + "; the site cannot connect"});
        }
    }
    if (freetds && ca.empty() && !Trim(site.NomeCertificado).empty()) {
        achados.push_back({"NomeCertificado",
                           "FreeTDS checks no certificate without CertificadoCA: the name is "
                           "not checked"});
    }
    if (!ca.empty() && !SameText(ca, "Sistema")) {
        std::string caminho = ca;
        if (!ToSystemPath(ca).is_absolute() && !Conf().empty())
            caminho = ToSystemPath(Conf()).parent_path().string() + "/" + ca;
        std::ifstream in(ToSystemPath(caminho), std::ios::binary);
        // Only the first 64 KiB are read to look for a PEM header. A file that cannot be opened
        // reads 0 bytes and is reported as unreadable.
        std::string inicio(64 * 1024, '\0');
        in.read(inicio.data(), static_cast<std::streamsize>(inicio.size()));
        inicio.resize(static_cast<size_t>(in.gcount()));
        if (!in.is_open()) {
            achados.push_back({"CertificadoCA", caminho + " cannot be read; the site cannot "
                                                          "connect"});
        } else if (inicio.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            achados.push_back({"CertificadoCA", caminho + " holds no PEM certificate; the site "
                                                          "cannot connect"});
        }
        // Reported in addition to any read finding: the non-FreeTDS driver ignores the file
        // whatever it holds.
        if (!freetds) {
            achados.push_back({"CertificadoCA",
                               "not used by this driver, which trusts the machine's store "
                               "(TrustServerCertificate=no): install the authority there"});
        }
    }
    SituacaoTls s;
    s.Criptografada = p.Modo == ModoCriptografia::Exigida;
    // Equal to SituacaoEsperada's rule, since ProtecaoDe has already succeeded and a CA file
    // forces Exigida.
    s.Verificada = s.Criptografada && (freetds ? !ca.empty() : true);
    // A local server is never warned about. A remote one is warned unless the connection is both
    // encrypted and verified.
    if (!ServidorLocal(site.Server) && !(s.Criptografada && s.Verificada)) {
        achados.push_back(
            {"Criptografia",
             std::string("the server is on another machine and the connection is ") +
                 (s.Criptografada ? "encrypted but the server is not verified"
                                  : "not required to be encrypted") +
                 ": a machine in between can take the login and the gateway's secrets; set "
                 "Criptografia=Exigida" +
                 (freetds ? " and CertificadoCA" : "") + " (docs/sql-server-encryption.md)"});
    }
    return achados;
}

void GuardaArquivosFreeTds(const std::string& conf, const std::string& rastro) {
    // Must run before any section is written or any trace is used. Empty strings turn both
    // features off.
    Conf() = conf;
    Rastro() = rastro;
}

const std::string& ArquivoConfFreeTds() {
    return Conf();
}

const std::string& ArquivoRastroFreeTds() {
    return Rastro();
}

void EscreveSecaoFreeTds(const DadosConexao& site) {
    const std::string& caminho = Conf();
    // Without a configuration path, a CA file cannot be used and the call raises.
    if (caminho.empty())
        throw Error(
            "CertificadoCA needs the service's own freetds.conf, which this program "
            "cannot write");
    const std::string nome = NomeSecaoFreeTds(site);
    const std::string secao = TextoSecaoFreeTds(site);
    // The other sites' sections stay: a second process (/STATUS) may be
    // connecting to one of them.
    std::string atual;
    {
        // A missing file reads as empty, so the first call creates it.
        std::ifstream in(ToSystemPath(caminho), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        atual = ss.str();
    }
    std::string novo;
    bool dentro = false;
    std::istringstream linhas(atual);
    for (std::string linha; std::getline(linhas, linha);) {
        // A header line starts or ends a skipped block: only the exact header "[" + nome + "]" is
        // skipped, with every line up to the next header.
        if (!linha.empty() && linha[0] == '[')
            dentro = linha.size() == nome.size() + 2 && linha.back() == ']' &&
                     linha.compare(1, nome.size(), nome) == 0;
        // Lines of the other sections are kept. The old copy of this section is dropped, to be
        // appended again below.
        if (!dentro) novo += linha + "\n";
    }
    // The header comment is written only when nothing else remains, so it is not repeated on every
    // rewrite.
    if (novo.empty())
        novo =
            "# Written by the service for its sites' certificate checks; rewritten at every "
            "connection.\n";
    novo += secao;
    // An unchanged file is not rewritten, which leaves it alone for a process reading it.
    if (novo == atual) return;
    // A name of this writer's own: /STATUS may write the same file meanwhile.
    const std::string temporario = caminho + "." + std::to_string(std::random_device{}()) + ".tmp";
    std::FILE* f = AbreArquivo(temporario, "wb");
    if (f == nullptr) throw Error("Cannot write " + temporario);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> arquivo(f, &std::fclose);
    // The temporary file is limited to owner read and write before any byte is written, and the
    // rename carries that mode over.
    std::filesystem::permissions(
        ToSystemPath(temporario),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    const bool escrito =
        std::fwrite(novo.data(), 1, novo.size(), f) == novo.size() && std::fflush(f) == 0;
    // Closed before the rename, so every byte has been flushed and the file handle released.
    arquivo.reset();
    std::error_code erro;
    if (escrito) std::filesystem::rename(ToSystemPath(temporario), ToSystemPath(caminho), erro);
    // On any failure, the temporary file is removed and the target keeps its old content.
    if (!escrito || erro) {
        std::error_code ignorado;
        std::filesystem::remove(ToSystemPath(temporario), ignorado);
        throw Error("Cannot write " + caminho + (erro ? ": " + erro.message() : ""));
    }
}

std::string MotivoTlsFreeTds(std::string_view rastro) {
    std::string r;
    size_t inicio = 0;
    // One line at a time; a last line without '\n' is still read.
    while (inicio < rastro.size()) {
        size_t fim = rastro.find('\n', inicio);
        if (fim == std::string_view::npos) fim = rastro.size();
        std::string linha = Trim(std::string(rastro.substr(inicio, fim - inicio)));
        inicio = fim + 1;
        // A trace line may start with the source file and line: keep the text.
        const size_t fonte = linha.find(".c:");
        // "net.c:123:text" becomes "text": the cut is at the first ':' after ".c:".
        if (fonte != std::string::npos) {
            const size_t espaco = linha.find(':', fonte + 3);
            if (espaco != std::string::npos) linha = Trim(linha.substr(espaco + 1));
        }
        std::string texto;
        if (linha.rfind("Certificate status: ", 0) == 0) {
            // The number after the 20-character prefix is read in decimal, then named through
            // StatusCertificado. For example, "Certificate status: 64 (not signed by a trusted
            // authority)".
            const unsigned long status = std::strtoul(linha.c_str() + 20, nullptr, 10);
            texto = linha;
            const std::string nomes = StatusCertificado(status);
            if (!nomes.empty()) texto += " (" + nomes + ")";
        } else if (linha.find("Certificate hostname does not match") != std::string::npos ||
                   linha.rfind("Error verifying certificate", 0) == 0) {
            texto = linha;
        } else {
            // "<step> failed: <gnutls text>", the step being one of tds_ssl_init's.
            for (const char* passo : {"handshake", "loading CA file", "loading CRL file",
                                      "initializing tls", "setting credential"}) {
                if (linha.rfind(std::string(passo) + " failed: ", 0) == 0) texto = linha;
            }
        }
        // Unrecognised lines are skipped. A text already in the result, as when each attempt logs
        // the same error, is kept once.
        if (texto.empty() || r.find(texto) != std::string::npos) continue;
        if (!r.empty()) r += "; ";
        r += texto;
    }
    return r;
}

void EsvaziaRastroFreeTds() {
    if (Rastro().empty()) return;
    // FreeTDS appends (DumpFileAppend): emptying it under the driver is safe.
    std::error_code erro;
    // Errors from checking and truncating are ignored, and a missing file is left missing.
    if (std::filesystem::exists(ToSystemPath(Rastro()), erro))
        std::filesystem::resize_file(ToSystemPath(Rastro()), 0, erro);
}

std::string LeRastroFreeTds() {
    if (Rastro().empty()) return "";
    std::ifstream in(ToSystemPath(Rastro()), std::ios::binary);
    // At most the first 64 KiB are returned. A missing or unreadable file gives an empty text.
    std::string texto(64 * 1024, '\0');
    in.read(texto.data(), static_cast<std::streamsize>(texto.size()));
    texto.resize(static_cast<size_t>(in.gcount()));
    return texto;
}

}  // namespace tav
