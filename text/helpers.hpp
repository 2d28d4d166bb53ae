#pragma once

// Small text and number helpers shared across the service. Every one works on
// Windows-1252 byte strings and compares exactly unless its name says
// otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Folds the accented letters of the code page to plain ones ("Ação Ñandú nº 5"
// -> "Acao Nandu n. 5"); every other byte is kept, so the length never changes.
std::string RemoveAcentos(std::string_view texto);

// Replaces the first occurrence and searches again from the start until none
// is left, so occurrences brought together by a removal go too ("aabb" without
// "ab" is empty). An empty searched text changes nothing. A replacement that
// contains the searched text would never end: raises Error instead.
std::string SubstituiTexto(std::string_view texto, std::string_view procurado,
                           std::string_view substituto);

// One left-to-right pass replacing every occurrence, without overlap; text that
// a replacement brings together is not searched again ("aabb" without "ab" is
// "ab"). An empty searched text changes nothing.
std::string SubstituiTodas(std::string_view texto, std::string_view procurado,
                           std::string_view substituto);

// SubstituiTodas in the text's own storage, for a replacement no longer than
// what it replaces (a longer one is done by SubstituiTodas, in a copy); the
// text is not touched where nothing is found.
void SubstituiTodasNoLugar(std::string& texto, std::string_view procurado,
                           std::string_view substituto);

// SubstituiTexto for each character of the set, in the set's order.
std::string SubstituiCaracteres(std::string_view texto, std::string_view caracteres,
                                std::string_view substituto);

// The text concatenated count times; empty for a count of 0 or less.
std::string RepeteTexto(std::string_view texto, int32_t quantidade);

// The last count characters; the whole text when count is not smaller than its
// length; empty for a count of 0 or less.
std::string DireitaTexto(std::string_view texto, int32_t quantidade);

// Fixed-width decimal text of an integer in the process's number format: for
// 0 or more with digits that fit, zero-padded to exactly `largura` (7, 2 ->
// "07"). Negative and oversized values follow the system's own (odd) rules.
std::string FormataNumero(int32_t valor, int32_t largura, int32_t decimais, bool removePontos);

// Returns once at least the given milliseconds have passed on a monotonic
// clock; 0 or less returns at once. The thread sleeps meanwhile and handles
// nothing else.
void Aguarda(int32_t milissegundos);

// The text an event table's DescrRetorno column takes from a mark: the
// prefix, then the text without acute accents ("´") and backquotes, the
// whole cut to kTamanhoDescrRetorno characters. The text is read only as far
// as needed, since a portal's message may be megabytes long.
inline constexpr size_t kTamanhoDescrRetorno = 300;
std::string TextoDescrRetorno(std::string_view texto, std::string_view prefixo = {});

// Removes every byte <= ' ' (blanks, tabs, line breaks, control bytes) at both
// ends, as the system's "blanks removed at both ends" always means.
// What Trim removes: a blank or a control character.
bool Branco(char c);
std::string Trim(std::string_view texto);
// Trim in the text's own storage.
void TrimNoLugar(std::string& texto);
// True when Trim would leave nothing.
bool SoBrancos(std::string_view texto);

// Upper case of ASCII letters only (hexadecimal serials, SQL names).
std::string UpperCase(std::string_view texto);
// Equal without regard to the case of Windows-1252 letters.
bool SameText(std::string_view a, std::string_view b);
// Equal without regard to the case of ASCII letters only (SQL, XML and HTTP
// names, command-line switches); accented letters compare exactly.
bool SameTextAscii(std::string_view a, std::string_view b);

// QuotedStr (SQL string literals) lives with the database layer, database/ado.hpp.

}  // namespace tav
