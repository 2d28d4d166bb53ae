#pragma once

// The process-wide date and number formats, and the number readers and
// writers the rest of the service uses; the dates are in text/date_time.hpp.
//
// Short date "dd/mm/yyyy" with the system's date separator, short time
// "hh:nn", time separator ":", decimal separator ",", thousands separator ".",
// two-digit-year window 50. Set once at start (DefineFormatosProcesso) and
// read everywhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/date_time.hpp"

namespace tav {

struct Formatos {
    char SeparadorData = '/';  // the system's; never set by the service
    char SeparadorHora = ':';
    char SeparadorDecimal = ',';
    char SeparadorMilhar = '.';
    int JanelaSeculo = 50;  // two-digit-year window
};

// The formats in force for the whole process.
const Formatos& FormatosProcesso();

// Sets the service's formats: everything but the date separator, which is
// taken from the system.
void DefineFormatosProcesso();

// For tests: replaces the formats in force.
void DefineFormatosProcesso(const Formatos& formatos);

// Up to 15 significant digits, "," as decimal separator, no grouping, no
// exponent for ordinary magnitudes ("12,5", "0,1", "-3", "1E20").
std::string FloatParaTexto(double valor);
// The same general format with `digitos` significant digits (1 to 15):
// scientific when the integer part has more digits than that, or below 1E-4.
std::string FormataFloatGeral(double valor, int digitos);

// Text to a floating-point value; raises Error "'<text>' is not a valid
// floating point value" on bad text.
double TextoParaFloat(std::string_view texto);

// The integer readers. Each takes decimal digits and says what it takes
// beyond them, and how it answers text it does not take.
//
// The system's own reading of an integer setting: blanks before, a sign,
// decimal or hexadecimal after "$", "0x" or "0X" (hexadecimal reaches FFFFFFFF
// and wraps). Raises Error "'<text>' is not a valid integer value".
int32_t TextoParaInteiro(std::string_view texto);
// As TextoParaInteiro, decimal only: blanks before, a sign, 32 bits.
int32_t TextoParaInteiroDecimal(std::string_view texto);
// Digits only (no blank, no sign), at least one, up to `maximo`; nullopt
// otherwise. For numbers that name something (a record, a time stamp).
std::optional<int64_t> NaturalDecimal(std::string_view texto, int64_t maximo = INT64_MAX);
// Exactly `quantidade` digits (a field of a fixed-width date); nullopt otherwise.
std::optional<int> DigitosFixos(std::string_view texto, size_t quantidade);
// 1 to `maximo` digits at texto[i], advancing i past them; the count read
// (0: no digit there, valor 0).
int LeDigitos(std::string_view texto, size_t& i, int maximo, int& valor);

}  // namespace tav
