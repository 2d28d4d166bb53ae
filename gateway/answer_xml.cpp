/*
 * Parses the portal's SOAP answers into pugixml trees and reads status fields out of them.
 * RespostaXml keeps the answer's UTF-8 bytes in a heap string and parses them in place. It records
 * any Fault element and locates the operation's result; when that result's only content is escaped
 * markup, the unescaped text is checked and parsed again as a fragment inside the same bytes.
 * Conferidor is a single-pass well-formedness check, run before the tree parser on bodies read
 * with DoCorpo and on carried documents, since the tree parser accepts more. LeStatusEnvio and
 * LeAutenticar then read named children through TextoLido, which converts text back to CP1252 and
 * holds any error until the text is asked for.
 */
#include "gateway/answer_xml.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// Yields an empty string when Utf8ToCp1252 gives no value, so a failed conversion never surfaces
// as an exception here.
std::string ParaCodePage(const char* utf8) {
    return Utf8ToCp1252(utf8).value_or(std::string());
}

void Carrega(pugi::xml_document& doc, char* dados, size_t tamanho, unsigned opcoes) {
    // load_buffer_inplace makes the nodes point into `dados` and writes into it while unescaping,
    // so the buffer must stay alive and unmoved as long as `doc`. A parse error becomes an Error
    // naming the parser's reason and byte offset.
    const pugi::xml_parse_result r =
        doc.load_buffer_inplace(dados, tamanho, opcoes, pugi::encoding_utf8);
    if (!r)
        throw Error(std::string(r.description()) + " (offset " + std::to_string(r.offset) + ")");
}

bool EFalha(pugi::xml_node no) {
    if (no.type() != pugi::node_element) return false;
    const std::string_view nome = no.name();
    const size_t dp = nome.find(':');
    // Compares only the part after the first colon, case-sensitively: "soap:Fault" and "Fault"
    // match, "env:fault" does not.
    return (dp == std::string_view::npos ? nome : nome.substr(dp + 1)) == "Fault";
}

// The first element named "Fault" in any namespace, the start included.
// find_node walks through links, bounded in stack whatever the depth.
pugi::xml_node ProcuraFalha(pugi::xml_node raiz) {
    return EFalha(raiz) ? raiz : raiz.find_node(EFalha);
}

// The text of an element when it is all the element holds and reads as
// markup: a document carried as escaped text. (CDATA stays text, as it
// always has.)
char* DocumentoCarregado(pugi::xml_node elemento) {
    const pugi::xml_node filho = elemento.first_child();
    // Exactly one child, and it must be plain text: child elements, several nodes or a CDATA
    // section (node_cdata) all yield null.
    if (!filho || filho.next_sibling() || filho.type() != pugi::node_pcdata) return nullptr;
    // The value lies inside the answer's own in-place buffer, which the caller owns and may write,
    // so the const is dropped to parse it again where it lies.
    char* texto = const_cast<char*>(filho.value());
    const char* p = texto;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // Leading white space is skipped only to decide. The pointer returned still starts at it: a
    // newline and two spaces before <Retorno> are returned with it.
    return *p == '<' ? texto : nullptr;
}

// Reads the direct children of `no` named in `campos` into their fields.
template <class Lido, size_t N>
void LeFilhos(pugi::xml_node no, Lido& lido, const CampoLido<Lido> (&campos)[N]) {
    // Each field gets a TextoLido even when the child is missing (a null node), so presence and
    // errors are kept per field; FilhoDireto matches the full name exactly.
    for (const CampoLido<Lido>& c : campos) lido.*c.campo = TextoLido(FilhoDireto(no, c.nome));
}

// The StatusResult that speaks for the portal: a direct child of the
// operation's result element or, when the result carries a document, one of
// that document's top-level elements or, without one there, a direct child
// of its only top-level element (the portal's "Retorno").
pugi::xml_node StatusDoResultado(pugi::xml_node resultado) {
    const auto casa = [](pugi::xml_node no) {
        return no.type() == pugi::node_element && SameTextAscii(no.name(), "StatusResult");
    };
    int elementos = 0;
    pugi::xml_node unico;
    for (pugi::xml_node f = resultado.first_child(); f; f = f.next_sibling()) {
        // A StatusResult among the direct children wins at once, compared case-insensitively in
        // ASCII.
        if (casa(f)) return f;
        // Counts the element children and remembers the first one, for the second stage.
        if (f.type() == pugi::node_element && ++elementos == 1) unico = f;
    }
    // The second level is searched only when the result is a parsed carried document (a document
    // node) with exactly one top-level element. A document holding
    // <Retorno><StatusResult/></Retorno> gives Retorno's child, while an outer-tree result element
    // or two top-level elements yield null.
    if (resultado.type() != pugi::node_document || elementos != 1) return {};
    for (pugi::xml_node g = unico.first_child(); g; g = g.next_sibling())
        if (casa(g)) return g;
    return {};
}

}  // namespace

// ---- Well-formedness ----------------------------------------------------

namespace {

// XML 1.0's characters, name start characters and name characters.
bool CaractereXml(char32_t c) {
    // The XML 1.0 Char production: tab, LF and CR are the only controls below 0x20, and surrogates
    // and U+FFFE/U+FFFF are left out.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}
bool InicioNomeXml(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}
bool NomeXml(char32_t c) {
    return InicioNomeXml(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}
// The four characters of XML's S production.
bool EspacoBranco(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One pass over the bytes, keeping only where each open element's name
// starts: the memory a check costs does not grow with the answer.
class Conferidor {
  public:
    Conferidor(std::string_view texto, bool fragmento) : t_(texto), fragmento_(fragmento) {}

    void Confere() {
        // A UTF-8 byte order mark is skipped before anything else.
        if (t_.starts_with("\xEF\xBB\xBF")) p_ = 3;
        // The declaration is recognised only here, and only when "<?xml" is followed by white
        // space. "<?xml-stylesheet ...?>" is read as a processing instruction, while "<?xml?>"
        // reaches Instrucao and fails there.
        if (t_.substr(p_).starts_with("<?xml") && p_ + 5 < t_.size() && EspacoBranco(t_[p_ + 5]))
            Declaracao();
        // Whether a top-level element has been seen, for the second-root and no-root checks.
        bool raiz = false;
        while (p_ < t_.size()) {
            if (t_[p_] != '<') {
                // Between and around the top-level element of a document only white space may
                // stand; everywhere else, text is checked for references and characters.
                if (abertos_.empty() && !fragmento_) {
                    if (!EspacoBranco(t_[p_])) Falha("text outside the document element");
                    ++p_;
                } else {
                    Texto();
                }
                continue;
            }
            const std::string_view resto = t_.substr(p_);
            if (resto.starts_with("<?")) {
                Instrucao();
            } else if (resto.starts_with("<!--")) {
                Comentario();
            } else if (resto.starts_with("<![CDATA[")) {
                if (abertos_.empty() && !fragmento_) Falha("CDATA outside the document element");
                // 9 is the length of "<![CDATA["; the section's characters are checked, then p_
                // moves past "]]>".
                const size_t fim = t_.find("]]>", p_ + 9);
                if (fim == std::string_view::npos) Falha("unterminated CDATA section");
                Caracteres(p_ + 9, fim);
                p_ = fim + 3;
            } else if (resto.starts_with("<!")) {
                // Any other "<!", DOCTYPE included, is refused, so no DTD can declare entities or
                // defaults.
                Falha("a document type declaration or an unknown markup declaration");
            } else if (resto.starts_with("</")) {
                FimElemento();
            } else {
                if (abertos_.empty() && !fragmento_ && raiz) Falha("a second document element");
                raiz = true;
                InicioElemento();
            }
        }
        // Reached when the text ends: elements left on the stack, or a document without an
        // element, fail.
        if (!abertos_.empty()) Falha("an element is not closed");
        if (!fragmento_ && !raiz) Falha("no document element");
    }

  private:
    // Never returns: every caller relies on the throw to stop reading.
    [[noreturn]] void Falha(const char* motivo) const {
        throw Error(std::string("Not a well-formed XML document: ") + motivo + " (offset " +
                    std::to_string(p_) + ")");
    }

    // The character at p_, advanced past; fails on a character XML does not
    // allow (the bytes are known to be UTF-8 before).
    char32_t Proximo() {
        // An ASCII byte is one character; anything from 0x80 is decoded as a UTF-8 sequence
        // starting at p_, and the result must be an XML Char.
        const auto b = static_cast<unsigned char>(t_[p_]);
        char32_t c = b;
        if (b < 0x80) {
            ++p_;
        } else if (!DecodeUtf8(t_, p_, c)) {
            Falha("bytes that are not UTF-8");
        }
        if (!CaractereXml(c)) Falha("a character XML does not allow");
        return c;
    }
    // Checks the characters of [b, e) and moves past them.
    void Caracteres(size_t b, size_t e) {
        p_ = b;
        while (p_ < e) {
            // Printable ASCII (0x20 to 0x7F) is always a legal Char and skips decoding. Control
            // bytes and multi-byte sequences go through Proximo, which rejects 0x01 and accepts a
            // tab.
            if (static_cast<unsigned char>(t_[p_]) >= 0x20) {
                if (static_cast<unsigned char>(t_[p_]) < 0x80) {
                    ++p_;
                    continue;
                }
            }
            Proximo();
        }
    }
    void PulaEspaco() {
        while (p_ < t_.size() && EspacoBranco(t_[p_])) ++p_;
    }
    // Reports whether any white space was skipped, since attributes must be separated by it.
    bool Espaco() {
        const size_t antes = p_;
        PulaEspaco();
        return p_ > antes;
    }
    void Exige(char c, const char* motivo) {
        if (p_ >= t_.size() || t_[p_] != c) Falha(motivo);
        ++p_;
    }
    std::string_view Nome() {
        const size_t inicio = p_;
        if (p_ >= t_.size()) Falha("a name is missing");
        // The first character is decoded at q, leaving p_ at the name's start so that a failure
        // reports that offset.
        size_t q = p_;
        char32_t c = 0;
        if (static_cast<unsigned char>(t_[q]) < 0x80) {
            c = static_cast<unsigned char>(t_[q++]);
        } else if (!DecodeUtf8(t_, q, c)) {
            Falha("bytes that are not UTF-8");
        }
        if (!InicioNomeXml(c)) Falha("a name is missing or starts with a character names cannot");
        p_ = q;
        // Each further character is decoded at q and committed to p_ only when it is a name
        // character, so the delimiter after the name stays unread.
        while (p_ < t_.size()) {
            q = p_;
            if (static_cast<unsigned char>(t_[q]) < 0x80) {
                c = static_cast<unsigned char>(t_[q++]);
            } else if (!DecodeUtf8(t_, q, c)) {
                Falha("bytes that are not UTF-8");
            }
            if (!NomeXml(c)) break;
            p_ = q;
        }
        // The view points into t_ and is valid only as long as t_ is.
        return t_.substr(inicio, p_ - inicio);
    }

    // "&...;" at p_: the five named ones, the entities of the accented
    // letters the portal's texts use, or a character reference to a
    // character XML allows.
    void Referencia() {
        ++p_;
        if (p_ < t_.size() && t_[p_] == '#') {
            ++p_;
            // Only a lowercase x marks hex: "&#X41;" reads no digits and fails as malformed.
            const bool hexa = p_ < t_.size() && t_[p_] == 'x';
            if (hexa) ++p_;
            uint32_t valor = 0;
            const size_t inicio = p_;
            for (; p_ < t_.size(); ++p_) {
                const auto c = static_cast<unsigned char>(t_[p_]);
                uint32_t digito;
                if (c >= '0' && c <= '9')
                    digito = c - '0';
                else if (hexa && (c | ' ') >= 'a' && (c | ' ') <= 'f')
                    digito = (c | ' ') - 'a' + 10;
                else
                    break;
                valor = valor * (hexa ? 16 : 10) + digito;
                // Checked after every digit, so the value stays far below uint32_t's range;
                // "&#x110000;" fails on its sixth digit.
                if (valor > 0x10FFFF) Falha("a character reference beyond Unicode");
            }
            if (p_ == inicio || p_ >= t_.size() || t_[p_] != ';')
                Falha("a malformed character reference");
            // Rejects references such as "&#0;" or "&#xD800;".
            if (!CaractereXml(valor)) Falha("a reference to a character XML does not allow");
            ++p_;
            return;
        }
        const std::string_view nome = Nome();
        Exige(';', "an entity reference without its ';'");
        // Named references are limited to the five predefined ones and those EntidadeDeAcento
        // accepts; any other name fails.
        if (nome == "lt" || nome == "gt" || nome == "amp" || nome == "quot" || nome == "apos" ||
            EntidadeDeAcento(nome))
            return;
        Falha("a reference to an undeclared entity");
    }

    void Texto() {
        while (p_ < t_.size() && t_[p_] != '<') {
            const char c = t_[p_];
            if (c == '&') {
                Referencia();
            } else if (c == ']' && t_.substr(p_).starts_with("]]>")) {
                Falha("\"]]>\" in text");
            } else if (static_cast<unsigned char>(c) >= 0x20 &&
                       static_cast<unsigned char>(c) < 0x80) {
                ++p_;
            } else {
                Proximo();
            }
        }
    }

    void Declaracao() {
        p_ += 5;
        // Reads one pseudo-attribute, which needs white space before its name. When it is absent
        // and optional, p_ is put back so the white space is read again by the next step.
        const auto atributo = [&](std::string_view nome, bool exigido) {
            const size_t antes = p_;
            if (!Espaco() || !t_.substr(p_).starts_with(nome)) {
                if (exigido) Falha("an XML declaration without its version");
                p_ = antes;
                return false;
            }
            p_ += nome.size();
            PulaEspaco();
            Exige('=', "a malformed XML declaration");
            PulaEspaco();
            if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\''))
                Falha("a malformed XML declaration");
            const char aspas = t_[p_++];
            const size_t fim = t_.find(aspas, p_);
            if (fim == std::string_view::npos) Falha("a malformed XML declaration");
            const std::string_view valor = t_.substr(p_, fim - p_);
            bool bom = !valor.empty();
            if (nome == "version") {
                // version must be "1." and one or more digits: "1.0" and "1.1" pass, "1." and
                // "2.0" fail.
                bom = valor.size() > 2 && valor.starts_with("1.") &&
                      valor.find_first_not_of("0123456789", 2) == std::string_view::npos;
            } else if (nome == "encoding") {
                // The encoding name is checked only for its shape (a letter, then letters, digits,
                // '.', '_' or '-'); its value is not used.
                bom = bom && std::isalpha(static_cast<unsigned char>(valor[0])) &&
                      valor.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                          "0123456789._-") == std::string_view::npos;
            } else {
                bom = valor == "yes" || valor == "no";
            }
            if (!bom) Falha("a malformed XML declaration");
            p_ = fim + 1;
            return true;
        };
        // The order is fixed: standalone written before encoding leaves "encoding" unread, and the
        // "?>" check fails.
        atributo("version", true);
        atributo("encoding", false);
        atributo("standalone", false);
        PulaEspaco();
        if (!t_.substr(p_).starts_with("?>")) Falha("a malformed XML declaration");
        p_ += 2;
    }

    void Instrucao() {
        p_ += 2;
        const std::string_view alvo = Nome();
        // A target of "xml" in any case is kept for the declaration, which may only open the text.
        if (alvo.size() == 3 && (alvo[0] | ' ') == 'x' && (alvo[1] | ' ') == 'm' &&
            (alvo[2] | ' ') == 'l')
            Falha("an XML declaration that is not at the start");
        const size_t fim = t_.find("?>", p_);
        if (fim == std::string_view::npos) Falha("an unterminated processing instruction");
        // Content after the target must begin with white space; empty content, as in "<?pi?>", is
        // allowed.
        if (fim > p_ && !EspacoBranco(t_[p_])) Falha("a malformed processing instruction");
        Caracteres(p_, fim);
        p_ = fim + 2;
    }

    void Comentario() {
        p_ += 4;
        const size_t fim = t_.find("--", p_);
        if (fim == std::string_view::npos) Falha("an unterminated comment");
        // The first "--" must close the comment: "<!-- a -- b -->" fails, and so does a comment
        // ending in "--->".
        if (fim + 2 >= t_.size() || t_[fim + 2] != '>') Falha("\"--\" inside a comment");
        Caracteres(p_, fim);
        p_ = fim + 3;
    }

    void InicioElemento() {
        ++p_;
        const size_t inicioNome = p_;
        Nome();
        atributos_.clear();
        for (;;) {
            const bool espaco = Espaco();
            if (p_ >= t_.size()) Falha("an unterminated start tag");
            if (t_[p_] == '>') {
                ++p_;
                // Only a tag that stays open is pushed; an empty-element tag closes at once and
                // pushes nothing.
                abertos_.push_back(inicioNome);
                return;
            }
            if (t_[p_] == '/') {
                ++p_;
                Exige('>', "a malformed empty-element tag");
                if (abertos_.empty() && fragmento_) return;
                return;
            }
            // <a x="1"y="2"> fails here, since each attribute needs white space before it.
            if (!espaco) Falha("attributes not separated by white space");
            const std::string_view nome = Nome();
            // A linear scan per attribute. Names are compared byte for byte, so two different
            // prefixes on one local name both pass.
            for (const std::string_view visto : atributos_)
                if (visto == nome) Falha("an attribute given twice");
            atributos_.push_back(nome);
            PulaEspaco();
            Exige('=', "an attribute without its value");
            PulaEspaco();
            if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\''))
                Falha("an attribute value not in quotes");
            const char aspas = t_[p_++];
            while (p_ < t_.size() && t_[p_] != aspas) {
                const char c = t_[p_];
                if (c == '<') Falha("'<' in an attribute value");
                if (c == '&')
                    Referencia();
                else if (static_cast<unsigned char>(c) >= 0x20 &&
                         static_cast<unsigned char>(c) < 0x80)
                    ++p_;
                else
                    Proximo();
            }
            Exige(aspas, "an unterminated attribute value");
        }
    }

    void FimElemento() {
        p_ += 2;
        if (abertos_.empty()) Falha("an end tag without its start");
        size_t q = abertos_.back();
        const std::string_view nome = Nome();
        // Compares the end name with the same number of bytes at the open name's start, then
        // requires that the start name ends there. For <ab> closed by </a>, the prefix "a" matches
        // but 'b' is a name character, so the check fails.
        const std::string_view aberto = t_.substr(q, nome.size());
        if (nome != aberto || (q + nome.size() < t_.size() && [&] {
                size_t r = q + nome.size();
                char32_t c = 0;
                if (static_cast<unsigned char>(t_[r]) < 0x80) return NomeXml(t_[r]);
                return DecodeUtf8(t_, r, c) && NomeXml(c);
            }()))
            Falha("an end tag that does not match its start");
        PulaEspaco();
        Exige('>', "a malformed end tag");
        // Popped only after the whole end tag has been checked.
        abertos_.pop_back();
    }

    std::string_view t_;
    const bool fragmento_;
    size_t p_ = 0;
    std::vector<size_t> abertos_;
    std::vector<std::string_view> atributos_;
};

}  // namespace

// Throws Error at the first fault and returns normally when the text is well formed.
void ConfereXml(std::string_view utf8, bool fragmento) {
    Conferidor(utf8, fragmento).Confere();
}

// A defaulted move carries the unique_ptrs, so the string's buffer, and the trees that point into
// it, stay where they are.
RespostaXml::RespostaXml(RespostaXml&&) noexcept = default;
RespostaXml& RespostaXml::operator=(RespostaXml&&) noexcept = default;
RespostaXml::~RespostaXml() = default;

// CP1252 text is turned into UTF-8 and parsed without the well-formedness check and without
// looking for a result element.
RespostaXml::RespostaXml(std::string_view texto)
    : texto_(std::make_unique<std::string>(Cp1252ToUtf8(texto))),
      doc_(std::make_unique<pugi::xml_document>()) {
    Le("", false);
}

RespostaXml RespostaXml::DoCorpo(std::string corpo, std::string_view resultado) {
    RespostaXml r;
    r.doc_ = std::make_unique<pugi::xml_document>();
    // A body that is not valid UTF-8 is replaced by an empty string, which Le leaves unread: no
    // Fault, content or result node is set.
    r.texto_ = std::make_unique<std::string>(IsValidUtf8(corpo) ? std::move(corpo) : std::string());
    r.Le(resultado, true);
    return r;
}

RespostaXml RespostaXml::DoDocumentoCarregado(std::string texto) {
    RespostaXml r;
    r.texto_ = std::make_unique<std::string>(std::move(texto));
    r.doc_ = std::make_unique<pugi::xml_document>();
    r.interno_ = std::make_unique<pugi::xml_document>();
    // Checked and parsed as a fragment. Both conteudo_ and resultado_ become interno_'s document
    // node, and no Fault is looked for.
    ConfereXml(*r.texto_, true);
    Carrega(*r.interno_, r.texto_->data(), r.texto_->size(),
            pugi::parse_default | pugi::parse_fragment);
    r.conteudo_ = r.resultado_ = *r.interno_;
    return r;
}

void RespostaXml::Le(std::string_view resultado, bool confere) {
    // An empty text leaves every node null.
    if (texto_->empty()) return;
    // Only a well-formed document is read: the tree parser alone would read
    // text after the document element, a repeated attribute or a reference
    // beyond Unicode (which it wraps) to a status.
    if (confere) ConfereXml(*texto_, false);
    // The text is characters already: its own encoding declaration plays no
    // part. Parsed in place, so that the answer is not copied again.
    Carrega(*doc_, texto_->data(), texto_->size(), pugi::parse_default);
    // The parser is lenient here; a document has one document element.
    int elementos = 0;
    // When confere is false, this is the only check against several top-level elements.
    for (pugi::xml_node no = doc_->first_child(); no; no = no.next_sibling())
        if (no.type() == pugi::node_element && ++elementos > 1)
            throw Error("Only one top level element is allowed in an XML document");

    const pugi::xml_node raiz = doc_->document_element();
    // When a Fault element is found, conteudo_ and resultado_ stay null.
    if ((falha_ = ProcuraFalha(raiz))) return;
    conteudo_ = raiz;
    if (resultado.empty()) return;
    // The first element below the root with that name, in document order and in any ASCII case.
    // When none is found, resultado_ stays null and conteudo_ stays the root.
    resultado_ = LocalizaNo(resultado, raiz);
    if (!resultado_) return;
    if (char* carregado = DocumentoCarregado(resultado_)) {
        // The text is parsed where it lies, inside the answer's own bytes.
        if (confere) ConfereXml(carregado, true);
        // interno_ keeps the inner tree, and both conteudo_ and resultado_ become its document
        // node, so readers see the carried document rather than the wrapper element.
        interno_ = std::make_unique<pugi::xml_document>();
        // The parser has unescaped and zero-terminated the text in place, so strlen gives its
        // length and the second parse writes into the same bytes.
        Carrega(*interno_, carregado, std::strlen(carregado),
                pugi::parse_default | pugi::parse_fragment);
        conteudo_ = resultado_ = *interno_;
    }
}

// find_node walks the tree in pre-order through parent and sibling links,
// leaving out the start, so that no depth of nesting can exhaust the stack.
pugi::xml_node LocalizaNo(std::string_view nome, pugi::xml_node inicio) {
    // The CP1252 name is turned into UTF-8 to compare with the tree's names, ASCII letters in any
    // case; the first match in document order wins.
    const std::string alvo = Cp1252ToUtf8(nome);
    return inicio.find_node([&alvo](pugi::xml_node no) {
        return no.type() == pugi::node_element && SameTextAscii(no.name(), alvo);
    });
}

pugi::xml_node FilhoDireto(pugi::xml_node no, std::string_view nome) {
    // Unlike LocalizaNo, this looks only at direct children and needs an exact, case-sensitive
    // name, prefix included. The first match wins, and a null node is returned when there is none.
    const std::string alvo = Cp1252ToUtf8(nome);
    for (pugi::xml_node filho = no.first_child(); filho; filho = filho.next_sibling())
        if (filho.type() == pugi::node_element && alvo == filho.name()) return filho;
    return {};
}

std::string TextoElemento(pugi::xml_node no) {
    const pugi::xml_node filho = no.first_child();
    // A null node, or an element with no children, reads as an empty string.
    if (!filho) return {};
    // A single text or CDATA node is converted to CP1252 and passed through DecodificaAcentos; any
    // other content, such as a child element, throws with the element's name.
    if (!filho.next_sibling() &&
        (filho.type() == pugi::node_pcdata || filho.type() == pugi::node_cdata)) {
        std::string texto = ParaCodePage(filho.value());
        DecodificaAcentos(texto);
        return texto;
    }
    throw Error("Element \"" + ParaCodePage(no.name()) + "\" does not hold a single text node");
}

std::string MarcacaoElemento(pugi::xml_node no) {
    // Straight into one string: an element may be most of a large answer.
    struct Escritor : pugi::xml_writer {
        std::string texto;
        void write(const void* dados, size_t tamanho) override {
            texto.append(static_cast<const char*>(dados), tamanho);
        }
    } saida;
    // format_raw adds no indentation or newlines; the UTF-8 markup is then converted to CP1252,
    // empty if that conversion fails.
    no.print(saida, "", pugi::format_raw, pugi::encoding_utf8);
    return Utf8ToCp1252(saida.texto).value_or(std::string());
}

// presente_ records whether the element exists. A TextoElemento error is stored rather than
// thrown, so a field that is never read cannot fail the reading of the others.
TextoLido::TextoLido(pugi::xml_node no) : presente_(static_cast<bool>(no)) {
    if (!no) return;
    try {
        texto_ = TextoElemento(no);
    } catch (const Error& e) {
        erro_ = e.what();
    }
}

// The stored error is rethrown on every call, and a missing element reads as an empty string.
const std::string& TextoLido::Texto() const {
    if (!erro_.empty()) throw Error(erro_);
    return texto_;
}

StatusEnvio LeStatusEnvio(const RespostaXml& resposta) {
    StatusEnvio lido;
    if (const pugi::xml_node falha = resposta.Falha()) {
        lido.Falha = true;
        // faultstring is looked for as an exact, unprefixed direct child of the Fault.
        lido.TextoFalha = TextoLido(FilhoDireto(falha, "faultstring"));
    }
    // Only the operation's result speaks for the portal: an element of the
    // same name in a header or beside the result is not its answer.
    const pugi::xml_node conteudo = resposta.Resultado();
    // With a Fault, Resultado() is null, and so are the status and the searches below.
    const pugi::xml_node status = StatusDoResultado(conteudo);
    // A StatusResult found deeper than the allowed places throws rather than being ignored.
    if (!status && LocalizaNo("StatusResult", conteudo))
        throw Error(std::string(kStatusResultForaDoLugar));
    if (status) {
        // Counted by exact name among the direct children; two or more StatusCode elements throw
        // before any field is read.
        int codigos = 0;
        for (pugi::xml_node f = status.first_child(); f; f = f.next_sibling())
            if (f.type() == pugi::node_element && std::string_view(f.name()) == "StatusCode")
                ++codigos;
        if (codigos > 1) throw Error(std::string(kStatusCodeRepetido));
        lido.TemStatusResult = true;
        LeFilhos(status, lido, kCamposStatusResult);
    }
    const pugi::xml_node erros = LocalizaNo("Erros", conteudo);
    // The first Erros anywhere below the result, used only when it has a child node. An empty
    // <Erros/> is skipped, and so is one holding only white space, which parse_default drops.
    if (erros && erros.first_child()) {
        lido.TemErros = true;
        lido.MarcacaoErros = MarcacaoElemento(erros);
        LeFilhos(erros, lido, kCamposErros);
    }
    return lido;
}

RespostaAutenticar LeAutenticar(const RespostaXml& resposta) {
    RespostaAutenticar lido;
    // With a result element, its direct children fill the fields. Without one, a StatusMessage
    // anywhere below the content is read instead, and it is absent when the content is null too,
    // as after a Fault.
    if (const pugi::xml_node resultado = resposta.Resultado()) {
        lido.TemResultado = true;
        LeFilhos(resultado, lido, kCamposAutenticar);
    } else {
        lido.MensagemAvulsa = TextoLido(LocalizaNo("StatusMessage", resposta.Conteudo()));
    }
    return lido;
}

}  // namespace tav
