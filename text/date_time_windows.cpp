/*
 * Provides the Windows counterparts of local time. Agora takes the fields and milliseconds from
 * GetLocalTime, SegundosEpoca and DataHoraLocal use the 64-bit CRT calls, and DeslocamentoUtc
 * derives the offset by reading local fields back as UTC. The date separator comes from the user's
 * locale.
 */
#include <time.h>
#include <windows.h>

#include "text/codepage.hpp"
#include "text/date_time.hpp"
#include "text/date_time_tm.hpp"

namespace tav {

DataHora Agora() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    DataHora r;
    r.Ano = st.wYear;
    r.Mes = st.wMonth;
    r.Dia = st.wDay;
    r.Hora = st.wHour;
    r.Minuto = st.wMinute;
    r.Segundo = st.wSecond;
    r.Milissegundo = st.wMilliseconds;
    return r;
}

int64_t SegundosEpoca(const DataHora& local) {
    tm t = ParaTm(local);
    return static_cast<int64_t>(_mktime64(&t));
}

DataHora DataHoraLocal(int64_t segundos) {
    const __time64_t s = segundos;
    tm t{};
    _localtime64_s(&t, &s);
    return DeTm(t);
}

int DeslocamentoUtc(int64_t segundos) {
    // The local fields read back as if they were UTC, less the instant itself.
    const __time64_t s = segundos;
    tm t{};
    _localtime64_s(&t, &s);
    // For example, at -03:00 the local fields are three hours behind, so _mkgmtime64 gives s-10800
    // and the result is -10800.
    return static_cast<int>(_mkgmtime64(&t) - s);
}

char SeparadorDataSistema() {
    wchar_t buf[8] = {};
    // The returned count includes the terminator, so more than 1 means at least one character.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, buf, 8) > 1) {
        const char c = CodePointToCp1252(buf[0]);
        // A result of '?' or '\0' falls back to '/'.
        if (c != '?' && c != '\0') return c;
    }
    return '/';
}

}  // namespace tav
