/*
 * Reads the clock and converts between broken-down local date-times and epoch seconds through the
 * C library's local time zone. Agora, DataHoraLocal and DeslocamentoUtc each go through
 * localtime_r, so they follow the same zone rules, and SegundosEpoca goes back through mktime.
 * SeparadorDataSistema takes the date separator from the environment locale.
 */
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>

#include "text/formats.hpp"

namespace tav {

DataHora Agora() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    DataHora r;
    r.Ano = local.tm_year + 1900;
    r.Mes = local.tm_mon + 1;
    r.Dia = local.tm_mday;
    r.Hora = local.tm_hour;
    r.Minuto = local.tm_min;
    r.Segundo = local.tm_sec > 59 ? 59 : local.tm_sec;  // no leap second in a date-time
    // Nanoseconds are truncated to whole milliseconds, so 999999999 ns gives 999.
    r.Milissegundo = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
}

namespace {

tm ParaTm(const DataHora& d) {
    tm t{};
    t.tm_year = d.Ano - 1900;
    t.tm_mon = d.Mes - 1;
    t.tm_mday = d.Dia;
    t.tm_hour = d.Hora;
    t.tm_min = d.Minuto;
    t.tm_sec = d.Segundo;
    t.tm_isdst = -1;  // the zone's rules decide
    return t;
}

}  // namespace

int64_t SegundosEpoca(const DataHora& local) {
    tm t = ParaTm(local);
    return static_cast<int64_t>(mktime(&t));
}

DataHora DataHoraLocal(int64_t segundos) {
    const time_t s = static_cast<time_t>(segundos);
    tm t{};
    localtime_r(&s, &t);
    DataHora r;
    r.Ano = t.tm_year + 1900;
    r.Mes = t.tm_mon + 1;
    r.Dia = t.tm_mday;
    r.Hora = t.tm_hour;
    r.Minuto = t.tm_min;
    r.Segundo = t.tm_sec > 59 ? 59 : t.tm_sec;
    return r;
}

int DeslocamentoUtc(int64_t segundos) {
    const time_t s = static_cast<time_t>(segundos);
    tm t{};
    localtime_r(&s, &t);
    // Seconds east of UTC at that instant, daylight saving included; a zone three hours west of
    // UTC gives -10800.
    return static_cast<int>(t.tm_gmtoff);
}

char SeparadorDataSistema() {
    // The first literal character of the environment locale's date format
    // ("%d/%m/%Y", "%d.%m.%Y"); only the usual separators are taken.
    char separador = '/';
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return separador;
    const char* formato = nl_langinfo_l(D_FMT, loc);
    for (const char* p = formato; p && *p; ++p) {
        if (*p == '%') {
            ++p;
            while (*p && std::strchr("EO-_0^#", *p)) ++p;
            if (!*p) break;
            if (*p == 'D') break;  // %m/%d/%y
            if (*p == 'F') {       // %Y-%m-%d
                separador = '-';
                break;
            }
            // Any other conversion (%d, %m, %Y) is passed over, and the search goes on to the next
            // literal.
            continue;
        }
        // Only the first literal decides: '/', '.' or '-' is taken, and anything else keeps '/'.
        if (std::strchr("/.-", *p)) separador = *p;
        break;
    }
    freelocale(loc);
    return separador;
}

}  // namespace tav
