#pragma once

// The C library's broken-down time and DataHora, field for field, for the
// platform files that ask the system for local time.

#include <ctime>

#include "text/date_time.hpp"

namespace tav {

// A local date-time as mktime takes it; the zone's rules decide on summer time.
inline std::tm ParaTm(const DataHora& d) {
    std::tm t{};
    t.tm_year = d.Ano - 1900;
    t.tm_mon = d.Mes - 1;
    t.tm_mday = d.Dia;
    t.tm_hour = d.Hora;
    t.tm_min = d.Minuto;
    t.tm_sec = d.Segundo;
    t.tm_isdst = -1;
    return t;
}

// No leap second in a date-time: 60 reads as 59.
inline DataHora DeTm(const std::tm& t) {
    DataHora r;
    r.Ano = t.tm_year + 1900;
    r.Mes = t.tm_mon + 1;
    r.Dia = t.tm_mday;
    r.Hora = t.tm_hour;
    r.Minuto = t.tm_min;
    r.Segundo = t.tm_sec > 59 ? 59 : t.tm_sec;
    return r;
}

}  // namespace tav
