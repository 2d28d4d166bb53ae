/*
 * Reads the local clock and the user locale's date separator through the Windows API.
 */
#include <windows.h>

#include "text/codepage.hpp"
#include "text/formats.hpp"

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

char SeparadorDataSistema() {
    wchar_t buf[8] = {};
    // A count above 1 means at least one character besides the terminating null.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, buf, 8) > 1) {
        const char c = CodePointToCp1252(buf[0]);
        if (c != '?' && c != '\0') return c;
    }
    return '/';
}

}  // namespace tav
