/*
 * Reads the configuration file beside the executable into an in-memory INI structure and turns its
 * values into a Configuracao or a ConfiguracaoFilial. The constructor reads the whole file and
 * decodes it strictly to Windows-1252 through DecodificaArquivo, and Interpreta then splits it
 * into sections and key/value pairs kept in file order. LeTexto and LeInteiro look values up
 * through Procura, and the first match wins. CarregaConfiguracoes derives the folder and the .Cfg
 * path from the executable path, then reads the Configuracoes section by name with defaults.
 * CriaPastaLog and CriaPastaXml derive their folder paths from ServiceName.
 */
#include "service/config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/durable_file.hpp"
#include "platform/process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// This is the longest value kept, in bytes after decoding to Windows-1252, where each character is
// one byte; Interpreta cuts longer values to this length.
constexpr size_t kMaxValor = 2047;
// This is the budget of LeSecoes, counted in bytes: each name costs its length plus one
// terminating zero, and the list adds one closing zero.
constexpr size_t kMaxNomesSecoes = 16384;

// The offset of the first byte that does not start a well-formed UTF-8
// sequence, or npos.
size_t PrimeiroUtf8Invalido(std::string_view bytes) {
    size_t i = 0;
    char32_t cp;
    while (i < bytes.size())
        if (!DecodeUtf8(bytes, i, cp)) return i;
    return std::string_view::npos;
}

std::string Posicao(size_t posicao) {
    return "at byte " + std::to_string(posicao);
}

// UTF-16 after its byte-order mark. Strict: an odd length or an unpaired
// surrogate raises Error; otherwise unpaired surrogates become "?".
std::string DecodificaUtf16(std::string_view bytes, bool bigEndian, bool estrito) {
    // The length is checked before decoding because the pairing loop below silently drops a final
    // lone byte.
    if (estrito && bytes.size() % 2 != 0)
        throw Error("is not valid UTF-16: it ends in half a character");
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // Each pair of bytes forms one unit, and little-endian takes the second byte as the high
        // one: bytes 41 00 give 0x0041.
        wide += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    if (estrito) {
        for (size_t i = 0; i < wide.size(); ++i) {
            const char16_t c = wide[i];
            const bool alto = c >= 0xD800 && c <= 0xDBFF, baixo = c >= 0xDC00 && c <= 0xDFFF;
            if (alto && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                ++i;
            } else if (alto || baixo) {
                // The reported offset counts the two-byte mark, so a lone surrogate at unit 3 is
                // reported at byte 2 + 6 = 8 of the file.
                throw Error("is not valid UTF-16: an unpaired surrogate " + Posicao(2 + 2 * i));
            }
        }
    }
    return Utf16ToCp1252(wide);
}

// The file's bytes as Windows-1252: a byte-order mark names the encoding,
// otherwise it is the system's. Strict: bytes that are not valid in that
// encoding raise Error with the reason (read as Windows-1252 otherwise).
std::string DecodificaArquivo(std::string_view bytes, bool estrito) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        if (auto texto = Utf8ToCp1252(bytes)) return *std::move(texto);
        if (estrito) throw Error("is not valid UTF-8 " + Posicao(3 + PrimeiroUtf8Invalido(bytes)));
        // In forgiving mode the bytes are kept unchanged, so each byte is read as one Windows-1252
        // character.
        return std::string(bytes);
    }
    if (bytes.starts_with("\xFF\xFE")) return DecodificaUtf16(bytes.substr(2), false, estrito);
    if (bytes.starts_with("\xFE\xFF")) return DecodificaUtf16(bytes.substr(2), true, estrito);
    if (estrito) {
        // Text of the system's encoding has no zero bytes to speak of; UTF-16
        // has one in every other byte of its ASCII.
        const auto zeros = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
        // A file in which at least a quarter of the bytes are zero is taken as UTF-16 without a
        // mark. For example, 100 bytes with 25 zeros are refused, while 100 bytes with 24 zeros go
        // on to the encoding check.
        if (zeros > 0 && zeros * 4 >= bytes.size())
            throw Error(
                "is not a text in the system's encoding: it looks like UTF-16 without "
                "a byte-order mark (save it as UTF-8 or with the mark)");
        if (!IsValidSystemText(bytes))
            throw Error("is not valid UTF-8 " + Posicao(PrimeiroUtf8Invalido(bytes)) +
                        " (save it as UTF-8)");
    }
    return FromSystemText(bytes);
}

// One pair of matching single or double quotes around the whole value goes.
std::string SemAspas(std::string valor) {
    // Both ends must hold the same quote character: two double quotes become an empty value, while
    // a value opening with one kind and closing with the other, or a lone quote, stays unchanged.
    if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') &&
        valor.back() == valor.front())
        return valor.substr(1, valor.size() - 2);
    return valor;
}

[[noreturn]] void RecusaArquivoGrande(std::string_view caminho) {
    throw Error("the configuration file " + std::string(caminho) +
                " is larger than 1 MB and is not read");
}

}  // namespace

ArquivoIni::ArquivoIni(std::string_view caminho) {
    // A missing file reads as empty; one that is there but cannot be read
    // through (no permission, a folder) is an error, never an empty file.
    ArquivoLido lido;
    try {
        // A failure of the read itself becomes an ArquivoIlegivel through Recusa, which never
        // returns, so lido is always filled when execution reaches the lines below.
        lido = LeArquivoInteiro(caminho, kMaxArquivoIni);
    } catch (const Error& falha) {
        ArquivoIlegivel::Recusa(caminho, falha.what());
    }
    if (lido.Ausente) return;
    // An oversize file raises a plain Error, not an ArquivoIlegivel, before any byte is decoded.
    if (lido.Excede) RecusaArquivoGrande(caminho);
    const std::string& bytes = lido.Dados;
    try {
        Interpreta(DecodificaArquivo(bytes, true));
    } catch (const ArquivoIlegivel&) {
        throw;
    } catch (const Error& falha) {
        throw ArquivoIlegivel(std::string(caminho) + " " + falha.what());
    }
}

void ArquivoIlegivel::Recusa(std::string_view caminho, std::string_view motivo) {
    throw ArquivoIlegivel(std::string(caminho) + " cannot be read: " + std::string(motivo));
}

ArquivoIni ArquivoIni::DoConteudo(std::string_view conteudo) {
    ArquivoIni ini;
    ini.Interpreta(DecodificaArquivo(conteudo, false));
    return ini;
}

void ArquivoIni::Interpreta(std::string_view texto) {
    // atual points into secoes_ and is taken again after every push_back, so a reallocation never
    // leaves it stale. Keys that come before the first section header have no section and are
    // dropped.
    Secao* atual = nullptr;
    size_t inicio = 0;
    while (inicio < texto.size()) {
        // Both \r and \n end a line, so a CRLF pair yields an extra empty line, which is skipped
        // like any blank one.
        size_t fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view linha = texto.substr(inicio, fim - inicio);
        inicio = fim + 1;
        // The system hands values over as zero-terminated texts.
        if (const size_t zero = linha.find('\0'); zero != std::string_view::npos) {
            linha = linha.substr(0, zero);
            // The line is recorded with the current section's name, which is empty before any
            // section, and with the text before the NUL. The cut line is still parsed below.
            cortadas_.push_back({atual ? atual->Nome : std::string(), Trim(linha)});
        }
        const std::string aparada = Trim(linha);
        // A line whose first non-blank character is ";" or "#" is a comment,
        // whatever follows: the sample's comments quote "key=value" examples.
        if (aparada.empty() || aparada.front() == ';' || aparada.front() == '#') continue;
        if (aparada.front() == '[') {
            // A line that starts with '[' but has no ']' is not a header and falls through to the
            // key=value parsing. Text after the last ']' is ignored, and "[]" makes a section with
            // an empty name.
            const size_t fecha = aparada.rfind(']');
            if (fecha != std::string::npos) {
                secoes_.push_back({Trim(aparada.substr(1, fecha - 1)), {}});
                atual = &secoes_.back();
                continue;
            }
        }
        const size_t igual = aparada.find('=');
        if (atual == nullptr || igual == std::string::npos) continue;
        std::string chave = Trim(aparada.substr(0, igual));
        if (chave.empty()) continue;
        std::string valor = SemAspas(Trim(aparada.substr(igual + 1)));
        if (valor.size() > kMaxValor) valor.resize(kMaxValor);
        atual->Valores.emplace_back(std::move(chave), std::move(valor));
    }
}

std::vector<std::string> ArquivoIni::LeSecoes() const {
    std::vector<std::string> nomes;
    size_t usados = 1;  // the list's closing zero
    for (const Secao& s : secoes_) {
        if (s.Nome.empty()) continue;
        // The loop stops at the first name that does not fit and never skips ahead to a shorter
        // later one. Empty names are skipped and cost nothing.
        if (usados + s.Nome.size() + 1 > kMaxNomesSecoes) break;
        usados += s.Nome.size() + 1;
        nomes.push_back(s.Nome);
    }
    return nomes;
}

// Only the first section matching the name is searched, so a key that appears only in a repeated
// section is never found.
const std::string* ArquivoIni::Procura(std::string_view secao, std::string_view chave) const {
    const auto s = std::find_if(secoes_.begin(), secoes_.end(),
                                [&](const Secao& x) { return SameText(x.Nome, secao); });
    if (s == secoes_.end()) return nullptr;
    for (const auto& [nome, valor] : s->Valores)
        if (SameText(nome, chave)) return &valor;
    return nullptr;
}

std::string ArquivoIni::LeTexto(std::string_view secao, std::string_view chave,
                                std::string_view padrao) const {
    const std::string* valor = Procura(secao, chave);
    return valor ? *valor : std::string(padrao);
}

int32_t ArquivoIni::LeInteiro(std::string_view secao, std::string_view chave,
                              int32_t padrao) const {
    const std::string* valor = Procura(secao, chave);
    // An empty value counts as absent. Any value that TextoParaInteiro rejects also yields the
    // default, with no message.
    if (valor == nullptr || valor->empty()) return padrao;
    try {
        return TextoParaInteiro(*valor);
    } catch (const Error&) {
        return padrao;
    }
}

std::string PastaDoExecutavel(std::string_view executavel) {
    size_t n = executavel.size();
    while (n > 0 && !EhSeparadorPastas(executavel[n - 1])) --n;
    return std::string(executavel.substr(0, n));
}

std::string CaminhoConfiguracao(std::string_view executavel) {
    const std::string pasta = PastaDoExecutavel(executavel);
    // For example, /opt/t/tav.exe gives /opt/t/ + tav + .Cfg, and a.exe.exe loses both occurrences
    // and gives a.Cfg.
    const std::string nome = SubstituiTodas(executavel.substr(pasta.size()), ".exe", "");
    return pasta + nome + ".Cfg";
}

Configuracao CarregaConfiguracoes() {
    return CarregaConfiguracoes(CaminhoExecutavel());
}

Configuracao CarregaConfiguracoes(std::string_view executavel) {
    Configuracao c;
    c.PastaAplicacao = PastaDoExecutavel(executavel);
    c.ArquivoCfg = CaminhoConfiguracao(executavel);
    const ArquivoIni ini(c.ArquivoCfg);
    const auto s = kSecaoConfiguracoes;
    // Minutes to seconds; an interval beyond the 32-bit range stays the
    // longest one rather than wrapping into a short or negative one.
    const int64_t segundos = static_cast<int64_t>(ini.LeInteiro(s, "Intervalo", 0)) * 60;
    c.IntervaloSegundos = static_cast<int32_t>(std::clamp<int64_t>(
        segundos, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // Only an exact upper-case S turns a switch on; s, Sim or Y all leave it off.
    c.GravaLogTxt = ini.LeTexto(s, "GravaLogTxt", "N") == "S";
    c.GravaXml = ini.LeTexto(s, "GravaXml", "N") == "S";
    c.ServiceName = ini.LeTexto(s, "ServiceName", "");
    c.PausaEnvio = ini.LeInteiro(s, "PausaEnvio", kPausaEnvioPadrao);
    c.NamespaceWs = ini.LeTexto(s, "NamespaceWs", "");
    c.DiasRetencao = ini.LeInteiro(s, "DiasRetencao", 0);
    c.CertificadosCA = ini.LeTexto(s, "CertificadosCA", "");
    c.LimiteSemAtividade = ini.LeInteiro(s, "LimiteSemAtividade", 0);
    c.LimiteAtrasoEvento = ini.LeInteiro(s, "LimiteAtrasoEvento", 0);
    // A relative path is joined to PastaAplicacao, which already ends in the separator, so no
    // separator is added here.
    if (!c.CertificadosCA.empty() && !std::filesystem::path(c.CertificadosCA).is_absolute())
        c.CertificadosCA = c.PastaAplicacao + c.CertificadosCA;
    c.ArquivoMetricas = ini.LeTexto(s, "ArquivoMetricas", "");
    if (!c.ArquivoMetricas.empty() && !std::filesystem::path(c.ArquivoMetricas).is_absolute())
        c.ArquivoMetricas = c.PastaAplicacao + c.ArquivoMetricas;
    DefineFormatosProcesso();
    return c;
}

ConfiguracaoFilial CarregaFilial(const ArquivoIni& arquivo, std::string_view secao) {
    ConfiguracaoFilial f;
    f.Ativo = arquivo.LeTexto(secao, "Ativo", "N") == "S";
    f.Server = arquivo.LeTexto(secao, "Server", "");
    f.DatabaseName = arquivo.LeTexto(secao, "DatabaseName", "");
    f.User = arquivo.LeTexto(secao, "User", "");
    f.Password = arquivo.LeTexto(secao, "Password", "");
    f.Filial = arquivo.LeInteiro(secao, "Filial", 1);
    f.Driver = arquivo.LeTexto(secao, "Driver", "");
    f.OdbcExtra = arquivo.LeTexto(secao, "OdbcExtra", "");
    f.Criptografia = arquivo.LeTexto(secao, "Criptografia", "");
    f.CertificadoCA = arquivo.LeTexto(secao, "CertificadoCA", "");
    f.NomeCertificado = arquivo.LeTexto(secao, "NomeCertificado", "");
    return f;
}

namespace {

void CriaPasta(bool ligado, const Configuracao& c, std::string_view sufixo, std::string& pasta) {
    if (!ligado) return;
    // For example, PastaAplicacao /opt/t/ and ServiceName tav give /opt/t/tavLog/. The path is set
    // even when the folder cannot be made.
    pasta = c.PastaAplicacao + c.ServiceName + std::string(sufixo) + SeparadorPastas();
    std::error_code ignorado;
    // create_directory makes only the last level of the path, and it treats an existing folder as
    // no error. Any failure is dropped into ignorado.
    std::filesystem::create_directory(ToSystemPath(pasta), ignorado);
}

}  // namespace

void CriaPastaLog(Configuracao& c) {
    CriaPasta(c.GravaLogTxt, c, "Log", c.PastaLog);
}

void CriaPastaXml(Configuracao& c) {
    CriaPasta(c.GravaXml, c, "Xml", c.PastaXml);
}

}  // namespace tav
