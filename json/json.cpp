#include "json/json.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/codepage.hpp"
#include "text/helpers.hpp"

namespace tav {

namespace json_detail {

// The one output buffer of a serialisation. Room is made in advance for the
// worst case of each piece, so the characters themselves are stored without
// checks.
class Saida {
  public:
    explicit Saida(std::size_t estimativa, bool utf8 = false) : utf8_(utf8) {
        buffer_.resize(estimativa);
    }

    // Texts quoted for readers other than the portal (ToUtf8Text).
    bool Utf8() const { return utf8_; }

    // Makes room for n more characters and gives where they go.
    char* Reserva(std::size_t n) {
        if (pos_ + n > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, pos_ + n));
        return buffer_.data() + pos_;
    }
    void Avanca(char* fim) { pos_ = static_cast<std::size_t>(fim - buffer_.data()); }
    void Poe(char c) {
        *Reserva(1) = c;
        ++pos_;
    }

    std::string Termina() && {
        buffer_.resize(pos_);
        return std::move(buffer_);
    }

  private:
    std::string buffer_;
    std::size_t pos_ = 0;
    bool utf8_ = false;
};

}  // namespace json_detail

namespace {

using json_detail::Saida;

// How one 8-bit character is written: up to six characters, padded so that
// every entry is copied as one 8-byte block.
struct Escape {
    char texto[7];
    unsigned char tamanho;
};

constexpr bool Literal(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' ||
           c == '@' || c == '_';
}

std::array<Escape, 256> MontaTabela() {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::array<Escape, 256> tabela{};
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<unsigned char>(i);
        Escape& e = tabela[i];
        auto curto = [&e](char letra) {
            e.texto[0] = '\\';
            e.texto[1] = letra;
            e.tamanho = 2;
        };
        if (Literal(c) || c == '/') {  // "/" after "<" is handled by the writer
            e.texto[0] = static_cast<char>(c);
            e.tamanho = 1;
        } else if (c == '"' || c == '\\') {
            curto(static_cast<char>(c));
        } else if (c == '\b') {
            curto('b');
        } else if (c == '\t') {
            curto('t');
        } else if (c == '\n') {
            curto('n');
        } else if (c == '\f') {
            curto('f');
        } else if (c == '\r') {
            curto('r');
        } else {
            // Above 127 the code point, not the code-page number: the portal
            // must see "€" and "–", not control characters.
            const char32_t cp = Cp1252ToCodePoint(c);
            e.texto[0] = '\\';
            e.texto[1] = 'u';
            e.texto[2] = hex[(cp >> 12) & 0xF];
            e.texto[3] = hex[(cp >> 8) & 0xF];
            e.texto[4] = hex[(cp >> 4) & 0xF];
            e.texto[5] = hex[cp & 0xF];
            e.tamanho = 6;
        }
    }
    return tabela;
}

// Built on first use, so serialising never depends on the order in which
// the program's globals are set up.
const std::array<Escape, 256>& Escapes() {
    static const std::array<Escape, 256> tabela = MontaTabela();
    return tabela;
}

constexpr std::size_t kMaiorEscape = 6;
static_assert(sizeof(Escape) == 8);

// The text in UTF-8 as it is; '"', the backslash and the control characters escaped.
void CitaUtf8(Saida& saida, std::string_view texto) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string utf8 = Cp1252ToUtf8(texto);
    char* p = saida.Reserva(utf8.size() * kMaiorEscape + 2);
    *p++ = '"';
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = c;
        } else if (b < 0x20) {
            std::memcpy(p, "\\u00", 4);
            p[4] = hex[b >> 4];
            p[5] = hex[b & 15];
            p += 6;
        } else {
            *p++ = c;
        }
    }
    *p++ = '"';
    saida.Avanca(p);
}

void Cita(Saida& saida, std::string_view texto) {
    if (saida.Utf8()) {
        CitaUtf8(saida, texto);
        return;
    }
    // Room for the worst case plus the slack of the last 8-byte copy.
    const std::array<Escape, 256>& escapes = Escapes();
    char* p = saida.Reserva(texto.size() * kMaiorEscape + 2 + sizeof(Escape));
    *p++ = '"';
    unsigned char anterior = 0;
    for (const char ch : texto) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' && anterior == '<') {
            *p++ = '\\';
        }
        std::memcpy(p, &escapes[c], sizeof(Escape));
        p += escapes[c].tamanho;
        anterior = c;
    }
    *p++ = '"';
    saida.Avanca(p);
}

void PoeNull(Saida& saida) {
    char* p = saida.Reserva(4);
    std::memcpy(p, "null", 4);
    saida.Avanca(p + 4);
}

// A container's text: abre, each item as escreve writes it, separated by ",",
// then fecha.
template <class Itens, class EscreveItem>
void EscreveLista(Saida& saida, char abre, char fecha, const Itens& itens, EscreveItem escreve) {
    saida.Poe(abre);
    bool primeiro = true;
    for (const auto& item : itens) {
        if (!primeiro) saida.Poe(',');
        primeiro = false;
        escreve(item);
    }
    saida.Poe(fecha);
}

}  // namespace

// --- TZAbstractObject --------------------------------------------------------

void TZAbstractObject::EscreveValor(Saida& saida, const TZAbstractObject* valor) {
    if (valor) {
        valor->Escreve(saida);
    } else {
        PoeNull(saida);
    }
}

std::string TZAbstractObject::Serializa() const {
    // Most documents are plain text with a few escapes: half again the bare
    // size is room enough in one go.
    const std::size_t minimo = TamanhoMinimo();
    Saida saida(minimo + minimo / 2 + 64);
    Escreve(saida);
    return std::move(saida).Termina();
}

// --- TJSONString -------------------------------------------------------------

void TJSONString::Escreve(Saida& saida) const {
    Cita(saida, texto_);
}

// --- TJSONObject -------------------------------------------------------------

TJSONObject::~TJSONObject() {
    Clear();
}

void TJSONObject::ExigeChave(std::string_view chave) {
    if (chave.empty()) throw NullPointerException("Null key.");
}

TJSONObject::Membro* TJSONObject::Procura(std::string_view chave) {
    for (Membro& m : membros_) {
        if (SameText(m.chave, chave)) return &m;
    }
    return nullptr;
}

const TZAbstractObject* TJSONObject::Get(std::string_view chave) const {
    for (const Membro& m : membros_) {
        if (SameText(m.chave, chave)) return m.valor.get();
    }
    return nullptr;
}

TJSONObject& TJSONObject::PutText(std::string_view chave, std::string valor) {
    ExigeChave(chave);
    return Grava(chave, std::make_unique<TJSONString>(std::move(valor)));
}

TJSONObject& TJSONObject::Grava(std::string_view chave, std::unique_ptr<TZAbstractObject> valor) {
    if (Membro* m = Procura(chave)) {
        m->valor = std::move(valor);
        return *this;
    }
    membros_.push_back(Membro{std::string(chave), std::move(valor)});
    return *this;
}

TJSONObject& TJSONObject::Remove(std::string_view chave) {
    auto it = std::find_if(membros_.begin(), membros_.end(),
                           [chave](const Membro& m) { return SameText(m.chave, chave); });
    if (it != membros_.end()) membros_.erase(it);
    return *this;
}

void TJSONObject::Clear() {
    for (Membro& m : membros_) m.valor.reset();
    membros_.clear();
}

std::size_t TJSONObject::TamanhoMinimo() const {
    std::size_t n = 2;
    for (const Membro& m : membros_) {
        n += m.chave.size() + 4 + (m.valor ? m.valor->TamanhoMinimo() : 4);
    }
    return n;
}

// "{", the members as "key":value separated by ",", "}".
void TJSONObject::Escreve(Saida& saida) const {
    EscreveLista(saida, '{', '}', membros_, [&saida](const Membro& m) {
        Cita(saida, m.chave);
        saida.Poe(':');
        EscreveValor(saida, m.valor.get());
    });
}

std::string DocumentoJson::ToUtf8Text() const {
    const std::size_t minimo = TamanhoMinimo();
    Saida saida(minimo + minimo / 2 + 64, true);
    Escreve(saida);
    return std::move(saida).Termina();
}

// --- TJSONArray --------------------------------------------------------------

TJSONArray::~TJSONArray() {
    for (auto& e : elementos_) e.reset();
}

TJSONArray& TJSONArray::Add(std::unique_ptr<TZAbstractObject> valor) {
    elementos_.push_back(std::move(valor));
    return *this;
}

std::size_t TJSONArray::TamanhoMinimo() const {
    std::size_t n = 2;
    for (const auto& e : elementos_) n += 1 + (e ? e->TamanhoMinimo() : 4);
    return n;
}

// "[", the elements separated by ",", "]".
void TJSONArray::Escreve(Saida& saida) const {
    EscreveLista(saida, '[', ']', elementos_,
                 [&saida](const auto& e) { EscreveValor(saida, e.get()); });
}

// --- LiteralJson -------------------------------------------------------------

std::unique_ptr<LiteralJson> LiteralJson::Numero(int64_t valor) {
    return std::unique_ptr<LiteralJson>(new LiteralJson(std::to_string(valor)));
}

std::unique_ptr<LiteralJson> LiteralJson::Logico(bool valor) {
    return std::unique_ptr<LiteralJson>(new LiteralJson(valor ? "true" : "false"));
}

std::unique_ptr<LiteralJson> LiteralJson::Nulo() {
    return std::unique_ptr<LiteralJson>(new LiteralJson("null"));
}

void LiteralJson::Escreve(Saida& saida) const {
    char* p = saida.Reserva(texto_.size());
    std::memcpy(p, texto_.data(), texto_.size());
    saida.Avanca(p + texto_.size());
}

}  // namespace tav
