#pragma once

// The system's fixed texts as Windows-1252 bytes, made at compile time from
// the UTF-8 sources, so that no compiler option decides what reaches the wire
// and the logs.
//
//   U"Serviço Iniciado"_cp   a const char[N] of Windows-1252 bytes with its
//                            terminator: it converts to const char* and
//                            std::string_view, joins a std::string with +,
//                            and initialises constexpr tables, as the plain
//                            literal did
//   U'ç'_cp                  the byte of one character, a char
//
// The literal is written with the U prefix so that each element is one code
// point: escapes keep their byte meaning ("\xE7" and "\347" are the byte
// 0xE7, "\xC3\xA7" the two bytes of UTF-8, as in a plain literal). Adjacent
// literals and macros join it as usual: U"Versão "_cp TAV_VERSION. A
// character the code page lacks stops the build. tools/cp1252_literals.py
// writes plain literals in this form.

#include <cstddef>

namespace tav {
namespace cp1252_literal {

// U+0000..U+00FF are the byte of the same number (0x80..0x9F, C1 controls
// nobody types, stand for the raw byte an escape gave); the 27 characters of
// 0x80..0x9F map to their position.
constexpr char ByteOf(char32_t c) {
    if (c <= 0xFF) return static_cast<char>(c);
    constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    }
    // Reached during constant evaluation, this stops the build: the literal
    // holds a character that Windows-1252 lacks.
    throw "character outside Windows-1252 in a _cp literal";
}

template <std::size_t N>
struct Bytes {
    char bytes[N];
};

// One array per distinct literal, shared by every use: its bytes and a
// terminator.
template <char32_t... C>
inline constexpr Bytes<sizeof...(C) + 1> kBytes{{ByteOf(C)..., '\0'}};

}  // namespace cp1252_literal

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-string-literal-operator-template"
#endif
template <typename T, T... C>
consteval const auto& operator""_cp() {
    static_assert(sizeof(T) == sizeof(char32_t), "write the literal as U\"...\"_cp");
    return cp1252_literal::kBytes<static_cast<char32_t>(C)...>.bytes;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

consteval char operator""_cp(char32_t c) {
    return cp1252_literal::ByteOf(c);
}

}  // namespace tav

// Available outside namespace tav too (tools, tests at file scope), without a
// using directive in each file.
using tav::operator""_cp;
