/*
 * Implements the Windows-1252 helpers: accent folding through a table built at compile time,
 * per-byte case folding, repeated and single-pass replacement, fixed-width numbers on the process
 * number format, trimming and a monotonic wait. FormataNumero chains NumeroComMilhar,
 * SubstituiTexto, RepeteTexto and DireitaTexto, and SubstituiTodasNoLugar falls back to
 * SubstituiTodas when the text would grow.
 */
#include "text/helpers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

// The accented small letters of Windows-1252, range by range, with the plain
// letter each folds to; their capitals lie 0x20 below and fold to the capital.
struct LetrasAcentuadas {
    int primeira, ultima;
    char simples;
};
constexpr LetrasAcentuadas kLetrasAcentuadas[] = {
    {0xE0, 0xE5, 'a'}, {0xE7, 0xE7, 'c'}, {0xE8, 0xEB, 'e'}, {0xEC, 0xEF, 'i'},
    {0xF1, 0xF1, 'n'}, {0xF2, 0xF6, 'o'}, {0xF9, 0xFC, 'u'},
};

// Starts as the identity, so unlisted bytes map to themselves; each listed small letter and the
// byte 0x20 below it both fold to the plain letter in matching case: 0xE9 gives 'e' and 0xC9 gives
// 'E'.
constexpr std::array<unsigned char, 256> TabelaAcentos() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
    for (const LetrasAcentuadas& l : kLetrasAcentuadas) {
        for (int c = l.primeira; c <= l.ultima; ++c) {
            t[c] = static_cast<unsigned char>(l.simples);
            t[c - 0x20] = static_cast<unsigned char>(l.simples - 0x20);
        }
    }
    t[0xFF] = 'y';            // ÿ (its capital is elsewhere and stays)
    t[0xAA] = t[0xBA] = '.';  // ª º
    t[0x83] = 'F';            // ƒ
    return t;
}
constexpr auto kAcentos = TabelaAcentos();

// ASCII letters and 0xE0..0xFE move down 0x20, except 0xF7, which has no case; four letters whose
// capitals lie elsewhere are mapped one by one.
unsigned char MaiusculaCp1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à..þ except ÷
    switch (c) {
        case 0x9A:
            return 0x8A;  // š
        case 0x9C:
            return 0x8C;  // œ
        case 0x9E:
            return 0x8E;  // ž
        case 0xFF:
            return 0x9F;  // ÿ
        default:
            return c;
    }
}

// "1.234.567" in the process's thousands separator; `digitos` has no sign.
std::string Agrupa(const std::string& digitos, char separador) {
    std::string out;
    const size_t n = digitos.size();
    for (size_t i = 0; i < n; ++i) {
        // A separator goes before each digit that has a multiple of three digits to its right: for
        // "1234567" (n = 7) that is before i = 1 and i = 4.
        if (i > 0 && (n - i) % 3 == 0) out += separador;
        out += digitos[i];
    }
    return out;
}

// The integer in the number format: thousands separators and `decimais`
// zeros; in scientific notation when it has more digits than `largura`.
std::string NumeroComMilhar(int32_t valor, int32_t largura, int32_t decimais) {
    const Formatos& f = FormatosProcesso();
    // Widened to 64 bits so that negating INT32_MIN does not overflow.
    const int64_t v = valor;
    const std::string digitos = std::to_string(v < 0 ? -v : v);
    // More digits than the width go to the general float format with `largura` significant digits,
    // at least one.
    if (static_cast<int32_t>(digitos.size()) > largura)
        return FormataFloatGeral(static_cast<double>(valor), std::max(largura, 1));
    std::string out = v < 0 ? "-" : "";
    out += Agrupa(digitos, f.SeparadorMilhar);
    decimais = std::clamp(decimais, 0, 18);
    if (decimais > 0) out += f.SeparadorDecimal + std::string(decimais, '0');
    return out;
}

}  // namespace

bool Branco(char c) {
    // Compared as unsigned, so bytes from 0x80 up, accented letters included, are not blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string RemoveAcentos(std::string_view texto) {
    std::string out(texto);
    for (char& c : out) c = static_cast<char>(kAcentos[static_cast<unsigned char>(c)]);
    return out;
}

std::string SubstituiTexto(std::string_view texto, std::string_view procurado,
                           std::string_view substituto) {
    std::string out(texto);
    if (procurado.empty()) return out;
    if (substituto.find(procurado) != std::string_view::npos)
        throw Error("SubstituiTexto: the replacement holds the searched text");
    // Searching again from the start finds nothing before the last match's
    // start minus the searched length: that part of the text has not changed.
    size_t inicio = 0;
    size_t pos;
    while ((pos = out.find(procurado, inicio)) != std::string::npos) {
        out.replace(pos, procurado.size(), substituto);
        // For "aabb" without "ab": the match at 1 leaves "ab", the search resumes at 0, and that
        // match then leaves "".
        inicio = pos >= procurado.size() - 1 ? pos - (procurado.size() - 1) : 0;
    }
    return out;
}

std::string SubstituiTodas(std::string_view texto, std::string_view procurado,
                           std::string_view substituto) {
    if (procurado.empty()) return std::string(texto);
    std::string out;
    out.reserve(texto.size());
    size_t inicio = 0;
    size_t pos;
    while ((pos = texto.find(procurado, inicio)) != std::string_view::npos) {
        out.append(texto.substr(inicio, pos - inicio));
        out.append(substituto);
        // Resuming after the whole match prevents overlap: "aaa" with "aa" replaced keeps the last
        // "a".
        inicio = pos + procurado.size();
    }
    out.append(texto.substr(inicio));
    return out;
}

void SubstituiTodasNoLugar(std::string& texto, std::string_view procurado,
                           std::string_view substituto) {
    if (procurado.empty()) return;
    size_t pos = texto.find(procurado);
    if (pos == std::string::npos) return;
    // A longer replacement would overwrite bytes not yet read, so the text is rebuilt in a copy.
    if (substituto.size() > procurado.size()) {
        texto = SubstituiTodas(texto, procurado, substituto);
        return;
    }
    // Writing never passes reading, so what is still to be searched is the
    // original text.
    size_t escrito = pos, lido = pos;
    while (pos != std::string::npos) {
        // Moves the unmatched run before this match down to the write position; memmove because
        // the ranges can overlap.
        if (pos > lido) {
            std::memmove(texto.data() + escrito, texto.data() + lido, pos - lido);
            escrito += pos - lido;
        }
        std::memcpy(texto.data() + escrito, substituto.data(), substituto.size());
        escrito += substituto.size();
        lido = pos + procurado.size();
        pos = texto.find(procurado, lido);
    }
    // The tail moves down and the string is cut to what was written: "xaay" with "aa" replaced by
    // "b" gives escrito 2, lido 3, resto 1, so "xby".
    const size_t resto = texto.size() - lido;
    std::memmove(texto.data() + escrito, texto.data() + lido, resto);
    texto.resize(escrito + resto);
}

std::string SubstituiCaracteres(std::string_view texto, std::string_view caracteres,
                                std::string_view substituto) {
    std::string out(texto);
    // Each pass works on the previous result, so a replacement holding a later character of the
    // set is replaced again.
    for (char c : caracteres) out = SubstituiTexto(out, std::string_view(&c, 1), substituto);
    return out;
}

std::string RepeteTexto(std::string_view texto, int32_t quantidade) {
    std::string out;
    if (quantidade <= 0) return out;
    out.reserve(texto.size() * static_cast<size_t>(quantidade));
    for (int32_t i = 0; i < quantidade; ++i) out += texto;
    return out;
}

std::string DireitaTexto(std::string_view texto, int32_t quantidade) {
    if (quantidade <= 0) return {};
    if (static_cast<size_t>(quantidade) >= texto.size()) return std::string(texto);
    return std::string(texto.substr(texto.size() - static_cast<size_t>(quantidade)));
}

// For 0 or more, the text loses its thousands separators, `largura` zeros go in front, and the
// last `largura` characters are kept: 7 in width 2 goes "7", then "007", then "07".
std::string FormataNumero(int32_t valor, int32_t largura, int32_t decimais, bool removePontos) {
    const std::string milhar(1, FormatosProcesso().SeparadorMilhar);
    std::string texto = NumeroComMilhar(valor, largura, decimais);
    if (removePontos) texto = SubstituiCaracteres(texto, ".", "");
    if (valor >= 0) {
        texto = RepeteTexto("0", largura) + SubstituiTexto(texto, milhar, "");
    } else {
        // Each pass rebuilds the text as "-0" plus what follows the sign, without separators,
        // which adds one character: -7 in width 3 goes from "-7" to "-07".
        while (static_cast<int32_t>(texto.size()) < largura) {
            texto =
                "-0" + SubstituiTexto(texto.substr(1, static_cast<size_t>(largura)), milhar, "");
        }
    }
    return DireitaTexto(texto, largura);
}

void Aguarda(int32_t milissegundos) {
    if (milissegundos <= 0) return;
    using Relogio = std::chrono::steady_clock;
    const auto fim = Relogio::now() + std::chrono::milliseconds(milissegundos);
    // Sleeps again for the remainder whenever sleep_for returns early, so the wait is never
    // shorter than asked.
    for (auto agora = Relogio::now(); agora < fim; agora = Relogio::now())
        std::this_thread::sleep_for(fim - agora);
}

std::string TextoDescrRetorno(std::string_view texto, std::string_view prefixo) {
    // The prefix is cut to the limit first, and the text fills whatever room is left.
    std::string r(prefixo.substr(0, kTamanhoDescrRetorno));
    for (const char c : texto) {
        if (r.size() >= kTamanhoDescrRetorno) break;
        if (c != '\xB4' && c != '`') r += c;
    }
    return r;
}

std::string Trim(std::string_view texto) {
    size_t i = 0, n = texto.size();
    while (i < n && Branco(texto[i])) ++i;
    while (n > i && Branco(texto[n - 1])) --n;
    return std::string(texto.substr(i, n - i));
}

void TrimNoLugar(std::string& texto) {
    size_t n = texto.size();
    while (n > 0 && Branco(texto[n - 1])) --n;
    texto.resize(n);
    size_t i = 0;
    while (i < n && Branco(texto[i])) ++i;
    texto.erase(0, i);
}

bool SoBrancos(std::string_view texto) {
    for (char c : texto)
        if (!Branco(c)) return false;
    return true;
}

std::string UpperCase(std::string_view texto) {
    std::string out(texto);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    // std::equal over both ranges also compares lengths, so texts of different lengths are never
    // equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto maiuscula = [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
        };
        return maiuscula(x) == maiuscula(y);
    });
}

bool SameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // 'é' and 'É' compare equal; bytes with no case compare exactly.
        return MaiusculaCp1252(static_cast<unsigned char>(x)) ==
               MaiusculaCp1252(static_cast<unsigned char>(y));
    });
}

}  // namespace tav
