#pragma once

// The configuration file beside the executable: its name, its INI reader, the
// [Configuracoes] values, one site section, and the folders it asks for.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/settings.hpp"
#include "text/error.hpp"

namespace tav {

inline constexpr std::string_view kSecaoConfiguracoes = "Configuracoes";

// A profile (INI) file, read whole when it is opened and never written.
// Section and key names compare without regard to case; values come trimmed,
// stripped of one pair of enclosing quotes and cut to 2047 characters. A
// missing file and any line that is neither "[section]" nor "key=value" read
// as nothing. The file is taken in the system's text encoding (a UTF-8 or
// UTF-16 byte-order mark, either byte order, wins) into Windows-1252.
inline constexpr std::size_t kMaxArquivoIni = 1024 * 1024;

// A file that is there but cannot be taken: it cannot be read (permissions,
// a folder), or holds bytes that are not valid in its encoding. The message
// begins with the path and gives the system's reason or the bad byte.
struct ArquivoIlegivel : Error {
    using Error::Error;
    [[noreturn]] static void Recusa(std::string_view caminho, std::string_view motivo);
};

class ArquivoIni {
  public:
    // Raises ArquivoIlegivel for a file that is there but cannot be taken,
    // and Error for one over kMaxArquivoIni bytes.
    explicit ArquivoIni(std::string_view caminho);

    // The same reading of bytes already in memory, forgiving: bytes that are
    // not valid in their encoding are taken as Windows-1252.
    static ArquivoIni DoConteudo(std::string_view conteudo);

    // The section names in file order (at most 16384 bytes of names, each
    // counted with a terminating zero, as the system's profile reading gives).
    std::vector<std::string> LeSecoes() const;
    // The site sections: LeSecoes without the first, which is
    // [Configuracoes] whatever its name, and never a site.
    std::vector<std::string> LeSecoesFiliais() const {
        std::vector<std::string> nomes = LeSecoes();
        if (!nomes.empty()) nomes.erase(nomes.begin());
        return nomes;
    }

    // The value, or the default when the section or key is absent. Of
    // repeated sections or keys, the first one counts.
    std::string LeTexto(std::string_view secao, std::string_view chave,
                        std::string_view padrao) const;

    // The value read as decimal or hexadecimal ("0x", "0X", "$"); the default
    // when absent, empty or not a 32-bit number.
    int32_t LeInteiro(std::string_view secao, std::string_view chave, int32_t padrao) const;

    // Every section as read, in file order, repeated ones and their repeated
    // keys included (for the configuration check).
    struct Secao {
        std::string Nome;
        std::vector<std::pair<std::string, std::string>> Valores;
    };
    const std::vector<Secao>& Secoes() const { return secoes_; }

    // Lines a NUL byte cut short (what comes before it), with their section,
    // for the configuration check: the system reads no further.
    struct LinhaCortada {
        std::string Secao, Linha;
    };
    const std::vector<LinhaCortada>& Cortadas() const { return cortadas_; }

  private:
    ArquivoIni() = default;
    void Interpreta(std::string_view texto);
    const std::string* Procura(std::string_view secao, std::string_view chave) const;

    std::vector<Secao> secoes_;
    std::vector<LinhaCortada> cortadas_;
};

// [Configuracoes], read once when the service object is created.
struct Configuracao {
    std::string ArquivoCfg;      // full path of the configuration file
    std::string PastaAplicacao;  // the executable's folder, ending in the separator
    int32_t IntervaloSegundos = 0;
    bool GravaLogTxt = false;
    bool GravaXml = false;
    std::string ServiceName;
    std::string PastaLog;                    // set by CriaPastaLog when GravaLogTxt
    std::string PastaXml;                    // set by CriaPastaXml when GravaXml
    int32_t PausaEnvio = kPausaEnvioPadrao;  // milliseconds before every relay
    std::string NamespaceWs;                 // empty: the gateway's built-in namespace
    int32_t DiasRetencao = 0;                // days of logs and dumps kept; 0: all
    // PEM bundle trusted for HTTPS instead of the system's store; empty: the store
    std::string CertificadosCA;
    // Minutes without a sign of life before /STATUS calls the service
    // stalled; 0: twice the interval and five minutes more.
    int32_t LimiteSemAtividade = 0;
    // Minutes a pending event may wait, from its occurrence, before /STATUS
    // warns; 0: no limit.
    int32_t LimiteAtrasoEvento = 0;
    // Prometheus text file written after every cycle; empty: none. A relative
    // path is taken from the executable's folder.
    std::string ArquivoMetricas;
};

// One site section, read anew for every site of every cycle.
struct ConfiguracaoFilial {
    bool Ativo = false;
    std::string Server;
    std::string DatabaseName;
    std::string User;
    std::string Password;
    int32_t Filial = 1;
    std::string Driver;     // ODBC driver name; empty: the database layer's default
    std::string OdbcExtra;  // further connection-string attributes
    // The session's protection (database/site_tls.hpp); empty: as before.
    std::string Criptografia;     // Exigida, Nenhuma; empty: the driver's default
    std::string CertificadoCA;    // PEM file of the server's authority; Sistema: the store
    std::string NomeCertificado;  // the name in the server's certificate
};

// Every key the program reads: of [Configuracoes], and of a site section.
std::span<const std::string_view> ChavesConfiguracoes();
std::span<const std::string_view> ChavesFilial();

// The executable's folder, up to and including its last separator.
std::string PastaDoExecutavel(std::string_view executavel);

// The executable's folder, then its file name with every ".exe" removed
// (case-sensitive), then ".Cfg".
std::string CaminhoConfiguracao(std::string_view executavel);

// The warning of a configuration file that is not there, for the service's
// log and /CHECK alike: "no configuration file: <path> was not found".
inline std::string AvisoSemConfiguracao(std::string_view arquivo) {
    return "no configuration file: " + std::string(arquivo) + " was not found";
}

// Reads [Configuracoes] of the file beside the running program (or the given
// executable path) and sets the process-wide formats. A missing file, key or
// a value that is not a number gives its default; a file that cannot be read
// raises ArquivoIlegivel.
Configuracao CarregaConfiguracoes();
Configuracao CarregaConfiguracoes(std::string_view executavel);

ConfiguracaoFilial CarregaFilial(const ArquivoIni& arquivo, std::string_view secao);

// When the switch is on: sets PastaLog / PastaXml (executable folder +
// ServiceName + "Log" / "Xml" + separator) and makes that one folder if it is
// missing. The outcome is not checked: the first write into it reports.
void CriaPastaLog(Configuracao& configuracao);
void CriaPastaXml(Configuracao& configuracao);

}  // namespace tav
