/*
 * Builds SOAP request envelopes, posts them and turns the answers back into code-page text for
 * reading, logging and dumps. Each call converts the envelope to UTF-8 and goes through Posta,
 * which checks the scheme, classifies the outcome for LimitesHttp::AoConcluir and raises Error on
 * every failure except a 500, whose fault body is handed back. Decoding always replaces "&amp;" in
 * a pass of its own before the other entities, so "&amp;lt;" ends as "<". OcultaSegredos masks the
 * content of named elements in a copy.
 */
#include "gateway/soap.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "gateway/http_client.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

// The declaration says utf-8 although envelopes are built in the code page; the Chama functions
// convert them before posting.
constexpr std::string_view kCabecaEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";

bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() &&
           SameTextAscii(texto.substr(0, prefixo.size()), prefixo);
}

bool EspacoXml(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Entities of the accented letters the portal's texts use, in decoding order.
constexpr std::pair<std::string_view, std::string_view> kEntidadesAcentos[] = {
    {"&aacute;", U"á"_cp}, {"&Aacute;", U"Á"_cp}, {"&acirc;", U"â"_cp},  {"&Acirc;", U"Â"_cp},
    {"&atilde;", U"ã"_cp}, {"&Atilde;", U"Ã"_cp}, {"&agrave;", U"à"_cp}, {"&Agrave;", U"À"_cp},
    {"&eacute;", U"é"_cp}, {"&Eacute;", U"É"_cp}, {"&ecirc;", U"ê"_cp},  {"&Ecirc;", U"Ê"_cp},
    {"&iacute;", U"í"_cp}, {"&Iacute;", U"Í"_cp}, {"&oacute;", U"ó"_cp}, {"&Oacute;", U"Ó"_cp},
    {"&otilde;", U"õ"_cp}, {"&Otilde;", U"Õ"_cp}, {"&ocirc;", U"ô"_cp},  {"&Ocirc;", U"Ô"_cp},
    {"&uacute;", U"ú"_cp}, {"&Uacute;", U"Ú"_cp}, {"&uuml;", U"ü"_cp},   {"&Uuml;", U"Ü"_cp},
    {"&ccedil;", U"ç"_cp}, {"&Ccedil;", U"Ç"_cp},
};

// The entities after "&amp;", replaced in one pass. The system replaces them
// one after the other, each over the whole text; one pass gives the same text,
// for no two of them can overlap (each runs from '&' to its only ';') and
// none of their replacements holds '&', ';', a letter or a digit, so no
// replacement can make or unmake another.
constexpr std::pair<std::string_view, std::string_view> kEntidadesMarcacao[] = {
    {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};

// Unchanged stretches are copied only when an entity is found, from pos up to it; an '&' that
// starts no known entity stays in that stretch. Example: "a&lt;b&x" gives "a<b&x".
std::string SubstituiEntidades(std::string_view texto) {
    size_t achado = texto.find('&');
    // No '&': a plain copy, with nothing built.
    if (achado == std::string_view::npos) return std::string(texto);
    std::string saida;
    saida.reserve(texto.size());
    size_t pos = 0;
    for (; achado != std::string_view::npos; achado = texto.find('&', achado + 1)) {
        const std::string_view resto = texto.substr(achado);
        const auto substitui = [&](const auto& tabela) {
            for (const auto& [entidade, letra] : tabela) {
                if (resto.starts_with(entidade)) {
                    saida.append(texto, pos, achado - pos);
                    saida.append(letra);
                    pos = achado + entidade.size();
                    return true;
                }
            }
            return false;
        };
        // The markup table is tried first; the accents are tried only when no markup entity starts
        // at that '&'.
        if (!substitui(kEntidadesMarcacao)) substitui(kEntidadesAcentos);
    }
    saida.append(texto, pos, std::string_view::npos);
    return saida;
}

}  // namespace

// corpo is inserted unescaped, so it must already be markup whose texts are escaped.
std::string MontaEnvelope(std::string_view operacao, std::string_view corpo,
                          std::string_view namespaceWs) {
    std::string e;
    e.reserve(kCabecaEnvelope.size() + corpo.size() + 2 * operacao.size() + namespaceWs.size() +
              64);
    e += kCabecaEnvelope;
    e += "  <soap:Body>";
    e += "    <";
    e += operacao;
    e += " xmlns=\"";
    e += namespaceWs;
    e += "\">";
    e += corpo;
    e += "    </";
    e += operacao;
    e += ">";
    e += "  </soap:Body>";
    e += "</soap:Envelope>";
    return e;
}

namespace {

// Posts the envelope body as given and returns the answer body unchanged.
RetornoWebService Posta(const std::string& Url, const std::string& SoapAction,
                        const std::string& corpoEnviado, const LimitesHttp& limites) {
    if (!ComecaSemCaixa(Url, "http://") && !ComecaSemCaixa(Url, "https://"))
        throw Error("Invalid url '" + Url + "' - only supports 'http' and 'https' schemes");

    const CabecalhosHttp cabecalhos = {
        {"SOAPAction", "\"" + SoapAction + "\""},
        {"Content-Type", "text/xml; charset=\"utf-8\""},
    };
    const auto inicio = std::chrono::steady_clock::now();
    // Reports the seconds since just before the post; every path below calls it exactly once
    // before returning or raising.
    const auto conclui = [&](ResultadoChamada resultado) {
        if (!limites.AoConcluir) return;
        const std::chrono::duration<double> duracao = std::chrono::steady_clock::now() - inicio;
        limites.AoConcluir(SoapAction, resultado, duracao.count());
    };
    RespostaHttp resposta;
    try {
        resposta = PostHttp(Url, cabecalhos, corpoEnviado, limites);
    } catch (const ErroRede& e) {
        // ErroExcedente is told apart from the other ErroRede failures by its dynamic type.
        conclui(dynamic_cast<const ErroExcedente*>(&e) ? ResultadoChamada::Excedida
                                                       : ResultadoChamada::ErroTransporte);
        throw Error(std::string(e.what()) + " - URL:" + Url + " - SOAPAction:" + SoapAction);
    }
    // 500 carries a SOAP fault, which the callers read like any answer.
    if (resposta.Status >= 300 && resposta.Status != 500) {
        // 400-499 is a refusal; 300-399 and 501 or above are failures. Example: 404 gives
        // Recusada, 503 gives Falhou.
        conclui(resposta.Status >= 400 && resposta.Status < 500 ? ResultadoChamada::Recusada
                                                                : ResultadoChamada::Falhou);
        throw Error(resposta.StatusTexto + " (" + std::to_string(resposta.Status) + ") - '" + Url +
                    "'");
    }
    // The trimmed type must equal one of the two names, ignoring case; a type with parameters such
    // as "text/html; charset=utf-8" is not equal and passes.
    const std::string tipo = Trim(resposta.ContentType);
    if (SameTextAscii(tipo, "text/plain") || SameTextAscii(tipo, "text/html")) {
        conclui(ResultadoChamada::Falhou);
        throw Error("Received content of invalid Content-Type setting: " + tipo +
                    " - SOAP expects \"text/xml\"");
    }
    // A 500 is reported as a refusal yet still returned, so the caller can read its fault.
    conclui(resposta.Status == 500 ? ResultadoChamada::Recusada : ResultadoChamada::Ok);
    return {std::move(resposta.Corpo), std::move(resposta.Excedente)};
}

// One in-place pass over texto: every entity of the tables (tried in order)
// that starts at a '&' becomes its text. Each text is shorter than its
// entity, so what is written never overtakes what is still to be read.
template <typename... Tabelas>
void SubstituiNoLugar(std::string& texto, const Tabelas&... tabelas) {
    // escrito never passes lido, because each replacement is shorter than its entity.
    size_t escrito = 0;
    for (size_t lido = 0; lido < texto.size();) {
        if (texto[lido] == '&') {
            const std::string_view resto = std::string_view(texto).substr(lido);
            bool trocou = false;
            // Once trocou is set, the remaining entries and tables are skipped; the fold tries the
            // tables in the order given.
            const auto tenta = [&](const auto& tabela) {
                for (const auto& [entidade, letra] : tabela) {
                    if (!trocou && resto.starts_with(entidade)) {
                        texto.replace(escrito, letra.size(), letra);
                        escrito += letra.size();
                        lido += entidade.size();
                        trocou = true;
                    }
                }
            };
            (tenta(tabelas), ...);
            if (trocou) continue;
        }
        texto[escrito++] = texto[lido++];
    }
    // Drops the tail left over from the bytes the shorter replacements saved.
    texto.resize(escrito);
}

// Applied alone, before the other tables: "&amp;lt;" becomes "&lt;" here, then "<" in the next
// pass.
constexpr std::pair<std::string_view, std::string_view> kEntidadeAmp[] = {{"&amp;", "&"}};

}  // namespace

std::string ChamaWebServiceCorpo(const std::string& Url, const std::string& SoapAction,
                                 const std::string& Envelope, const LimitesHttp& limites) {
    RetornoWebService retorno = Posta(Url, SoapAction, Cp1252ToUtf8(Envelope), limites);
    // An answer past the limit is an error here; its out-of-memory copy is released with retorno
    // as the exception leaves.
    if (retorno.Excedente)
        throw Error("Answer larger than " + std::to_string(limites.MaxResposta) +
                    " bytes - URL:" + Url + " - SOAPAction:" + SoapAction);
    return std::move(retorno.Corpo);
}

RetornoWebService ChamaWebServiceRetorno(const std::string& Url, const std::string& SoapAction,
                                         const std::string& Envelope, const LimitesHttp& limites) {
    return Posta(Url, SoapAction, Cp1252ToUtf8(Envelope), limites);
}

std::string DecodificaRetorno(std::string_view corpo) {
    // A body that is not valid UTF-8 decodes to an empty text.
    std::optional<std::string> decodificado = Utf8ToCp1252(corpo);
    if (!decodificado) return {};
    std::string s = std::move(*decodificado);
    if (s.find('&') == std::string::npos) return s;
    SubstituiNoLugar(s, kEntidadeAmp);
    SubstituiNoLugar(s, kEntidadesMarcacao, kEntidadesAcentos);
    return s;
}

std::string DecodificaInicio(std::string inicio, uint64_t total, const Segredos* segredos) {
    // Cutting at the last '<' or '&' drops the tag or reference that may be cut off, along with
    // any partial value after it. Example: "<a>x</a><t>ABC" becomes "<a>x</a>".
    const size_t marca = inicio.find_last_of("<&");
    if (marca != std::string::npos) {
        inicio.resize(marca);
    } else {
        // No markup to cut at: back to a character's start, since a UTF-8
        // sequence cut in two would make the whole copy unreadable.
        size_t fim = inicio.size();
        // Steps back over at most three continuation bytes to the lead byte of the last character.
        while (fim > 0 && inicio.size() - fim < 4 &&
               (static_cast<unsigned char>(inicio[fim - 1]) & 0xC0) == 0x80)
            --fim;
        if (fim > 0) {
            const auto primeiro = static_cast<unsigned char>(inicio[fim - 1]);
            const size_t comprimento = primeiro >= 0xF0   ? 4
                                       : primeiro >= 0xE0 ? 3
                                       : primeiro >= 0xC0 ? 2
                                                          : 1;
            // A sequence that runs past the end is dropped whole. Example: a text ending in 0xE2
            // 0x82 steps back to 0xE2, whose length is 3, one more than is left, so both bytes go.
            if (fim - 1 + comprimento > inicio.size()) inicio.resize(fim - 1);
        }
    }
    std::string texto = DecodificaRetorno(inicio);
    if (segredos) segredos->OcultaNoLugar(texto);
    // The count is of the bytes kept after the cut, not of the memory limit.
    texto += "\r\n[Retorno cortado: primeiros " + std::to_string(inicio.size()) + " de " +
             std::to_string(total) + " bytes]";
    return texto;
}

// The name is compared, case and all, with the text between '&' and ';': "atilde" matches,
// "ATILDE" does not.
bool EntidadeDeAcento(std::string_view nome) {
    for (const auto& [entidade, letra] : kEntidadesAcentos)
        if (entidade.size() == nome.size() + 2 && entidade.substr(1, nome.size()) == nome)
            return true;
    return false;
}

void DecodificaAcentos(std::string& texto) {
    if (texto.find('&') != std::string::npos) SubstituiNoLugar(texto, kEntidadesAcentos);
}

std::string ConverteEntidadesXml(std::string_view texto, DirecaoEntidades direcao) {
    if (direcao == DirecaoEntidades::Codifica) {
        // '&' is escaped first, so the '&' of "&lt;" and the others written afterwards is not
        // escaped again.
        std::string s = SubstituiTodas(texto, "&", "&amp;");
        s = SubstituiTodas(s, "<", "&lt;");
        s = SubstituiTodas(s, ">", "&gt;");
        s = SubstituiTodas(s, "\"", "&quot;");
        s = SubstituiTodas(s, "'", "&#39;");
        // The non-breaking space is a single code-page byte here and is removed before the text is
        // converted to UTF-8.
        std::erase(s, '\xA0');
        return Cp1252ToUtf8(s);
    }
    std::optional<std::string> decodificado = Utf8ToCp1252(texto);
    if (!decodificado) return {};
    std::string s = std::move(*decodificado);
    if (s.find('&') == std::string::npos) return s;
    // As in DecodificaRetorno, "&amp;" is replaced over the whole text before the other entities.
    s = SubstituiTodas(s, "&amp;", "&");
    return SubstituiEntidades(s);
}

namespace {

// The content of every element named nome in s masked.
void OcultaElemento(std::string& s, std::string_view nome) {
    // An empty name would make every '<' start a match.
    if (nome.empty()) return;
    const std::string abre = "<" + std::string(nome);
    const std::string fecha = "</" + std::string(nome);
    constexpr std::string_view kMascara = Segredos::kMascara;
    size_t pos = 0;
    while ((pos = s.find(abre, pos)) != std::string::npos) {
        size_t depois = pos + abre.size();
        // The name must be followed by '>' or whitespace; "<TokenId>" does not match the name
        // Token.
        if (depois >= s.size() || (s[depois] != '>' && !EspacoXml(s[depois]))) {
            pos = depois;  // a longer name that begins with this one
            continue;
        }
        // The tag ends at the first '>' outside quotes: an attribute
        // value may hold "/>" or ">" without ending anything.
        size_t fimTag = depois;
        for (char aspas = 0; fimTag < s.size(); ++fimTag) {
            if (aspas) {
                if (s[fimTag] == aspas) aspas = 0;
            } else if (s[fimTag] == '"' || s[fimTag] == '\'') {
                aspas = s[fimTag];
            } else if (s[fimTag] == '>') {
                break;
            }
        }
        // A tag with no closing '>' ends the search, leaving the rest as it is.
        if (fimTag >= s.size()) break;
        if (s[fimTag - 1] == '/') {  // empty element: nothing to hide
            pos = fimTag + 1;
            continue;
        }
        const size_t inicio = fimTag + 1;
        size_t fim = inicio;
        // Looks for a closing tag whose name is followed only by whitespace and then '>', skipping
        // "</TokenId>" when masking Token.
        for (;; fim += fecha.size()) {
            fim = s.find(fecha, fim);
            if (fim == std::string::npos) break;
            size_t k = fim + fecha.size();
            while (k < s.size() && EspacoXml(s[k])) ++k;
            if (k < s.size() && s[k] == '>') break;
        }
        // With no closing tag the search stops, leaving that content unmasked.
        if (fim == std::string::npos) break;
        // Everything between the tags, nested markup included, becomes the mask; the search
        // resumes after it.
        s.replace(inicio, fim - inicio, kMascara);
        pos = inicio + kMascara.size();
    }
}

}  // namespace

std::string OcultaSegredos(std::string_view texto, const std::vector<std::string>& nomes) {
    std::string s(texto);
    // Each name masks the copy already masked by the names before it.
    for (const std::string& nome : nomes) OcultaElemento(s, nome);
    return s;
}

std::string OcultaSegredos(std::string_view texto) {
    std::string s(texto);
    for (const std::string_view nome : kElementosSegredo) OcultaElemento(s, nome);
    return s;
}

}  // namespace tav
