/*
 * Converts between calendar dates, instants and the text forms the service reads and writes. Plain
 * arithmetic on the proleptic Gregorian calendar, counting 400-year eras from 0000-03-01, turns a
 * date into days since 1970 and back, and SegundosUtc and DataHoraUtc build on it. Local time
 * comes from Agora, SegundosEpoca, DataHoraLocal and DeslocamentoUtc, which the platform files
 * define. The fixed-width readers share LeCampos, which matches a template and fills DataHora
 * fields through member pointers. FormatDateTime and TextoParaDataHora use whatever separators and
 * century window FormatosProcesso holds at the moment of the call.
 */
#include "text/date_time.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// Pads the magnitude with zeros and puts the sign before them, so -5 at width 2 gives "-05" and
// 123 at width 2 stays "123".
std::string ComZeros(int valor, int largura) {
    std::string s = std::to_string(valor < 0 ? -valor : valor);
    if (static_cast<int>(s.size()) < largura) s.insert(0, largura - s.size(), '0');
    return valor < 0 ? "-" + s : s;
}

// The fixed-width fields of a text: each a run of digits at its place, the
// separators between them exactly as given.
struct Campo {
    // The offset and length of the field's digits in the text.
    size_t Inicio, Tamanho;
    // The DataHora member that receives the field's value.
    int DataHora::*Destino;
};

// The text must have the template's length, and each template character other than '9' must appear
// exactly. Digits are checked field by field afterwards, so "2026-12-17" matches "9999-99-99".
std::optional<DataHora> LeCampos(std::string_view texto, std::string_view molde,
                                 std::initializer_list<Campo> campos) {
    if (texto.size() != molde.size()) return std::nullopt;
    for (size_t i = 0; i < molde.size(); ++i) {
        if (molde[i] != '9' && texto[i] != molde[i]) return std::nullopt;
    }
    DataHora d;
    for (const Campo& c : campos) {
        // DigitosFixos wants exactly Tamanho digits, so a sign or a blank inside a '9' slot fails
        // here.
        const auto valor = DigitosFixos(texto.substr(c.Inicio, c.Tamanho), c.Tamanho);
        if (!valor) return std::nullopt;
        d.*c.Destino = *valor;
    }
    // Fields not listed keep DataHora's defaults, so the daily log's name reads with a time of
    // 00:00:00. An impossible day such as 2026-02-30 is refused.
    if (!DataHoraValida(d)) return std::nullopt;
    return d;
}

[[noreturn]] void DataInvalida(std::string_view texto) {
    throw Error("'" + std::string(texto) + "' is not a valid date and time");
}

// The format letters that write one field: with its leading zeros up to
// `largura` digits when the letter is repeated that often, bare otherwise.
struct CampoFormato {
    char letra;
    int DataHora::*campo;
    int largura;
};
// The year is not in this table because its two widths are handled separately in FormatDateTime.
constexpr CampoFormato kCamposFormato[] = {
    {'d', &DataHora::Dia, 2},    {'m', &DataHora::Mes, 2},     {'h', &DataHora::Hora, 2},
    {'n', &DataHora::Minuto, 2}, {'s', &DataHora::Segundo, 2}, {'z', &DataHora::Milissegundo, 3},
};

// Expects the letter already lowercased; returns nullptr for any letter that writes no field.
const CampoFormato* CampoDaLetra(char letra) {
    for (const CampoFormato& c : kCamposFormato) {
        if (c.letra == letra) return &c;
    }
    return nullptr;
}

// Formats seconds east of UTC as "+hh:mm". For example, -10800 gives "-03:00". Leftover seconds
// below a minute are dropped.
std::string Deslocamento(int segundos) {
    const int minutos = (segundos < 0 ? -segundos : segundos) / 60;
    char texto[16];
    std::snprintf(texto, sizeof texto, "%c%02d:%02d", segundos < 0 ? '-' : '+', minutos / 60,
                  minutos % 60);
    return texto;
}

}  // namespace

// --- the calendar -----------------------------------------------------------------

bool AnoBissexto(int ano) {
    // 1900 is not a leap year, 2000 is.
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

int DiasDoMes(int ano, int mes) {
    static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mes < 1 || mes > 12) return 0;
    return mes == 2 && AnoBissexto(ano) ? 29 : kDias[mes - 1];
}

// Moves the year's start to March 1 so that February, with its leap day, is the last month. Trace
// for 1970-01-01: a=1969, era=4, anoEra=369, diaAno=306, diaEra=135080, and 4*146097+135080-719468
// = 0.
int64_t DiasDesde1970(int ano, int mes, int dia) {
    const int a = ano - (mes <= 2 ? 1 : 0);
    // This is floor division for negative years: a=-1 gives era -1, not 0.
    const int era = (a >= 0 ? a : a - 399) / 400;
    const int anoEra = a - era * 400;
    // Gives the day of the year counted from March 1, so March 1 is 0 and January 1 is 306.
    const int diaAno = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const int diaEra = anoEra * 365 + anoEra / 4 - anoEra / 100 + diaAno;
    return static_cast<int64_t>(era) * 146097 + diaEra - 719468;
}

// Trace for 0: z=719468, era=4, diaEra=135080, anoEra=369, diaAno=306, mp=10. That gives day 1,
// month 1, and year 369+1600+1 = 1970.
DataHora DataDosDias(int64_t dias) {
    // The inverse of DiasDesde1970: eras of 400 years from 0000-03-01.
    const int64_t z = dias + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t diaEra = z - era * 146097;
    // Removes the leap days within the era before dividing by 365, so the last day of a leap year
    // still counts in its own year.
    const int64_t anoEra = (diaEra - diaEra / 1460 + diaEra / 36524 - diaEra / 146096) / 365;
    const int64_t diaAno = diaEra - (365 * anoEra + anoEra / 4 - anoEra / 100);
    const int64_t mp = (5 * diaAno + 2) / 153;
    DataHora d;
    d.Dia = static_cast<int>(diaAno - (153 * mp + 2) / 5 + 1);
    d.Mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // mp 10 and 11 are January and February, which belong to the next calendar year.
    d.Ano = static_cast<int>(anoEra + era * 400 + (d.Mes <= 2 ? 1 : 0));
    return d;
}

bool DataHoraValida(const DataHora& d) {
    return d.Ano >= 1 && d.Ano <= 9999 && d.Mes >= 1 && d.Mes <= 12 && d.Dia >= 1 &&
           d.Dia <= DiasDoMes(d.Ano, d.Mes) && d.Hora >= 0 && d.Hora <= 23 && d.Minuto >= 0 &&
           d.Minuto <= 59 && d.Segundo >= 0 && d.Segundo <= 59 && d.Milissegundo >= 0 &&
           d.Milissegundo <= 999;
}

// --- instants -----------------------------------------------------------------------

int64_t AgoraUtc() {
    // duration_cast truncates the clock's finer ticks to whole seconds.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t SegundosUtc(const DataHora& d) {
    // Milissegundo is ignored.
    return DiasDesde1970(d.Ano, d.Mes, d.Dia) * 86400 + d.Hora * 3600 + d.Minuto * 60 + d.Segundo;
}

DataHora DataHoraUtc(int64_t segundos) {
    // Floor division keeps resto in 0..86399 for instants before 1970. For example, -1 gives day
    // -1 with resto 86399, which is 1969-12-31 23:59:59.
    const int64_t dias = (segundos >= 0 ? segundos : segundos - 86399) / 86400;
    const int64_t resto = segundos - dias * 86400;
    DataHora d = DataDosDias(dias);
    d.Hora = static_cast<int>(resto / 3600);
    d.Minuto = static_cast<int>(resto / 60 % 60);
    d.Segundo = static_cast<int>(resto % 60);
    return d;
}

// --- ISO 8601 -------------------------------------------------------------------------

std::string Iso8601Local(int64_t segundos) {
    // The offset is the one in force at that instant, so a date in summer time and one outside it
    // get different suffixes.
    return Iso8601SemZona(DataHoraLocal(segundos)) + Deslocamento(DeslocamentoUtc(segundos));
}

std::string TextoIso8601(const DataHora& local) {
    // The fields as the zone gives them back: an hour a clock change skipped
    // is named by the time it stands for.
    return Iso8601Local(SegundosEpoca(local));
}

// Milliseconds are not written.
std::string Iso8601SemZona(const DataHora& d) {
    char texto[40];
    std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d", d.Ano, d.Mes, d.Dia, d.Hora,
                  d.Minuto, d.Segundo);
    return texto;
}

std::optional<int64_t> LeituraIso8601::Instante() const {
    if (!Deslocamento) return std::nullopt;
    // The fields are read as if they were UTC, then the offset is removed. For example,
    // 06:10:00-03:00 gives the instant of 09:10:00 UTC.
    return SegundosUtc(Campos) - *Deslocamento;
}

std::optional<LeituraIso8601> LeIso8601(std::string_view t) {
    LeituraIso8601 r;
    DataHora& d = r.Campos;
    // Segundo and Milissegundo start at 0, so omitted seconds or an omitted fraction read as zero.
    d = {};
    size_t i = 0;
    // Reads exactly `digitos` digits, since LeDigitos stops at that count, and then the separator
    // `depois` unless it is '\0'.
    const auto campo = [&](int& destino, int digitos, char depois) {
        if (LeDigitos(t, i, digitos, destino) != digitos) return false;
        if (depois == '\0') return true;
        if (i >= t.size() || t[i] != depois) return false;
        ++i;
        return true;
    };
    if (!campo(d.Ano, 4, '-') || !campo(d.Mes, 2, '-') || !campo(d.Dia, 2, 'T') ||
        !campo(d.Hora, 2, ':') || !campo(d.Minuto, 2, '\0'))
        return std::nullopt;
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!campo(d.Segundo, 2, '\0')) return std::nullopt;
        if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
            ++i;
            const size_t inicio = i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            const size_t n = i - inicio;
            // Only the first three digits count: ".5" gives 500 and ".123456" gives 123.
            if (n == 0 || n > 9) return std::nullopt;
            for (size_t k = 0; k < 3; ++k)
                d.Milissegundo = d.Milissegundo * 10 + (k < n ? t[inicio + k] - '0' : 0);
        }
    }
    if (i < t.size()) {
        if (t[i] == 'Z') {
            r.Deslocamento = 0;
            ++i;
        } else if (t[i] == '+' || t[i] == '-') {
            const int sinal = t[i++] == '-' ? -1 : 1;
            int hh = 0, mm = 0;
            if (LeDigitos(t, i, 2, hh) != 2) return std::nullopt;
            // Accepts "+03", "+0300" and "+03:00". Anything after the hours must be two minute
            // digits, so "+03Z" fails.
            if (i < t.size()) {
                if (t[i] == ':') ++i;
                if (LeDigitos(t, i, 2, mm) != 2) return std::nullopt;
            }
            if (hh > 23 || mm > 59) return std::nullopt;
            r.Deslocamento = sinal * (hh * 3600 + mm * 60);
        }
    }
    // A trailing character that is neither "Z" nor a sign leaves i short of the end and rejects
    // the text.
    if (i != t.size() || !DataHoraValida(d)) return std::nullopt;
    return r;
}

std::optional<int64_t> InstanteIso8601(std::string_view texto) {
    const auto lido = LeIso8601(texto);
    // Returns nullopt both for an unreadable text and for a readable one without an offset.
    return lido ? lido->Instante() : std::nullopt;
}

namespace {

// The date and the time of day, "<yyyy><s><mm><s><dd> hh:nn:ss", the date's
// separator s being none (the database's compact text) or "-" (the
// service's own files).
std::string TextoDataEHora(const DataHora& d, bool hifen) {
    const char* s = hifen ? "-" : "";
    char texto[40];
    std::snprintf(texto, sizeof texto, "%04d%s%02d%s%02d %02d:%02d:%02d", d.Ano, s, d.Mes, s, d.Dia,
                  d.Hora, d.Minuto, d.Segundo);
    return texto;
}

std::optional<DataHora> LeDataEHora(std::string_view texto, bool hifen) {
    const size_t s = hifen ? 1 : 0;
    // Each hyphen shifts the fields after it by one: the month starts at 4 or 5, the day at 6 or
    // 8, and the hour at 9 or 11.
    return LeCampos(texto, hifen ? "9999-99-99 99:99:99" : "99999999 99:99:99",
                    {{0, 4, &DataHora::Ano},
                     {4 + s, 2, &DataHora::Mes},
                     {6 + 2 * s, 2, &DataHora::Dia},
                     {9 + 2 * s, 2, &DataHora::Hora},
                     {12 + 2 * s, 2, &DataHora::Minuto},
                     {15 + 2 * s, 2, &DataHora::Segundo}});
}

}  // namespace

// --- the database's compact text ------------------------------------------------------

std::string TextoCompacto(const DataHora& d) {
    return TextoDataEHora(d, false);
}

std::optional<DataHora> LeTextoCompacto(std::string_view texto) {
    return LeDataEHora(texto, false);
}

// --- the service's own files ----------------------------------------------------------

std::string TextoSituacao(const DataHora& local) {
    return TextoDataEHora(local, true);
}

std::optional<DataHora> LeTextoSituacao(std::string_view texto) {
    return LeDataEHora(texto, true);
}

std::string NomeDiario(const DataHora& local) {
    char texto[16];
    std::snprintf(texto, sizeof texto, "%04d-%02d-%02d", local.Ano, local.Mes, local.Dia);
    return texto;
}

std::optional<DataHora> LeNomeDiario(std::string_view texto) {
    // The date is still validated, so "2026-02-30" gives nullopt.
    return LeCampos(texto, "9999-99-99",
                    {{0, 4, &DataHora::Ano}, {5, 2, &DataHora::Mes}, {8, 2, &DataHora::Dia}});
}

std::string CarimboLinhaLog(const DataHora& local) {
    // The separators come from FormatosProcesso, so the line's look follows the process's formats.
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", local);
}

std::string CarimboArquivo(const DataHora& local) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04d%02d%02d_%02d%02d%02d%03d", local.Ano, local.Mes,
                  local.Dia, local.Hora, local.Minuto, local.Segundo, local.Milissegundo);
    return texto;
}

std::string CarimboCopia(const DataHora& local) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04d%02d%02d-%02d%02d%02d", local.Ano, local.Mes, local.Dia,
                  local.Hora, local.Minuto, local.Segundo);
    return texto;
}

// --- the process's formats ------------------------------------------------------------

std::string FormatDateTime(std::string_view formato, const DataHora& v) {
    // Walks the pattern in runs of one repeated character. A run's length picks the width but the
    // field is written once, so "ddd" writes the day once with two digits. "d/m/yyyy" on
    // 2026-12-07 gives "7/12/2026".
    const Formatos& f = FormatosProcesso();
    std::string out;
    size_t i = 0;
    while (i < formato.size()) {
        const char c = formato[i];
        // Only ASCII letters are lowercased, so "DD" and "dd" mean the same.
        const char minuscula = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
        size_t n = 1;
        while (i + n < formato.size() && formato[i + n] == c) ++n;
        if (const CampoFormato* campo = CampoDaLetra(minuscula)) {
            // A run shorter than the field's width writes the value bare, so "zz" writes 45, not
            // 045.
            const int largura = static_cast<int>(n) >= campo->largura ? campo->largura : 1;
            out += ComZeros(v.*campo->campo, largura);
        } else if (minuscula == 'y') {
            // Runs of one or two "y" write the last two digits of the year, and longer runs write
            // four.
            out += n <= 2 ? ComZeros(v.Ano % 100, 2) : ComZeros(v.Ano, 4);
        } else if (c == '/') {
            out.append(n, f.SeparadorData);
        } else if (c == ':') {
            out.append(n, f.SeparadorHora);
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::string DataParaTexto(const DataHora& valor) {
    return FormatDateTime("dd/mm/yyyy", valor);
}

std::string HoraParaTexto(const DataHora& valor) {
    return FormatDateTime("hh:nn:ss", valor);
}

std::string DataHoraParaTexto(const DataHora& valor) {
    // Midnight counts only when the milliseconds are also zero.
    if (valor.Hora == 0 && valor.Minuto == 0 && valor.Segundo == 0 && valor.Milissegundo == 0)
        return DataParaTexto(valor);
    return DataParaTexto(valor) + " " + HoraParaTexto(valor);
}

int AnoDaJanela(int doisDigitos, int anoAtual) {
    // For example, with JanelaSeculo 50 and 2024, limite is 1974: 73 gives 1973, which is below
    // the limit, so 2073, while 74 gives 1974.
    const int limite = anoAtual - FormatosProcesso().JanelaSeculo;
    int ano = limite / 100 * 100 + doisDigitos;
    if (ano < limite) ano += 100;
    return ano;
}

// Trims the text, then reads a day and a month of one or two digits and a year of one to four
// digits, each followed by the process's date separator where the pattern has one. The error
// quotes the text as given, untrimmed.
DataHora TextoParaDataHora(std::string_view texto) {
    const Formatos& f = FormatosProcesso();
    const std::string t = Trim(texto);
    DataHora r;
    size_t i = 0;
    int digitosAno;
    if (LeDigitos(t, i, 2, r.Dia) == 0 || i >= t.size() || t[i++] != f.SeparadorData)
        DataInvalida(texto);
    if (LeDigitos(t, i, 2, r.Mes) == 0 || i >= t.size() || t[i++] != f.SeparadorData)
        DataInvalida(texto);
    if ((digitosAno = LeDigitos(t, i, 4, r.Ano)) == 0) DataInvalida(texto);
    // A one- or two-digit year goes through the century window of the current local year, so the
    // result depends on the clock.
    if (digitosAno <= 2) r.Ano = AnoDaJanela(r.Ano, Agora().Ano);
    if (i < t.size()) {
        // The time must follow at least one blank after the year. A fifth year digit lands here
        // and is rejected.
        if (!Branco(t[i])) DataInvalida(texto);
        while (i < t.size() && Branco(t[i])) ++i;
        if (LeDigitos(t, i, 2, r.Hora) == 0 || i >= t.size() || t[i++] != f.SeparadorHora)
            DataInvalida(texto);
        if (LeDigitos(t, i, 2, r.Minuto) == 0) DataInvalida(texto);
        if (i < t.size() && t[i] == f.SeparadorHora) {
            ++i;
            if (LeDigitos(t, i, 2, r.Segundo) == 0) DataInvalida(texto);
            if (i < t.size() && t[i] == '.') {
                ++i;
                const size_t antes = i;
                if (LeDigitos(t, i, 3, r.Milissegundo) == 0) DataInvalida(texto);
                // Scales a short fraction to milliseconds: ".5" gives 500 and ".05" gives 50.
                for (size_t k = i - antes; k < 3; ++k) r.Milissegundo *= 10;
            }
        }
        if (i != t.size()) DataInvalida(texto);
    }
    // Rejects impossible values such as "31/02/2024" or "25:00".
    if (!DataHoraValida(r)) DataInvalida(texto);
    return r;
}

}  // namespace tav
