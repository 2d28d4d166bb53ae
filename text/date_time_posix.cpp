/*
 * Provides local time for POSIX systems through the C library. Agora reads the realtime clock and
 * breaks it down with localtime_r, SegundosEpoca relies on mktime with tm_isdst -1 from ParaTm,
 * and DeslocamentoUtc takes tm_gmtoff. The date separator comes from the environment locale's
 * D_FMT.
 */
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>

#include "text/date_time.hpp"
#include "text/date_time_tm.hpp"

namespace tav {

DataHora Agora() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    DataHora r = DeTm(local);
    // Nanoseconds are truncated to milliseconds.
    r.Milissegundo = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
}

int64_t SegundosEpoca(const DataHora& local) {
    tm t = ParaTm(local);
    return static_cast<int64_t>(mktime(&t));
}

DataHora DataHoraLocal(int64_t segundos) {
    const time_t s = static_cast<time_t>(segundos);
    tm t{};
    localtime_r(&s, &t);
    return DeTm(t);
}

int DeslocamentoUtc(int64_t segundos) {
    const time_t s = static_cast<time_t>(segundos);
    tm t{};
    localtime_r(&s, &t);
    // tm_gmtoff is already in seconds east of UTC.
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
            continue;
        }
        // The first literal character decides: "%d.%m.%Y" gives '.', and a character outside "/.-"
        // keeps '/'.
        if (std::strchr("/.-", *p)) separador = *p;
        break;
    }
    freelocale(loc);
    return separador;
}

}  // namespace tav
