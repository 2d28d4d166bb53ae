#include "text/secrets.hpp"

#include <algorithm>

#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Longest first, so that a secret holding another is masked whole.
template <typename Texto>
std::vector<Texto> Ordenados(std::vector<Texto> valores) {
    std::erase_if(valores, [](const Texto& v) { return v.size() < Segredos::kMenor; });
    std::sort(valores.begin(), valores.end(),
              [](const Texto& a, const Texto& b) { return a.size() > b.size(); });
    return valores;
}

// A code unit as a code point: a byte of the code page or a UTF-16 unit.
char32_t Ponto(char c) {
    return Cp1252ToCodePoint(static_cast<unsigned char>(c));
}
char32_t Ponto(char16_t c) {
    return c;
}

// Letter case set aside: ASCII and the Latin-1 letters.
char32_t Dobra(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
}

int Hexa(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    c = Dobra(c);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

// One encoded character at texto[p]: an XML character or entity reference,
// a JSON escape, or %-encoding (one byte, or a UTF-8 sequence of them). Its
// code point and the units it spans; 0 when there is none.
template <typename Visao>
size_t Codificado(Visao texto, size_t p, char32_t& cp) {
    const size_t n = texto.size();
    const auto em = [&](size_t i) -> char32_t { return i < n ? Ponto(texto[i]) : 0; };
    const char32_t c = em(p);
    if (c == '&') {
        if (em(p + 1) == '#') {
            const bool hexa = em(p + 2) == 'x' || em(p + 2) == 'X';
            size_t i = p + (hexa ? 3 : 2);
            const size_t inicio = i;
            char32_t valor = 0;
            for (; i < n && i - inicio < 8; ++i) {
                const int d = Hexa(em(i));
                if (d < 0 || (!hexa && d > 9)) break;
                valor = valor * (hexa ? 16 : 10) + static_cast<char32_t>(d);
            }
            if (i == inicio || em(i) != ';') return 0;
            cp = valor;
            return i + 1 - p;
        }
        static constexpr std::pair<std::string_view, char32_t> kNomes[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& [nome, valor] : kNomes) {
            size_t k = 0;
            while (k < nome.size() && em(p + 1 + k) == static_cast<char32_t>(nome[k])) ++k;
            if (k == nome.size()) {
                cp = valor;
                return 1 + k;
            }
        }
        return 0;
    }
    if (c == '\\') {
        const char32_t e = em(p + 1);
        if (e == 'u') {
            char32_t valor = 0;
            for (size_t i = p + 2; i < p + 6; ++i) {
                const int d = Hexa(em(i));
                if (d < 0) return 0;
                valor = valor * 16 + static_cast<char32_t>(d);
            }
            cp = valor;
            return 6;
        }
        if (e == '/' || e == '\\' || e == '"') {
            cp = e;
            return 2;
        }
        return 0;
    }
    if (c == '%') {
        const auto byte = [&](size_t i) -> int {
            if (em(i) != '%') return -1;
            const int a = Hexa(em(i + 1)), b = Hexa(em(i + 2));
            return a < 0 || b < 0 ? -1 : a * 16 + b;
        };
        const int b0 = byte(p);
        if (b0 < 0) return 0;
        // A UTF-8 sequence, each byte %-encoded.
        const int mais = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 ? 1 : 0;
        if (b0 >= 0x80 && mais > 0 && mais < 4) {
            char bytes[4] = {static_cast<char>(b0)};
            int k = 1;
            for (; k <= mais; ++k) {
                const int b = byte(p + 3 * static_cast<size_t>(k));
                if (b < 0) break;
                bytes[k] = static_cast<char>(b);
            }
            size_t i = 0;
            char32_t valor = 0;
            if (k > mais && DecodeUtf8(std::string_view(bytes, static_cast<size_t>(k)), i, valor)) {
                cp = valor;
                return 3 * static_cast<size_t>(k);
            }
        }
        // One byte, in the code page.
        cp = Cp1252ToCodePoint(static_cast<unsigned char>(b0));
        return 3;
    }
    return 0;
}

// Where a secret written in any of its forms, in any letter case, ends when
// its characters from i on start at texto[p]; npos when they do not. A
// character that starts an encoding ('&', '\\', '%') may stand for itself
// or begin an encoded one: both are tried.
template <typename Visao, typename Segredo>
size_t Casa(Visao texto, size_t p, const Segredo& segredo, size_t i = 0) {
    for (; i < segredo.size(); ++i) {
        const char32_t alvo = Dobra(Ponto(segredo[i]));
        char32_t cp = 0;
        const size_t tamanho = p < texto.size() ? Codificado(texto, p, cp) : 0;
        const bool literal = p < texto.size() && Dobra(Ponto(texto[p])) == alvo;
        const bool codificado = tamanho > 0 && Dobra(cp) == alvo;
        if (literal && codificado) {
            const size_t fim = Casa(texto, p + tamanho, segredo, i + 1);
            if (fim != Visao::npos) return fim;
        } else if (codificado) {
            p += tamanho;
            continue;
        }
        if (!literal) return Visao::npos;
        ++p;
    }
    return p;
}

// The start of the first secret's form at or after p, and where it ends.
template <typename Visao, typename Segredo>
size_t Procura(Visao texto, size_t p, const Segredo& segredo, size_t& fim) {
    for (; p < texto.size(); ++p) {
        const char32_t c = Ponto(texto[p]);
        if (c != '&' && c != '\\' && c != '%' && Dobra(c) != Dobra(Ponto(segredo[0]))) continue;
        fim = Casa(texto, p, segredo);
        if (fim != Visao::npos) return p;
    }
    return Visao::npos;
}

template <typename Texto, typename Visao>
bool Mascara(Texto& texto, const std::vector<Texto>& valores, Visao mascara) {
    bool mudou = false;
    for (const Texto& v : valores) {
        size_t fim = 0;
        for (size_t p = Procura(Visao(texto), 0, v, fim); p != Visao::npos;
             p = Procura(Visao(texto), p + mascara.size(), v, fim)) {
            texto.replace(p, fim - p, mascara.data(), mascara.size());
            mudou = true;
        }
    }
    return mudou;
}

}  // namespace

std::string_view Segredos::Oculta(std::string_view texto, std::string& copia) const {
    if (!fonte_) return texto;
    const auto valores = Ordenados(fonte_());
    bool algum = false;
    size_t fim = 0;
    for (const auto& v : valores)
        algum = algum || Procura(texto, 0, v, fim) != std::string_view::npos;
    if (!algum) return texto;
    copia.assign(texto);
    Mascara(copia, valores, kMascara);
    return copia;
}

std::string Segredos::Oculta(std::string_view texto) const {
    std::string copia;
    const std::string_view r = Oculta(texto, copia);
    return r.data() == copia.data() ? std::move(copia) : std::string(r);
}

void Segredos::OcultaNoLugar(std::string& texto) const {
    std::string copia;
    if (Oculta(texto, copia).data() == copia.data()) texto = std::move(copia);
}

void Segredos::Relanca(const std::exception& falha) const {
    std::string copia;
    if (Oculta(falha.what(), copia).data() == copia.data()) throw Error(copia);
    throw;
}

std::u16string Segredos::Oculta(std::u16string texto) const {
    if (!fonte_) return texto;
    std::vector<std::u16string> valores;
    for (const std::string& v : fonte_()) valores.push_back(Cp1252ToUtf16(v));
    static const std::u16string mascara = Cp1252ToUtf16(kMascara);
    Mascara(texto, Ordenados(std::move(valores)), std::u16string_view(mascara));
    return texto;
}

}  // namespace tav
