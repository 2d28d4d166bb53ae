/*
 * Checks a configuration file without changing it and lists findings, each made of a section, a
 * key and a text. VerificaConfiguracao(executavel) loads the file and its Configuracoes values,
 * and then VerificaConfiguracao(ini, c) walks the sections in file order. A Verificador collects
 * the findings on repeated, unknown or misplaced keys and on bad S/N or numeric values,
 * VerificaFilial adds what a cycle would make of each site, and VerificaNomes adds the problems
 * with names. The CA bundle and the file's permissions are checked last. Findings accumulate in
 * achados_ in the order they are found, and Acha tags each one with the section that Secao set
 * last.
 */
#include "service/config_check.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "database/connection.hpp"
#include "database/site_tls.hpp"
#include "platform/durable_file.hpp"
#include "platform/process.hpp"
#include "service/naming.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

// Edit distance between two key names, without regard to case.
size_t Distancia(std::string_view a, std::string_view b) {
    // Computes the Levenshtein distance in a single row of b.size()+1 entries, with diagonal
    // holding the previous row's value to the left. For example, Intervallo against Intervalo
    // gives 1.
    std::vector<size_t> linha(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) linha[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = linha[0];
        linha[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t acima = linha[j];
            const bool igual = SameTextAscii(a.substr(i - 1, 1), b.substr(j - 1, 1));
            linha[j] = std::min({linha[j] + 1, linha[j - 1] + 1, diagonal + (igual ? 0 : 1)});
            diagonal = acima;
        }
    }
    return linha[b.size()];
}

bool Conhecida(std::span<const std::string_view> chaves, std::string_view chave) {
    return std::any_of(chaves.begin(), chaves.end(),
                       [&](std::string_view k) { return SameText(k, chave); });
}

// The known key nearest to an unknown one, when it is close enough to be
// what was meant: a third of its letters at most, and never more than two.
std::string Proxima(std::span<const std::string_view> chaves, std::string_view chave) {
    std::string melhor;
    // menor starts one above the largest distance accepted. A 10-letter key gives min(2, 3) + 1 =
    // 3, so distances 0 to 2 count; a 4-letter key or a 2-letter key allows only a distance of 1.
    size_t menor = std::min<size_t>(2, std::max<size_t>(1, chave.size() / 3)) + 1;
    for (const std::string_view k : chaves) {
        const size_t d = Distancia(chave, k);
        if (d < menor) {
            menor = d;
            melhor = k;
        }
    }
    return melhor;
}

struct Numero {
    std::string_view Chave;
    int32_t Padrao;
    int32_t Minimo;
    const char* Fora;  // what a value below Minimo does
};

// Minimo is the lowest value that works, and Fora says what a lower value does. Intervalo's
// default of 0 is itself below its minimum, which is why a non-number in Intervalo also gets the
// Fora text.
constexpr Numero kNumerosConfiguracoes[] = {
    {"Intervalo", 0, 1, "no cycle will ever run"},
    {"PausaEnvio", kPausaEnvioPadrao, 0, "no pause is made"},
    {"DiasRetencao", 0, 0, "everything is kept, as with 0"},
    {"LimiteSemAtividade", 0, 0, "the default limit is used, as with 0"},
    {"LimiteAtrasoEvento", 0, 0, "no limit is used, as with 0"},
};
// Using INT32_MIN as Minimo puts every number in range, so Filial is only checked for being a
// number, and its empty Fora is never used.
constexpr Numero kNumerosFilial[] = {
    {"Filial", 1, INT32_MIN, ""},
};

constexpr std::string_view kChavesSimNao[] = {"GravaLogTxt", "GravaXml", "Ativo"};

class Verificador {
  public:
    // Sets secao_ for Acha and then checks each key in turn: repeats first, then unknown keys,
    // then the value. The first section is checked against the Configuracoes keys and every other
    // section against the site keys.
    void Secao(const ArquivoIni::Secao& secao, bool primeira) {
        secao_ = secao.Nome;
        const auto chaves = primeira ? ChavesConfiguracoes() : ChavesFilial();
        const auto outras = primeira ? ChavesFilial() : ChavesConfiguracoes();
        const std::string_view onde = primeira ? "the first section" : "a site section";
        std::vector<std::string> vistas;
        for (const auto& [chave, valor] : secao.Valores) {
            // Each key is compared against every earlier key, repeats included. A repeat is
            // reported even when the key is unknown, and its value is not checked.
            const bool repetida =
                std::any_of(vistas.begin(), vistas.end(),
                            [&chave = chave](const auto& v) { return SameText(v, chave); });
            vistas.push_back(chave);
            if (repetida) {
                Acha(chave, "written more than once; only the first one is read");
                continue;
            }
            if (!Conhecida(chaves, chave)) {
                std::string texto = "unknown key, ignored";
                const std::string proxima = Proxima(chaves, chave);
                // A near spelling is offered first. Only when no known key is close enough is the
                // other kind of section's list searched.
                if (!proxima.empty()) {
                    texto += "; did you mean " + proxima + "?";
                } else if (Conhecida(outras, chave)) {
                    texto += std::string(": it belongs in ") +
                             (primeira ? "a site section" : "the first section") + ", not " +
                             std::string(onde);
                }
                Acha(chave, texto);
                continue;
            }
            Valor(chave, valor, primeira);
        }
    }

    void Valor(const std::string& chave, const std::string& valor, bool primeira) {
        for (const std::string_view k : kChavesSimNao) {
            // Exact S and N need no finding. Any other value of these keys is read as off by the
            // loaders.
            if (!SameText(k, chave) || valor == "S" || valor == "N") continue;
            // SameText also matches s, sim and yes, so these values get the hint about upper case.
            if (SameText(valor, "S") || SameText(valor, "Sim") || SameText(valor, "Yes")) {
                Acha(chave,
                     "'" + valor + "' is read as N (off): only an upper-case S switches it on");
            } else {
                Acha(chave, "'" + valor + "' is neither S nor N; it is read as N (off)");
            }
        }
        for (const Numero& n : primeira ? std::span<const Numero>(kNumerosConfiguracoes)
                                        : std::span<const Numero>(kNumerosFilial)) {
            // Empty values are skipped because LeInteiro treats them as absent and quietly uses
            // the default.
            if (!SameText(n.Chave, chave) || valor.empty()) continue;
            int32_t numero = 0;
            try {
                numero = TextoParaInteiro(valor);
            } catch (const Error&) {
                Acha(chave, "'" + valor + "' is not a number; the default " +
                                std::to_string(n.Padrao) + " is used" +
                                (n.Padrao < n.Minimo ? std::string(": ") + n.Fora : ""));
                continue;
            }
            // This is reached only for values that parse. For example, Intervalo=0 gives "0 is out
            // of range (1 or more): no cycle will ever run".
            if (numero < n.Minimo) {
                Acha(chave, std::to_string(numero) + " is out of range (" +
                                std::to_string(n.Minimo) + " or more): " + n.Fora);
            }
        }
    }

    void Acha(std::string_view chave, std::string texto) {
        achados_.push_back({secao_, std::string(chave), std::move(texto)});
    }
    void AchaSecao(std::string_view secao, std::string_view chave, std::string texto) {
        achados_.push_back({std::string(secao), std::string(chave), std::move(texto)});
    }

    std::vector<Achado> achados_;

  private:
    std::string secao_;
};

bool TemValor(const ArquivoIni::Secao& secao, std::string_view chave) {
    // Only the first matching key decides, as with the reader's first-wins lookup, so a later
    // repeat that holds a value does not count.
    for (const auto& [k, v] : secao.Valores)
        if (SameText(k, chave)) return !v.empty();
    return false;
}

// What a cycle would make of a site section (repetida: not the first of
// its name, whose keys a cycle takes instead).
void VerificaFilial(Verificador& v, const ArquivoIni& ini, const std::string& secao,
                    bool repetida) {
    const ConfiguracaoFilial f = CarregaFilial(ini, secao);
    // Secrets are masked by value in what comes from outside: a short
    // one is guessed easily and masks ordinary words of a gateway's or a
    // driver's text, or is not masked.
    if (!f.Password.empty() && f.Password.size() < 8) {
        v.AchaSecao(secao, "Password",
                    "shorter than 8 characters: easy to guess, and the logs mask it by value "
                    "where a gateway or a driver echoes it (their words that match it "
                    "included), or not at all under " +
                        std::to_string(Segredos::kMenor) + " characters");
    }
    // For a repeated section, CarregaFilial reads by name and already returned the first section's
    // values, which were checked when that section was reached.
    if (!f.Ativo || repetida) return;
    if (f.Server.empty()) v.AchaSecao(secao, "Server", "the site is active but names no server");
    if (f.DatabaseName.empty())
        v.AchaSecao(secao, "DatabaseName", "the site is active but names no database");
    if (!f.Server.empty()) {
        for (const AchadoTls& a :
             VerificaProtecao({f.Server, f.DatabaseName, f.User, f.Password, f.Driver, f.OdbcExtra,
                               f.Criptografia, f.CertificadoCA, f.NomeCertificado}))
            v.AchaSecao(secao, a.Chave, a.Texto);
    }
    // A login with an empty password is refused by any server set up
    // as the guide says; the key is easily left out by mistake.
    if (!f.User.empty() && f.Password.empty())
        v.AchaSecao(secao, "Password",
                    "the site is active and names the user " + f.User +
                        " but no password; the login will be refused unless it has "
                        "an empty password");
}

// Each section: repeated or misplaced, its keys, and a site's settings.
// True when one of them holds a password.
bool VerificaSecoes(Verificador& v, const ArquivoIni& ini, const Configuracao& c) {
    const auto& secoes = ini.Secoes();
    bool temSenha = false;
    for (size_t i = 0; i < secoes.size(); ++i) {
        const auto& secao = secoes[i];
        // Each section is compared with every earlier one, so n sections cost n*(n-1)/2 name
        // comparisons. Section 0 is never marked repeated.
        const bool repetida =
            std::any_of(secoes.begin(), secoes.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const auto& s) { return SameText(s.Nome, secao.Nome); });
        if (repetida) {
            v.AchaSecao(secao.Nome, "",
                        "the section is written more than once; every site with this name "
                        "takes the keys of the first one");
        } else if (i > 0 && SameText(secao.Nome, kSecaoConfiguracoes)) {
            v.AchaSecao(secao.Nome, "",
                        "only the first section holds the service's settings; this one is "
                        "read as a site");
        }
        v.Secao(secao, i == 0);
        // Every section counts here, the first included, for the permission check at the end.
        if (TemValor(secao, "Password")) temSenha = true;
        if (i == 0) {
            // This finding is raised only when the key is absent and the loaded interval is not
            // positive; when the key is present, Valor judges its value.
            if (!TemValor(secao, "Intervalo") && c.IntervaloSegundos <= 0)
                v.AchaSecao(secao.Nome, "Intervalo", "absent: no cycle will ever run");
            continue;
        }
        VerificaFilial(v, ini, secao.Nome, repetida);
    }
    return temSenha;
}

// The names: ServiceName as an instance name, and control characters in
// the lines and the section names.
void VerificaNomes(Verificador& v, const ArquivoIni& ini, const Configuracao& c,
                   const std::string& primeira) {
    try {
        // NomeiaServico raises an exception for a ServiceName it rejects, and its message becomes
        // the finding under the first section.
        NomeiaServico(c.ServiceName);
    } catch (const std::exception& falha) {
        v.AchaSecao(primeira, "ServiceName", falha.what());
    }
    // A control character in a name: a NUL ends the line there (a
    // ServiceName "I<NUL>..." is read as "I"), the others make names no
    // operator can type.
    for (const ArquivoIni::LinhaCortada& l : ini.Cortadas()) {
        v.AchaSecao(l.Secao, "",
                    "a NUL byte cuts the line \"" + l.Linha + "\" short: nothing after it is read");
    }
    for (const auto& secao : ini.Secoes()) {
        // Bytes below 0x20 and DEL count as control characters. A NUL never reaches this point,
        // because Interpreta cuts each line at its first NUL.
        if (std::any_of(secao.Nome.begin(), secao.Nome.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
            }))
            v.AchaSecao("", "",
                        "the section name \"" + secao.Nome + "\" holds a control character");
    }
}

}  // namespace

std::string TextoAchado(const Achado& a) {
    std::string r;
    // For example, section Loja1, key Server and text "missing" give "[Loja1] Server: missing". An
    // empty section or key leaves out its brackets or its colon.
    if (!a.Secao.empty()) r += "[" + a.Secao + "] ";
    if (!a.Chave.empty()) r += a.Chave + ": ";
    return r + a.Texto;
}

std::vector<Achado> VerificaConfiguracao(const ArquivoIni& ini, const Configuracao& c) {
    Verificador v;
    const auto& secoes = ini.Secoes();
    if (secoes.empty()) {
        v.AchaSecao("", "", c.ArquivoCfg + " has no section: no site is ever processed");
        return v.achados_;
    }
    const std::string primeira = secoes.front().Nome;
    if (!SameText(primeira, kSecaoConfiguracoes)) {
        v.AchaSecao(primeira, "",
                    "the first section is read as [Configuracoes], whatever its name, and is "
                    "never processed as a site");
    }
    const bool temSenha = VerificaSecoes(v, ini, c);
    VerificaNomes(v, ini, c, primeira);
    if (!c.CertificadosCA.empty()) {
        // Its first 16 MB are enough to tell.
        ArquivoLido pem;
        std::string erro;
        try {
            // pem.Ausente is nonzero for a missing file and holds the error number passed to
            // strerror; other read failures arrive as an Error.
            pem = LeArquivoInteiro(c.CertificadosCA, 16 * 1024 * 1024);
            if (pem.Ausente) erro = FromSystemText(std::strerror(pem.Ausente));
        } catch (const Error& falha) {
            erro = falha.what();
        }
        const std::string& conteudo = pem.Dados;
        if (!erro.empty()) {
            v.AchaSecao(
                primeira, "CertificadosCA",
                c.CertificadosCA + " cannot be read: " + erro + "; HTTPS to the gateway will fail");
        } else if (conteudo.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            v.AchaSecao(
                primeira, "CertificadosCA",
                c.CertificadosCA + " holds no PEM certificate; HTTPS to the gateway will fail");
        }
    }
    // The permission check runs only when some section has a non-empty Password, so a file with no
    // passwords is never flagged for its permissions.
    if (temSenha && LegivelPorTodos(c.ArquivoCfg)) {
        v.AchaSecao("", "",
                    "the configuration file " + c.ArquivoCfg +
                        " holds passwords and is readable by every user of this machine; "
                        "chmod o-rwx it");
    }
    return v.achados_;
}

std::vector<Achado> VerificaConfiguracao(std::string_view executavel) {
    const std::string arquivo = CaminhoConfiguracao(executavel);
    std::error_code erro;
    // exists also reports false when it hits an error, so a path that cannot be checked reads as
    // missing and gives the same single warning.
    if (!std::filesystem::exists(ToSystemPath(arquivo), erro)) {
        return {{"", "", AvisoSemConfiguracao(arquivo)}};
    }
    // An ArquivoIlegivel raised here propagates to the caller. CarregaConfiguracoes then reads the
    // same file again through its own ArquivoIni.
    const ArquivoIni ini(arquivo);
    return VerificaConfiguracao(ini, CarregaConfiguracoes(executavel));
}

}  // namespace tav
