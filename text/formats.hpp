#pragma once

// The process-wide date and number formats, and the conversions between them
// and text that the rest of the service uses.
//
// Short date "dd/mm/yyyy" with the system's date separator, short time
// "hh:nn", time separator ":", decimal separator ",", thousands separator ".",
// two-digit-year window 50. Set once at start (DefineFormatosProcesso) and
// read everywhere else.

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// A calendar date and a time of day, local time, no zone.
struct DataHora {
    int Ano = 1899, Mes = 12, Dia = 30;
    int Hora = 0, Minuto = 0, Segundo = 0, Milissegundo = 0;
    bool operator==(const DataHora&) const = default;
};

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

// The current local date and time.
DataHora Agora();

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (negative before it), with no time zone involved.
int64_t DiasDesde1970(int ano, int mes, int dia);

// Seconds since 1970-01-01 UTC of a local date and time (the system's time
// zone and its daylight-saving rules; an hour skipped or repeated by a clock
// change is taken as the system takes it).
int64_t SegundosEpoca(const DataHora& local);
// The local date and time of seconds since 1970-01-01 UTC.
DataHora DataHoraLocal(int64_t segundos);
// Seconds east of UTC of the local time at that instant.
int DeslocamentoUtc(int64_t segundos);
// "yyyy-mm-ddThh:nn:ss+hh:mm": ISO 8601 with the local time's offset from UTC.
std::string TextoIso8601(const DataHora& local);

// The system's date separator: the user's regional settings on Windows, the
// locale's short date on POSIX; "/" when nothing sensible is found.
char SeparadorDataSistema();

// The date and time in a pattern of d, dd, m, mm, yy, yyyy, h, hh, n, nn, s,
// ss, z, zzz; "/" stands for the date separator and ":" for the time
// separator; everything else is copied.
std::string FormatDateTime(std::string_view formato, const DataHora& valor);

// "dd/mm/yyyy hh:nn:ss"; the date alone when the time is midnight.
std::string DataHoraParaTexto(const DataHora& valor);
// "dd/mm/yyyy".
std::string DataParaTexto(const DataHora& valor);
// "hh:nn:ss".
std::string HoraParaTexto(const DataHora& valor);
// Up to 15 significant digits, "," as decimal separator, no grouping, no
// exponent for ordinary magnitudes ("12,5", "0,1", "-3", "1E20").
std::string FloatParaTexto(double valor);
// The same general format with `digitos` significant digits (1 to 15):
// scientific when the integer part has more digits than that, or below 1E-4.
std::string FormataFloatGeral(double valor, int digitos);

// The year that a two-digit year stands for in the window of the process's
// formats, counted from the given current year (2024: 73 -> 2073, 74 -> 1974).
int AnoDaJanela(int doisDigitos, int anoAtual);

// Text to value; each raises Error with a conversion message naming the text
// ("'12x' is not a valid integer value" and the like) on bad text.
DataHora TextoParaDataHora(std::string_view texto);
double TextoParaFloat(std::string_view texto);
int32_t TextoParaInteiro(std::string_view texto);

}  // namespace tav
