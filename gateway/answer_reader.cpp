// The forward reader of the gateway's answers: one pass over the bytes,
// keeping only the elements the relay and Autenticar read, so that an answer
// costs its bytes and the values read, not a tree of every node.
//
// It accepts only what the tree parser accepts and reads it as the tree
// readers of answer_xml.cpp do: the same node rules (blank text is no node,
// comments and instructions are none either but split text, CDATA is text),
// the same entity and line-end rules, the same printing of Erros. Both read
// only what ConfereXml finds well-formed (one pass before either, with the
// same error text); anything the forward reader still does not read with
// certainty is handed to the tree readers over the untouched bytes, so that
// the outcome and the error text stay exactly theirs.
//
// Why two readers: the tree alone, measured on the whole service (17 Dec
// 2026, release build, bench/e2e/run.py's one-answer runs, two alternated
// rounds, same figures in both; peak resident memory above a run with the
// ordinary answer, as a multiple of the 30 MB answer):
//
//   | 30 MB answer                  | forward reader | tree readers alone |
//   |-------------------------------|----------------|--------------------|
//   | one long StatusMessage (400)  | 118.3 MB, 3.9x | 118.3 MB, 3.9x     |
//   | many Erros children           |  80.2 MB, 2.7x | 174 MB, 5.8x       |
//   | 201, many unread elements     |  59.5 MB, 2.0x | 168 MB, 5.6x       |
//
// A tree costs up to 5.8 times a many-element answer, where the service
// aims at about 3 times; the long message costs the same either way (the
// text read and its UTF-16 form dominate). Per record, the tree costs little
// more: under callgrind, /ONCE over 300 vehicle accesses beyond a cycle with
// none, 804,600 instructions a record with this reader against 811,500 with
// the tree alone (+0.9 %).

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// Left to the tree readers.
struct Duvida {};

std::atomic<uint64_t> leiturasPelaArvore{0};

template <class F>
auto PelaArvore(F&& leitura) {
    leiturasPelaArvore.fetch_add(1, std::memory_order_relaxed);
    return leitura();
}

// The whole body handed to a tree reader: `resultado` names the operation's
// result element.
template <class Lido>
Lido LeCorpoPelaArvore(Lido (*le)(const RespostaXml&), std::string corpo, const char* resultado) {
    return PelaArvore([&] { return le(RespostaXml::DoCorpo(std::move(corpo), resultado)); });
}

// The tree parser's classes of characters in names.
constexpr unsigned char kSimbolo = 1, kInicioNome = 2;
constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool inicio =
            c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        const bool simbolo = inicio || (c >= '0' && c <= '9') || c == '-' || c == '.';
        t[static_cast<size_t>(c)] =
            static_cast<unsigned char>((simbolo ? kSimbolo : 0) | (inicio ? kInicioNome : 0));
    }
    return t;
}();

bool Espaco(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool InicioNome(unsigned char c) {
    return kClasses[c] & kInicioNome;
}
bool Simbolo(unsigned char c) {
    return kClasses[c] & kSimbolo;
}

// Where decoded text goes: the code page, escaped as the tree printer
// escapes text or attribute values when it is markup being rebuilt.
enum class Escape { Nenhum, Texto, Atributo };

struct SaidaCp1252 {
    std::string& destino;
    Escape escape = Escape::Nenhum;

    // A reference the tree parser writes as NUL, a surrogate or beyond
    // Unicode: its readers decide.
    [[noreturn]] void Suspeito() { throw Duvida{}; }

    void Byte(char c) {
        if (escape == Escape::Nenhum) {
            destino += c;
            return;
        }
        const auto u = static_cast<unsigned char>(c);
        if (c == '&') {
            destino += "&amp;";
        } else if (c == '<') {
            destino += "&lt;";
        } else if (c == '>' && escape == Escape::Texto) {
            destino += "&gt;";
        } else if (c == '"' && escape == Escape::Atributo) {
            destino += "&quot;";
        } else if (u < 32 &&
                   (escape == Escape::Atributo || (c != '\t' && c != '\r' && c != '\n'))) {
            const char ref[] = {'&', '#', static_cast<char>('0' + u / 10),
                                static_cast<char>('0' + u % 10), ';'};
            destino.append(ref, sizeof ref);
        } else {
            destino += c;
        }
    }
    void Ponto(char32_t cp) {
        if (cp < 0x80)
            Byte(static_cast<char>(cp));
        else
            destino += CodePointToCp1252(cp);
    }
    // Well-formed UTF-8 without markup characters of its own to escape
    // beyond what Byte handles.
    void Bytes(const char* b, const char* e) {
        while (b < e) {
            const auto c = static_cast<unsigned char>(*b);
            if (c < 0x80) {
                const char* f = b + 1;
                if (escape == Escape::Nenhum) {
                    while (f < e && static_cast<unsigned char>(*f) < 0x80) ++f;
                    destino.append(b, f);
                } else {
                    Byte(*b);
                }
                b = f;
                continue;
            }
            const std::string_view resto(b, static_cast<size_t>(e - b));
            size_t n = 0;
            char32_t cp = 0xFFFD;
            if (!DecodeUtf8(resto, n, cp)) n = 1;  // checked whole before reading
            destino += CodePointToCp1252(cp);
            b += n;
        }
    }
};

// UTF-8 written back over the bytes being read: decoding never lengthens.
struct SaidaNoLugar {
    char* escrita;
    bool suspeito = false;

    // Written as the tree parser writes it, for its readers to decide.
    void Suspeito() { suspeito = true; }

    void Byte(char c) { *escrita++ = c; }
    void Ponto(char32_t cp) { escrita = EscreveUtf8(escrita, cp); }
    void Bytes(const char* b, const char* e) {
        std::memmove(escrita, b, static_cast<size_t>(e - b));
        escrita += e - b;
    }
};

enum class Modo { Texto, Atributo, Cdata };

// One reference at b ('&'), as the tree parser reads it: the five names and
// decimal or "x" hexadecimal numbers (in its 32-bit arithmetic); anything
// else stays as written (the '&' is given and reading goes on after it).
template <class S>
const char* Referencia(const char* b, const char* e, S& saida) {
    const char* p = b + 1;
    const auto segue = [&](std::string_view nome, char valor) -> const char* {
        if (static_cast<size_t>(e - p) >= nome.size() &&
            std::memcmp(p, nome.data(), nome.size()) == 0) {
            saida.Byte(valor);
            return p + nome.size();
        }
        return nullptr;
    };
    if (p < e && *p == '#') {
        ++p;
        const bool hexa = p < e && *p == 'x';
        if (hexa) ++p;
        uint32_t cp = 0;
        const char* inicio = p;
        for (; p < e; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= '0' && c <= '9')
                cp = cp * (hexa ? 16 : 10) + (c - '0');
            else if (hexa && (c | ' ') >= 'a' && (c | ' ') <= 'f')
                cp = cp * 16 + ((c | ' ') - 'a' + 10);
            else
                break;
        }
        if (p == e || *p != ';' || p == inicio) {
            saida.Byte('&');
            return b + 1;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) saida.Suspeito();
        saida.Ponto(cp);
        return p + 1;
    }
    const char* depois = nullptr;
    switch (p < e ? *p : '\0') {
        case 'l':
            depois = segue("lt;", '<');
            break;
        case 'g':
            depois = segue("gt;", '>');
            break;
        case 'q':
            depois = segue("quot;", '"');
            break;
        case 'a':
            if (!(depois = segue("amp;", '&'))) depois = segue("apos;", '\'');
            break;
        default:
            break;
    }
    if (depois) return depois;
    saida.Byte('&');
    return b + 1;
}

// What stops the copying of a value in each Modo.
constexpr std::array<std::array<unsigned char, 256>, 3> kEspeciais = [] {
    std::array<std::array<unsigned char, 256>, 3> t{};
    for (auto& m : t) m['\r'] = 1;
    t[static_cast<int>(Modo::Texto)]['&'] = 1;
    t[static_cast<int>(Modo::Atributo)]['&'] = 1;
    t[static_cast<int>(Modo::Atributo)]['\n'] = 1;
    t[static_cast<int>(Modo::Atributo)]['\t'] = 1;
    return t;
}();

// The value of raw text, an attribute or a CDATA section, as the tree parser
// leaves it: line ends made "\n" (an attribute's white space made blanks) and,
// but in CDATA, references replaced.
template <class S>
void Decodifica(const char* b, const char* e, Modo modo, S& saida) {
    while (b < e) {
        const unsigned char* const especial = kEspeciais[static_cast<int>(modo)].data();
        const char* f = b;
        while (f < e && !especial[static_cast<unsigned char>(*f)]) ++f;
        if (f > b) saida.Bytes(b, f);
        if (f == e) return;
        if (*f == '\r') {
            saida.Byte(modo == Modo::Atributo ? ' ' : '\n');
            b = f + 1 < e && f[1] == '\n' ? f + 2 : f + 1;
        } else if (*f == '&') {
            if (modo == Modo::Cdata) {
                saida.Bytes(f, f + 1);
                b = f + 1;
            } else {
                b = Referencia(f, e, saida);
            }
        } else {
            saida.Byte(' ');
            b = f + 1;
        }
    }
}

// An element's text as TextoElemento gives it, gathered on the way.
struct Captura {
    size_t profundidade;
    TextoLido* destino;
    std::string_view nome;
    int filhos = 0;
    bool texto = false;
    std::string valor;
};

// An element searched for in document order.
struct Busca {
    enum class Casamento { SemCaixa, Falha } casamento = Casamento::SemCaixa;
    std::string_view nome;
    size_t minimo = 2;         // the shallowest depth that may match (the root is 1)
    size_t maximo = SIZE_MAX;  // the deepest
    // When set, a match counts only below that element while it is open
    // (soFilho: only as its direct child).
    const Busca* dentro = nullptr;
    bool soFilho = false;
    struct Filho {
        std::string_view nome;
        TextoLido* destino;
        bool visto = false;
        bool unico = false;  // a second one makes the answer unreadable
    };
    // Direct children read as text, exact names.
    struct Filhos {
        std::array<Filho, 5> itens{};
        size_t n = 0;
        Filhos() = default;
        Filhos(std::initializer_list<Filho> lista) {
            for (const Filho& f : lista) itens[n++] = f;
        }
        // The fields of `lido` that a table names.
        template <class Lido, size_t N>
        Filhos(const CampoLido<Lido> (&campos)[N], Lido& lido) {
            static_assert(N <= std::tuple_size_v<decltype(itens)>);
            for (const CampoLido<Lido>& c : campos) itens[n++] = {c.nome, &(lido.*c.campo)};
        }
        Filho* begin() { return itens.data(); }
        Filho* end() { return itens.data() + n; }
    } filhos;
    TextoLido* proprio = nullptr;  // its own text
    std::string* marcacao = nullptr;

    bool achado = false, aberto = false, repetido = false;
    size_t profundidade = 0;
    int nFilhos = 0;
    bool primeiroTexto = false;  // the first child is text
    const char* textoInicio = nullptr;
    const char* textoFim = nullptr;

    bool Casa(std::string_view n) const {
        if (casamento == Casamento::SemCaixa)
            return n.size() == nome.size() && SameTextAscii(n, nome);
        const size_t dp = n.find(':');
        return (dp == std::string_view::npos ? n : n.substr(dp + 1)) == nome;
    }
};

struct Atributo {
    const char *nome, *nomeFim, *valor, *valorFim;
};

class Leitor {
  public:
    Leitor(const char* inicio, const char* fim, bool fragmento,
           std::initializer_list<Busca*> buscas)
        : p_(inicio), fim_(fim), inicio_(inicio), fragmento_(fragmento) {
        for (Busca* b : buscas) buscas_[nBuscas_++] = b;
        abertos_.reserve(32);
        capturas_.reserve(8);
    }

    // Reads the whole text; raises Duvida where the tree readers must decide.
    void Le() {
        // As the tree parser: a last character other than '>' or a blank
        // takes its own paths there.
        if (fim_ == p_ || !(fim_[-1] == '>' || Espaco(static_cast<unsigned char>(fim_[-1]))))
            throw Duvida{};
        if (fim_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        while (p_ < fim_) {
            if (*p_ != '<') {
                const char* fimTexto = Procura('<');
                if (abertos_.empty()) {
                    for (const char* c = p_; c < fimTexto; ++c)
                        if (!Espaco(static_cast<unsigned char>(*c))) throw Duvida{};
                } else {
                    Texto(p_, fimTexto);
                }
                p_ = fimTexto;
                continue;
            }
            ++p_;
            if (p_ == fim_) throw Duvida{};
            const char c = *p_;
            if (c == '/') {
                FimElemento();
            } else if (c == '?') {
                Instrucao();
            } else if (c == '!') {
                Exclamacao();
            } else if (InicioNome(static_cast<unsigned char>(c))) {
                if (abertos_.empty()) ++elementosRaiz_;
                InicioElemento();
            } else {
                throw Duvida{};
            }
        }
        if (!abertos_.empty()) throw Duvida{};
        // The tree readers raise their own errors for these.
        if (!fragmento_ && elementosRaiz_ != 1) throw Duvida{};
    }

    // The top-level elements read.
    int ElementosRaiz() const { return elementosRaiz_; }

  private:
    std::span<Busca* const> Buscas() const { return {buscas_.data(), nBuscas_}; }

    const char* Procura(char c) const {
        const void* achado = std::memchr(p_, c, static_cast<size_t>(fim_ - p_));
        return achado ? static_cast<const char*>(achado) : fim_;
    }
    const char* ProcuraTexto(const char* de, std::string_view alvo) const {
        const std::string_view resto(de, static_cast<size_t>(fim_ - de));
        const size_t pos = resto.find(alvo);
        if (pos == std::string_view::npos) throw Duvida{};
        return de + pos;
    }
    std::string_view Nome(const char* b) const {
        const char* f = b;
        while (f < fim_ && Simbolo(static_cast<unsigned char>(*f))) ++f;
        return {b, static_cast<size_t>(f - b)};
    }
    void PulaEspaco() {
        while (p_ < fim_ && Espaco(static_cast<unsigned char>(*p_))) ++p_;
    }

    // A text run between two tags (or comments, instructions): blank runs are
    // no node.
    void Texto(const char* b, const char* e) {
        const char* c = b;
        while (c < e && Espaco(static_cast<unsigned char>(*c))) ++c;
        if (c == e) return;
        Filho(b, e, Modo::Texto);
    }

    // A child node of the innermost open element: text (modo Texto), CDATA
    // (Cdata) or an element (b null).
    void Filho(const char* b, const char* e, Modo modo) {
        const size_t d = abertos_.size();
        if (d == 0 && b) throw Duvida{};  // CDATA outside the elements
        for (Captura& c : capturas_) {
            if (c.profundidade != d) continue;
            if (++c.filhos == 1 && b) {
                c.texto = true;
                c.valor.reserve(static_cast<size_t>(e - b));
                SaidaCp1252 saida{c.valor};
                Decodifica(b, e, modo, saida);
            } else if (c.filhos == 2) {
                std::string().swap(c.valor);
            }
        }
        for (Busca* s : Buscas()) {
            if (!s->aberto || s->profundidade != d) continue;
            if (++s->nFilhos == 1 && b && modo == Modo::Texto) {
                s->primeiroTexto = true;
                s->textoInicio = b;
                s->textoFim = e;
            }
        }
        if (marcacao_) {
            FechaAbertura();
            if (!b) return;
            if (modo == Modo::Cdata) {
                *marcacao_ += "<![CDATA[";
                SaidaCp1252 saida{*marcacao_};
                Decodifica(b, e, modo, saida);
                *marcacao_ += "]]>";
            } else {
                SaidaCp1252 saida{*marcacao_, Escape::Texto};
                Decodifica(b, e, modo, saida);
            }
        }
    }

    void FechaAbertura() {
        if (pendente_) {
            *marcacao_ += '>';
            pendente_ = false;
        }
    }

    // A start tag, in three phases: its name and attributes read, the
    // searches and captures it opens, and its copy in the markup being rebuilt.
    void InicioElemento() {
        const char* nomeInicio = p_;
        const std::string_view nome = Nome(p_);
        p_ += nome.size();
        const bool vazio = LeAtributos();
        Filho(nullptr, nullptr, Modo::Texto);
        abertos_.push_back(static_cast<uint32_t>(nomeInicio - inicio_));
        Abre(nome, abertos_.size());
        if (marcacao_) EscreveAbertura(nome);
        if (vazio) Fecha(nome);
    }

    // The start tag's attributes, up to and past its '>' or "/>": whether it
    // was an empty element's.
    bool LeAtributos() {
        atributos_.clear();
        for (;;) {
            if (p_ == fim_) throw Duvida{};
            if (*p_ == '>') {
                ++p_;
                return false;
            }
            if (*p_ == '/') {
                if (p_ + 1 == fim_ || p_[1] != '>') throw Duvida{};
                p_ += 2;
                return true;
            }
            // Attributes follow blanks, the first after the name included.
            if (!Espaco(static_cast<unsigned char>(*p_))) throw Duvida{};
            PulaEspaco();
            if (p_ == fim_) throw Duvida{};
            if (!InicioNome(static_cast<unsigned char>(*p_))) continue;
            Atributo a{};
            a.nome = p_;
            p_ += Nome(p_).size();
            a.nomeFim = p_;
            PulaEspaco();
            if (p_ == fim_ || *p_ != '=') throw Duvida{};
            ++p_;
            PulaEspaco();
            if (p_ == fim_ || (*p_ != '"' && *p_ != '\'')) throw Duvida{};
            const char aspas = *p_++;
            a.valor = p_;
            p_ = Procura(aspas);
            if (p_ == fim_) throw Duvida{};
            a.valorFim = p_++;
            atributos_.push_back(a);
            if (p_ == fim_ ||
                !(Espaco(static_cast<unsigned char>(*p_)) || *p_ == '/' || *p_ == '>'))
                throw Duvida{};
        }
    }

    // The element just opened at depth d: the children read of an open
    // search, and the searches it matches.
    void Abre(std::string_view nome, size_t d) {
        for (Busca* s : Buscas()) {
            if (s->aberto && s->profundidade == d - 1) {
                for (Busca::Filho& f : s->filhos) {
                    if (f.visto && f.unico && f.nome == nome) s->repetido = true;
                    if (!f.visto && f.nome == nome) {
                        f.visto = true;
                        capturas_.push_back({d, f.destino, nome});
                    }
                }
            }
        }
        for (Busca* s : Buscas()) {
            if (s->achado || d < s->minimo || d > s->maximo || !s->Casa(nome)) continue;
            if (s->dentro && !(s->dentro->aberto && d > s->dentro->profundidade)) continue;
            if (s->soFilho && d != s->dentro->profundidade + 1) continue;
            s->achado = s->aberto = true;
            s->profundidade = d;
            if (s->proprio) capturas_.push_back({d, s->proprio, nome});
            if (s->marcacao && !marcacao_) {
                marcacao_ = s->marcacao;
                profundidadeMarcacao_ = d;
                // Untouched pages of the reservation cost no memory; what is
                // left unused is given back at the end.
                marcacao_->reserve(static_cast<size_t>(fim_ - p_) + 64);
            }
        }
    }

    // The start tag as the tree printer writes it, its '>' left pending.
    void EscreveAbertura(std::string_view nome) {
        *marcacao_ += '<';
        SaidaCp1252 saida{*marcacao_};
        saida.Bytes(nome.data(), nome.data() + nome.size());
        for (const Atributo& a : atributos_) {
            *marcacao_ += ' ';
            saida.Bytes(a.nome, a.nomeFim);
            *marcacao_ += "=\"";
            SaidaCp1252 valor{*marcacao_, Escape::Atributo};
            Decodifica(a.valor, a.valorFim, Modo::Atributo, valor);
            *marcacao_ += '"';
        }
        pendente_ = true;
    }

    void FimElemento() {
        ++p_;
        if (abertos_.empty()) throw Duvida{};
        const std::string_view aberto = Nome(inicio_ + abertos_.back());
        const std::string_view nome = Nome(p_);
        if (nome != aberto) throw Duvida{};
        p_ += nome.size();
        PulaEspaco();
        if (p_ == fim_ || *p_ != '>') throw Duvida{};
        ++p_;
        Fecha(nome);
    }

    void Fecha(std::string_view nome) {
        const size_t d = abertos_.size();
        if (marcacao_) {
            if (pendente_) {
                *marcacao_ += "/>";
                pendente_ = false;
            } else {
                *marcacao_ += "</";
                SaidaCp1252 saida{*marcacao_};
                saida.Bytes(nome.data(), nome.data() + nome.size());
                *marcacao_ += '>';
            }
            if (d == profundidadeMarcacao_) {
                if (marcacao_->capacity() > marcacao_->size() + marcacao_->size() / 4 + 4096)
                    marcacao_->shrink_to_fit();
                marcacao_ = nullptr;
            }
        }
        for (size_t i = 0; i < capturas_.size();) {
            Captura& c = capturas_[i];
            if (c.profundidade != d) {
                ++i;
                continue;
            }
            if (c.filhos == 0 || (c.filhos == 1 && c.texto)) {
                DecodificaAcentos(c.valor);
                *c.destino = TextoLido::Lido(std::move(c.valor));
            } else {
                std::string nomeCp;
                SaidaCp1252 saida{nomeCp};
                saida.Bytes(c.nome.data(), c.nome.data() + c.nome.size());
                *c.destino =
                    TextoLido::Falho("Element \"" + nomeCp + "\" does not hold a single text node");
            }
            capturas_.erase(capturas_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (Busca* s : Buscas())
            if (s->aberto && s->profundidade == d) s->aberto = false;
        abertos_.pop_back();
    }

    void Instrucao() {
        ++p_;
        if (p_ == fim_ || !InicioNome(static_cast<unsigned char>(*p_))) throw Duvida{};
        const std::string_view alvo = Nome(p_);
        // A declaration is allowed only outside the elements.
        if (alvo.size() == 3 && (alvo[0] | ' ') == 'x' && (alvo[1] | ' ') == 'm' &&
            (alvo[2] | ' ') == 'l' && !abertos_.empty())
            throw Duvida{};
        p_ = ProcuraTexto(p_ + alvo.size(), "?>") + 2;
    }

    void Exclamacao() {
        ++p_;
        const std::string_view resto(p_, static_cast<size_t>(fim_ - p_));
        if (resto.starts_with("--")) {
            p_ = ProcuraTexto(p_ + 2, "-->") + 3;
        } else if (resto.starts_with("[CDATA[")) {
            const char* b = p_ + 7;
            const char* e = ProcuraTexto(b, "]]>");
            Filho(b, e, Modo::Cdata);
            p_ = e + 3;
        } else {
            throw Duvida{};  // DOCTYPE and the rest
        }
    }

    const char* p_;
    const char* const fim_;
    const char* const inicio_;
    const bool fragmento_;
    int elementosRaiz_ = 0;
    std::array<Busca*, 7> buscas_{};
    size_t nBuscas_ = 0;
    std::vector<uint32_t> abertos_;  // where each open element's name starts
    std::vector<Captura> capturas_;
    std::vector<Atributo> atributos_;
    std::string* marcacao_ = nullptr;
    size_t profundidadeMarcacao_ = 0;
    bool pendente_ = false;  // the last start tag written awaits its '>' or "/>"
};

// What SendRest reads, searched below the start of what is read.
// The StatusResult that counts is a direct child of the result element (or,
// in a carried document, a top-level element or a direct child of one); any
// other one only makes the answer unreadable.
struct BuscasEnvio {
    StatusEnvio& lido;
    Busca status, qualquerStatus, erros;
    // In a carried document: a StatusResult below its only top-level
    // element (the portal's "Retorno"), read aside in case none is at the
    // top level.
    Busca sobRaiz;
    StatusEnvio lidoSobRaiz;
    int elementosRaiz = 0;

    BuscasEnvio(StatusEnvio& l, size_t minimo) : lido(l) {
        status.nome = qualquerStatus.nome = "StatusResult";
        status.minimo = qualquerStatus.minimo = minimo;
        status.filhos = Busca::Filhos(kCamposStatusResult, l);
        for (Busca::Filho& f : status.filhos) f.unico = f.nome == "StatusCode";
        sobRaiz.nome = "StatusResult";
        sobRaiz.minimo = sobRaiz.maximo = 2;
        sobRaiz.filhos = Busca::Filhos(kCamposStatusResult, lidoSobRaiz);
        for (Busca::Filho& f : sobRaiz.filhos) f.unico = f.nome == "StatusCode";
        erros.nome = "Erros";
        erros.minimo = minimo;
        erros.filhos = Busca::Filhos(kCamposErros, l);
        erros.marcacao = &l.MarcacaoErros;
    }
    // Ends the reading: what was gathered but does not count is dropped.
    void Conclui() {
        if (!status.achado && sobRaiz.achado && elementosRaiz == 1) {
            status.achado = true;
            status.repetido = sobRaiz.repetido;
            for (const CampoLido<StatusEnvio>& c : kCamposStatusResult)
                lido.*c.campo = std::move(lidoSobRaiz.*c.campo);
        }
        if (!status.achado && qualquerStatus.achado)
            throw Error(std::string(kStatusResultForaDoLugar));
        if (status.repetido) throw Error(std::string(kStatusCodeRepetido));
        lido.TemStatusResult = status.achado;
        if (!lido.TemStatusResult) {
            lido.StatusCode = lido.StatusMessage = lido.TempoEspera = lido.protocolo =
                lido.dtHrTransmissao = TextoLido();
        }
        lido.TemErros = erros.achado && erros.nFilhos > 0;
        if (!lido.TemErros) {
            std::string().swap(lido.MarcacaoErros);
            lido.atributo = lido.detalhes = TextoLido();
        }
    }
};

// Autenticar's values: the result's direct children.
Busca::Filhos FilhosAutenticar(RespostaAutenticar& l) {
    return Busca::Filhos(kCamposAutenticar, l);
}

// The outer document's reading: the fault, the operation's result and what
// is read when the result carries no document.
struct Externo {
    Busca falha, resultado;
    TextoLido textoFalha;
};

// The carried document, decoded where it lies; empty when the result does
// not carry one. Only after the whole answer read cleanly: the bytes change.
// suspeito: the decoding wrote what only the tree readers read (the text
// then ends at a NUL, as theirs does).
std::string_view Carregado(const Busca& resultado, std::span<char> corpo, bool& suspeito) {
    suspeito = false;
    if (!resultado.achado || resultado.nFilhos != 1 || !resultado.primeiroTexto) return {};
    char* inicio = corpo.data() + (resultado.textoInicio - corpo.data());
    SaidaNoLugar saida{inicio};
    Decodifica(resultado.textoInicio, resultado.textoFim, Modo::Texto, saida);
    size_t tamanho = static_cast<size_t>(saida.escrita - inicio);
    if ((suspeito = saida.suspeito)) tamanho = strnlen(inicio, tamanho);
    size_t c = 0;
    while (c < tamanho && Espaco(static_cast<unsigned char>(inicio[c]))) ++c;
    if (c == tamanho || inicio[c] != '<') return {};
    return {inicio, tamanho};
}

// The body cut down to the carried document it holds, without a copy.
std::string SoOCarregado(std::string& corpo, std::string_view carregado) {
    const size_t tamanho = carregado.size();
    corpo.erase(0, static_cast<size_t>(carregado.data() - corpo.data()));
    corpo.resize(tamanho);
    return std::move(corpo);
}

// Not empty, no NUL, and UTF-8 (checked in full only past ASCII).
bool Legivel(std::string_view corpo) {
    if (corpo.empty()) return false;
    const char* p = corpo.data();
    const char* const fim = p + corpo.size();
    uint64_t alto = 0;
    for (; fim - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) return false;
        alto |= w;
    }
    for (; p < fim; ++p) {
        if (*p == 0) return false;
        alto |= static_cast<unsigned char>(*p);
    }
    return !(alto & 0x8080808080808080u) || IsValidUtf8(corpo);
}

void PreparaExterno(Externo& x, std::string_view resultado) {
    x.falha.casamento = Busca::Casamento::Falha;
    x.falha.nome = "Fault";
    x.falha.minimo = 1;
    x.falha.filhos = {{"faultstring", &x.textoFalha}};
    x.resultado.nome = resultado;
}

// An answer read forward in its two passes: `externa` reads the outer
// document with the fault and result searches of x, and gives the reading
// when it is complete there, or names the document the result carries (and
// whether it is suspect); `carregada` reads that document. The tree reader
// `le` takes over at any doubt, over the whole body or over the carried
// document.
template <class Lido, class Externa, class Carregada>
Lido LeAdiante(std::string corpo, Lido (*le)(const RespostaXml&), const char* resultado,
               Externa&& externa, Carregada&& carregada) {
    if (!Legivel(corpo)) {
        // Empty or not UTF-8: an empty answer, as the tree readers read it;
        // a NUL fails the check below as it fails theirs.
        if (corpo.empty() || !IsValidUtf8(corpo)) return Lido();
        ConfereXml(corpo, false);
        return LeCorpoPelaArvore(le, std::move(corpo), resultado);
    }
    // Not well-formed: unreadable, with the reason the tree readers give.
    ConfereXml(corpo, false);
    Lido lido;
    std::string_view carregado;
    bool suspeito = false;
    try {
        Externo x;
        PreparaExterno(x, resultado);
        if (std::optional<Lido> pronto =
                externa(std::span<char>(corpo.data(), corpo.size()), x, lido, carregado, suspeito))
            return std::move(*pronto);
    } catch (const Duvida&) {
        lido = Lido();  // what was gathered goes before the tree is built
        return LeCorpoPelaArvore(le, std::move(corpo), resultado);
    }
    lido = Lido();
    if (!suspeito) ConfereXml(carregado, true);
    try {
        if (suspeito) throw Duvida{};
        carregada(carregado, lido);
        return lido;
    } catch (const Duvida&) {
        lido = Lido();
        return PelaArvore(
            [&] { return le(RespostaXml::DoDocumentoCarregado(SoOCarregado(corpo, carregado))); });
    }
}

// The outer reading of a SendRest answer.
std::optional<StatusEnvio> LeEnvioExterno(std::span<char> texto, Externo& x, StatusEnvio& lido,
                                          std::string_view& carregado, bool& suspeito) {
    BuscasEnvio buscas(lido, 2);
    // Only inside the operation's result, as the tree readers search.
    buscas.status.dentro = buscas.qualquerStatus.dentro = buscas.erros.dentro = &x.resultado;
    buscas.status.soFilho = true;
    Leitor(texto.data(), texto.data() + texto.size(), false,
           {&x.falha, &x.resultado, &buscas.status, &buscas.qualquerStatus, &buscas.erros})
        .Le();
    if (x.falha.achado) {
        StatusEnvio falha;
        falha.Falha = true;
        falha.TextoFalha = std::move(x.textoFalha);
        return falha;
    }
    carregado = Carregado(x.resultado, texto, suspeito);
    if (!carregado.empty()) return std::nullopt;
    buscas.Conclui();
    return std::move(lido);
}

// The reading of the document a SendRest result carries.
void LeEnvioCarregado(std::string_view carregado, StatusEnvio& lido) {
    BuscasEnvio buscas(lido, 1);
    buscas.status.maximo = 1;
    Leitor leitor(carregado.data(), carregado.data() + carregado.size(), true,
                  {&buscas.status, &buscas.sobRaiz, &buscas.qualquerStatus, &buscas.erros});
    leitor.Le();
    buscas.elementosRaiz = leitor.ElementosRaiz();
    buscas.Conclui();
}

// The outer reading of an Autenticar answer.
std::optional<RespostaAutenticar> LeAutenticarExterno(std::span<char> texto, Externo& x,
                                                      RespostaAutenticar& lido,
                                                      std::string_view& carregado, bool& suspeito) {
    x.resultado.filhos = FilhosAutenticar(lido);
    Busca mensagem;  // read only when there is no result
    mensagem.nome = "StatusMessage";
    mensagem.proprio = &lido.MensagemAvulsa;
    Leitor(texto.data(), texto.data() + texto.size(), false, {&x.falha, &x.resultado, &mensagem})
        .Le();
    if (x.falha.achado) return RespostaAutenticar();
    carregado = Carregado(x.resultado, texto, suspeito);
    if (!carregado.empty()) return std::nullopt;
    lido.TemResultado = x.resultado.achado;
    if (lido.TemResultado) lido.MensagemAvulsa = TextoLido();
    return std::move(lido);
}

// The reading of the document an Autenticar result carries: the result
// itself, whose top-level elements are read.
void LeAutenticarCarregado(std::string_view carregado, RespostaAutenticar& lido) {
    Busca resultado;
    resultado.filhos = FilhosAutenticar(lido);
    resultado.achado = resultado.aberto = true;
    Leitor(carregado.data(), carregado.data() + carregado.size(), true, {&resultado}).Le();
    lido.TemResultado = true;
}

// An answer too large to hold as a tree, read forward in the same two passes
// as LeAdiante; where LeAdiante would hand it to the tree readers, it is
// unreadable.
template <class Lido, class Externa, class Carregada>
Lido LeExcedente(std::span<char> corpo, const char* resultado, Externa&& externa,
                 Carregada&& carregada) {
    const std::string_view bytes(corpo.data(), corpo.size());
    const auto ilegivel = [] {
        return Error("Retorno grande demais para ser lido sem a leitura direta");
    };
    if (!Legivel(bytes)) {
        if (bytes.empty() || !IsValidUtf8(bytes)) return Lido();
        ConfereXml(bytes, false);
        throw ilegivel();
    }
    ConfereXml(bytes, false);
    Lido lido;
    std::string_view carregado;
    bool suspeito = false;
    try {
        Externo x;
        PreparaExterno(x, resultado);
        if (std::optional<Lido> pronto = externa(corpo, x, lido, carregado, suspeito))
            return std::move(*pronto);
        lido = Lido();
        if (suspeito) throw Duvida{};
        ConfereXml(carregado, true);
        carregada(carregado, lido);
        return lido;
    } catch (const Duvida&) {
        throw ilegivel();
    }
}

}  // namespace

uint64_t LeiturasPelaArvore() {
    return leiturasPelaArvore.load(std::memory_order_relaxed);
}

TextoLido TextoLido::Lido(std::string texto) {
    TextoLido t;
    t.presente_ = true;
    t.texto_ = std::move(texto);
    return t;
}

TextoLido TextoLido::Falho(std::string erro) {
    TextoLido t;
    t.presente_ = true;
    t.erro_ = std::move(erro);
    return t;
}

StatusEnvio LeStatusEnvioCorpo(std::string corpo) {
    return LeAdiante(std::move(corpo), LeStatusEnvio, "SendRestResult", LeEnvioExterno,
                     LeEnvioCarregado);
}

StatusEnvio LeStatusEnvioExcedente(std::span<char> corpo) {
    return LeExcedente<StatusEnvio>(corpo, "SendRestResult", LeEnvioExterno, LeEnvioCarregado);
}

RespostaAutenticar LeAutenticarCorpo(std::string corpo) {
    return LeAdiante(std::move(corpo), LeAutenticar, "AutenticarResult", LeAutenticarExterno,
                     LeAutenticarCarregado);
}

RespostaAutenticar LeAutenticarExcedente(std::span<char> corpo) {
    return LeExcedente<RespostaAutenticar>(corpo, "AutenticarResult", LeAutenticarExterno,
                                           LeAutenticarCarregado);
}

}  // namespace tav
