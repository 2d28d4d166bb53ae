#pragma once

// Conversions between the internal Windows-1252 texts and Unicode.
//
// Every internal text is a std::string of Windows-1252 bytes. Unicode appears
// only at the edges: UTF-16 towards ODBC, UTF-8 on the wire and in files on
// POSIX. A character that Windows-1252 lacks becomes "?".

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The Unicode code point of one Windows-1252 byte. The five unassigned
// positions (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to their own number.
char32_t Cp1252ToCodePoint(unsigned char c);

// The Windows-1252 byte of a code point, or '?' when the code page lacks it.
char CodePointToCp1252(char32_t cp);

std::string Cp1252ToUtf8(std::string_view text);
std::u16string Cp1252ToUtf16(std::string_view text);
// The same for a text the caller gives up (left empty): it is cut into pieces
// that are given back one by one as they are converted, so that a long text
// and its UTF-16 form (twice its size) are never held whole together.
std::u16string MoveToUtf16(std::string&& text);

// Invalid UTF-8 (bad sequences, overlongs, surrogates, truncation) gives
// nothing, so that the caller decides what stands in for it.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8);

// Unpaired surrogates become "?".
std::string Utf16ToCp1252(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Decodes the UTF-8 sequence at text[i] into cp and advances i; false, with i
// unchanged, for a malformed, overlong, surrogate or out-of-range sequence.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& cp);

// Writes cp as UTF-8 at destino (up to 4 bytes); gives the end written.
char* EscreveUtf8(char* destino, char32_t cp);

// Between the two Unicode forms, for texts that never pass through the code
// page. Invalid UTF-8 gives nothing; an unpaired surrogate becomes U+FFFD.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The system's text encoding for files people read and for the console:
// UTF-8 on POSIX, Windows-1252 on Windows. Invalid input from a file is read
// byte by byte as Windows-1252 rather than dropped.
std::string ToSystemText(std::string_view cp1252);
std::string FromSystemText(std::string_view system);
// True when the bytes are valid in the system's text encoding (well-formed
// UTF-8 on POSIX; every byte is a Windows-1252 character on Windows).
bool IsValidSystemText(std::string_view system);

// A Windows-1252 path as the operating system names it (UTF-8 bytes on POSIX,
// UTF-16 on Windows), for std::filesystem calls.
std::filesystem::path ToSystemPath(std::string_view cp1252);

// fopen of a Windows-1252 path; nullptr with errno set on failure.
std::FILE* AbreArquivo(std::string_view caminho, const char* modo);

// fopen for writing ("ab" or "wb") of a file the service owns: made readable
// by its owner only, and never through a link in its place (refused, with
// errno set, as any failure). nullptr with errno set on failure.
std::FILE* AbreArquivoProprio(std::string_view caminho, const char* modo);

// Cuts the file back to tamanho bytes (what a failed append left); false when
// it cannot.
bool RecuaArquivo(std::FILE* arquivo, long long tamanho);

// Whether GravaLinha adds to the end of the file or replaces it.
enum class Gravacao { Acrescenta, Substitui };

// Writes texto (an internal text) and a CR LF to the file in the system's
// text encoding; a missing file is made (owner only), a link in its place is
// refused. Raises Error with the system's text of the failure; the file is
// closed in every case, and an append that failed (a full disk) is cut back,
// so that no torn line is left.
void GravaLinha(std::string_view caminho, std::string_view texto, Gravacao modo);
// The same for a line in two parts, written one after the other: a long
// text is converted a piece at a time, never copied whole.
void GravaLinha(std::string_view caminho, std::string_view inicio, std::string_view texto,
                Gravacao modo);

// Writes an internal text to f in the system's encoding, a piece at a time;
// false when a write fails.
bool EscreveTextoSistema(std::FILE* f, std::string_view texto);

}  // namespace tav
