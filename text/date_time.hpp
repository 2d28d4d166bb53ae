#pragma once

// Every date and time the service reads or writes, in one place: the
// calendar, the clock, and the reader and writer of each text form.
//
// Two kinds of time meet here, and are never mixed up:
// - an instant: seconds since 1970-01-01 UTC (int64_t). What the service
//   stamps itself (an acceptance received, a sign of life) is kept as one, or
//   as ISO 8601 with its offset, which names one; every age and "older than"
//   is the difference of two instants.
// - a date and time without zone (DataHora): what a person reads (the log,
//   file and folder names, /STATUS) in this machine's local time, and the
//   peers' texts (the portal's transmission time, the database's GetDate()),
//   which are carried as they come and never read as this machine's time.
//
// | Form                            | Example                     | Writer / reader |
// |---------------------------------|-----------------------------|-------------------------------------|
// | ISO 8601 with offset            | 2026-12-17T06:10:00-03:00   | Iso8601Local, TextoIso8601 /
// LeIso8601, InstanteIso8601 | | ISO 8601 without zone           | 2026-12-17T06:10:00         |
// Iso8601SemZona / LeIso8601          | | the database's compact text     | 20261217 06:10:00 |
// TextoCompacto / LeTextoCompacto     | | the status file's cycle times   | 2026-12-17 06:10:00 |
// TextoSituacao / LeTextoSituacao     | | the daily log's name            | 2026-12-17 | NomeDiario
// / LeNomeDiario           | | a log line's time               | 17/12/2026 06:10:00         |
// CarimboLinhaLog                     | | a dump file's stamp             | 20261217_061000045 |
// CarimboArquivo                      | | a set-aside file's stamp        | 20261217-061000 |
// CarimboCopia                        | | the process's short date        | 17/12/2026 |
// DataParaTexto... / TextoParaDataHora |

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

// A calendar date and a time of day, with no zone: local time, or a peer's
// wall time as it was written.
struct DataHora {
    int Ano = 1899, Mes = 12, Dia = 30;
    int Hora = 0, Minuto = 0, Segundo = 0, Milissegundo = 0;
    bool operator==(const DataHora&) const = default;
};

// --- the calendar (proleptic Gregorian, no zone) -----------------------------

bool AnoBissexto(int ano);
// 28 to 31; 0 for a month outside 1..12.
int DiasDoMes(int ano, int mes);
// Days since 1970-01-01 (negative before it).
int64_t DiasDesde1970(int ano, int mes, int dia);
// The date of a count of DiasDesde1970; the time fields are zero.
DataHora DataDosDias(int64_t dias);
// Year 1..9999, month, day of that month, hour 0..23, minute and second 0..59.
bool DataHoraValida(const DataHora& d);

// --- instants -----------------------------------------------------------------

// Now, from the system clock: seconds since 1970-01-01 UTC.
int64_t AgoraUtc();
// The fields read as UTC, with no zone involved (the milliseconds dropped).
int64_t SegundosUtc(const DataHora& utc);
// The UTC date and time of an instant.
DataHora DataHoraUtc(int64_t segundos);

// --- this machine's local time (the system's zone and its rules) --------------

// The current local date and time.
DataHora Agora();
// The instant of a local date and time. An hour skipped or repeated by a
// clock change is taken as the system takes it: prefer an instant stamped by
// the clock (AgoraUtc) where one is at hand.
int64_t SegundosEpoca(const DataHora& local);
// The local date and time of an instant.
DataHora DataHoraLocal(int64_t segundos);
// Seconds east of UTC of the local time at that instant.
int DeslocamentoUtc(int64_t segundos);

// --- ISO 8601 -------------------------------------------------------------------

// "yyyy-mm-ddThh:nn:ss+hh:mm": the instant in local time, with its offset.
std::string Iso8601Local(int64_t segundos);
// The same for a local date and time (SegundosEpoca decides an ambiguous hour).
std::string TextoIso8601(const DataHora& local);
// "yyyy-mm-ddThh:nn:ss": a wall time whose zone is not known.
std::string Iso8601SemZona(const DataHora& d);

// An ISO 8601 date-time as read: its fields as written and, when it has one,
// its offset in seconds east of UTC.
struct LeituraIso8601 {
    DataHora Campos;
    std::optional<int> Deslocamento;
    // The instant, when the text names one (it has an offset).
    std::optional<int64_t> Instante() const;
};
// "yyyy-mm-ddThh:nn:ss", then optionally a fraction ("." or "," and 1 to 9
// digits; the first three kept as milliseconds), then optionally "Z",
// "+hh:mm", "+hhmm" or "+hh" (or "-"). Seconds may be left out
// ("yyyy-mm-ddThh:nn"). Nothing else may follow; nullopt otherwise.
std::optional<LeituraIso8601> LeIso8601(std::string_view texto);
// The instant of an ISO 8601 text with an offset; nullopt without one.
std::optional<int64_t> InstanteIso8601(std::string_view texto);

// --- the database's compact text ----------------------------------------------

// "yyyymmdd hh:nn:ss", as DtIntegracao is written.
std::string TextoCompacto(const DataHora& d);
// Exactly that form; nullopt for anything else or an impossible date.
std::optional<DataHora> LeTextoCompacto(std::string_view texto);

// --- the service's own files ----------------------------------------------------

// "yyyy-mm-dd hh:nn:ss", local time: the status file's cycle start and end.
std::string TextoSituacao(const DataHora& local);
std::optional<DataHora> LeTextoSituacao(std::string_view texto);
// "yyyy-mm-dd": the daily log's name (without ".txt").
std::string NomeDiario(const DataHora& local);
std::optional<DataHora> LeNomeDiario(std::string_view texto);
// "dd/mm/yyyy hh:nn:ss" with the process's separators: a log line's time.
std::string CarimboLinhaLog(const DataHora& local);
// "yyyymmdd_hhnnsszzz": names the dump files of one relay.
std::string CarimboArquivo(const DataHora& local);
// "yyyymmdd-hhnnss": names a file set aside.
std::string CarimboCopia(const DataHora& local);

// --- the process's formats (Formatos in text/formats.hpp) -----------------------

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
// The year that a two-digit year stands for in the window of the process's
// formats, counted from the given current year (2024: 73 -> 2073, 74 -> 1974).
int AnoDaJanela(int doisDigitos, int anoAtual);
// "dd/mm/yyyy[ hh:nn[:ss[.zzz]]]" with the process's separators; raises Error
// "'<text>' is not a valid date and time" otherwise.
DataHora TextoParaDataHora(std::string_view texto);

// The system's date separator: the user's regional settings on Windows, the
// locale's short date on POSIX; "/" when nothing sensible is found.
char SeparadorDataSistema();

}  // namespace tav
