/*
 * Converts between internal Windows-1252 byte strings and UTF-8 or UTF-16. DecodeUtf8 and
 * EscreveUtf8 handle one code point at a time, and every UTF-8 path goes through them.
 * Cp1252ToCodePoint and CodePointToCp1252 use the 32-entry kHigh table for 0x80..0x9F and pass
 * every other byte through as the same number. The Windows-1252 conversions use TrechoAscii to
 * skip ASCII runs eight bytes at a time, and they size their output before writing. UTF-8 input is
 * walked by a template that stops at the first bad sequence; UTF-16 input is walked by one that
 * joins surrogate pairs.
 */
#include "text/codepage.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tav {

// The lead byte gives the length and the first bits, and each continuation byte then adds six
// bits. Example: "€" is E2 82 AC, so len is 3 and cp starts at 2. Next cp becomes (2<<6)|0x02 =
// 0x82, then (0x82<<6)|0x2C = 0x20AC, which is at least min 0x800, so it is accepted.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above is refused here.
        return false;
    }
    // A sequence cut off by the end of the text is refused. i moves only on success, so every
    // false return leaves it where it was.
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is refused rather
    // than read as a second encoding of NUL.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

// The caller must provide room for four bytes. Values above 0x10FFFF are not checked and are
// written in the four-byte form.
char* EscreveUtf8(char* destino, char32_t cp) {
    auto* w = reinterpret_cast<unsigned char*>(destino);
    if (cp < 0x80) {
        *w++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
        *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
        *w++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *w++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return reinterpret_cast<char*>(w);
}

namespace {

// 0x80..0x9F, the only range where Windows-1252 departs from Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, EscreveUtf8(bytes, cp));
}

// Calls each with every code point of the text; stops and answers false at
// the first sequence DecodeUtf8 refuses.
template <class F>
bool ForEachCodePoint(std::string_view utf8, F&& each) {
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size()) {
        if (!DecodeUtf8(utf8, i, cp)) return false;
        each(cp);
    }
    return true;
}

// Calls each with every code point of the text; an unpaired surrogate gives
// U+FFFD.
template <class F>
void ForEachCodePoint(std::u16string_view utf16, F&& each) {
    // A high surrogate followed by a low one forms a single code point. Example: D83D DE00 gives
    // 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. Any other surrogate becomes U+FFFD.
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        each(cp);
    }
}

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
    return c;
}

char CodePointToCp1252(char32_t cp) {
    // Below 0x80 and from 0xA0 to 0xFF, the byte equals the code point. Other values are searched
    // for in kHigh. So U+0081 maps back to 0x81 because the table holds it, while U+0080 gives
    // '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (size_t k = 0; k < kHigh.size(); ++k) {
        if (kHigh[k] == cp) return static_cast<char>(0x80 + k);
    }
    return '?';
}

// Envelopes, answers and log texts are mostly ASCII and run to kilobytes on
// every relay: the conversions size their output once and pass ASCII eight
// bytes at a time.
namespace {

constexpr uint64_t kBitsAltos = 0x8080808080808080ull;

// Length of the ASCII run that starts at text[i].
size_t TrechoAscii(std::string_view text, size_t i) {
    const size_t inicio = i;
    // Each eight-byte word is copied out with memcpy, which avoids unaligned reads. A word with
    // any high bit stops the fast loop, and the byte loop then finds the exact end of the run,
    // including a tail shorter than eight bytes.
    for (uint64_t bloco; i + 8 <= text.size(); i += 8) {
        std::memcpy(&bloco, text.data() + i, 8);
        if (bloco & kBitsAltos) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i - inicio;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
    size_t size = text.size();
    // This first pass only counts. Each non-ASCII byte adds 1 byte when its code point is below
    // 0x800 and 2 bytes otherwise. Example: "a€" starts at size 2, and € (0x20AC) adds 2, giving 4
    // bytes. The ++i steps past the byte just counted.
    for (size_t i = 0; (i += TrechoAscii(text, i)) < text.size(); ++i)
        size += Cp1252ToCodePoint(static_cast<unsigned char>(text[i])) < 0x800 ? 1 : 2;
    std::string out(size, '\0');
    char* p = out.data();
    // The second pass copies each ASCII run whole and then encodes one non-ASCII byte. It fills
    // exactly the size counted above.
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t ascii = TrechoAscii(text, i);
        std::memcpy(p, text.data() + i, ascii);
        p += ascii;
        if ((i += ascii) == text.size()) break;
        p = EscreveUtf8(p, Cp1252ToCodePoint(static_cast<unsigned char>(text[i])));
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    char16_t* p = out.data();
    // Every byte is first copied as its own unit, which is already right except for 0x80..0x9F.
    // The second loop then revisits only the bytes outside ASCII runs.
    for (size_t i = 0; i < text.size(); ++i) p[i] = static_cast<unsigned char>(text[i]);
    for (size_t i = 0; (i += TrechoAscii(text, i)) < text.size(); ++i)
        p[i] = static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(text[i])));
    return out;
}

std::u16string MoveToUtf16(std::string&& text) {
    // Texts of up to 1 MiB are converted in one go; longer ones are cut into pieces of that size.
    constexpr size_t kPedaco = 1 << 20;
    // The text is moved into a local and then cleared, so the caller's string is left empty
    // however the move left it.
    std::string texto = std::move(text);
    text.clear();
    if (texto.size() <= kPedaco) return Cp1252ToUtf16(texto);
    std::vector<std::string> pedacos;
    pedacos.reserve(texto.size() / kPedaco + 1);
    for (size_t i = 0; i < texto.size(); i += kPedaco) pedacos.push_back(texto.substr(i, kPedaco));
    // The reserved room is touched only as it is written.
    std::u16string out;
    out.reserve(texto.size());
    // The whole text is released before conversion starts. From then on, each piece is freed as
    // soon as its UTF-16 form has been appended.
    std::string().swap(texto);
    for (std::string& pedaco : pedacos) {
        out += Cp1252ToUtf16(pedaco);
        std::string().swap(pedaco);
    }
    return out;
}

// ASCII runs are copied as they are, and each other sequence is decoded. A single invalid sequence
// throws away everything and gives nullopt. Characters the code page lacks become '?'.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size()) {
        const size_t ascii = TrechoAscii(utf8, i);
        out.append(utf8.data() + i, ascii);
        if ((i += ascii) == utf8.size()) break;
        if (!DecodeUtf8(utf8, i, cp)) return std::nullopt;
        out += CodePointToCp1252(cp);
    }
    return out;
}

std::string Utf16ToCp1252(std::u16string_view utf16) {
    // Every column the database returns passes here: one byte per unit but
    // for pairs, written in place.
    std::string out(utf16.size(), '\0');
    char* p = out.data();
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t c = utf16[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Pairs and lone surrogates (U+FFFD) lie outside the code page.
            if (c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                utf16[i + 1] <= 0xDFFF)
                ++i;
            *p++ = '?';
        } else {
            *p++ = CodePointToCp1252(c);
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    return ForEachCodePoint(bytes, [](char32_t) {});
}

// A UTF-8 text never has fewer bytes than its UTF-16 form has units, so this reservation is always
// enough.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const bool valid = ForEachCodePoint(utf8, [&out](char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    if (!valid) return std::nullopt;
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Reserving 1.5 bytes per unit covers mostly-ASCII text. The string grows as needed when the
    // text is rich in three-byte characters.
    out.reserve(utf16.size() + utf16.size() / 2);
    ForEachCodePoint(utf16, [&out](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

}  // namespace tav
