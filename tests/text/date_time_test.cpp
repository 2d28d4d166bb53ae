#include "text/date_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "text/formats.hpp"

// The tests of time. Those named Tempo* are run again under several zones
// (tests/CMakeLists.txt): whatever the machine's zone, they must hold.

namespace tav {
namespace {

// Sets TZ for one test and puts the process's own back afterwards.
class ZonaDoTeste {
  public:
    ZonaDoTeste() {
        const char* antes = std::getenv("TZ");
        if (antes) guardado_ = antes;
    }
    ~ZonaDoTeste() {
        if (guardado_) {
            setenv("TZ", guardado_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    void Usa(const char* zona) const {
        setenv("TZ", zona, 1);
        tzset();
    }

  private:
    std::optional<std::string> guardado_;
};

// Leap days of the 400-year rule, the two epochs the system meets (1970 and
// the 1899 date-time number), and dates before them.
TEST(TempoCalendario, CountsTheProlepticGregorianCalendar) {
    const struct {
        int ano, mes, dia;
        int64_t dias;
    } casos[] = {
        {1970, 1, 1, 0},        {1970, 3, 1, 59},      {1969, 12, 31, -1},
        {1899, 12, 30, -25569}, {2000, 2, 29, 11016},  {2000, 3, 1, 11017},
        {2100, 3, 1, 47541},    {2024, 12, 31, 20088}, {1600, 1, 1, -135140},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(DiasDesde1970(c.ano, c.mes, c.dia), c.dias)
            << c.ano << "-" << c.mes << "-" << c.dia;
        EXPECT_EQ(DataDosDias(c.dias), (DataHora{c.ano, c.mes, c.dia, 0, 0, 0, 0})) << c.dias;
    }
}

// Local times in ISO 8601 with their offset, in zones west, east and on a
// half hour, with the daylight-saving rule deciding the offset by date.
TEST(TempoZonas, GivesTheLocalTimeWithItsOffsetFromUtc) {
    const ZonaDoTeste zona;
    struct Caso {
        const char* zona;
        DataHora local;
        const char* iso;
        int64_t epoca;
    };
    const Caso casos[] = {
        {"BRT3", {2026, 12, 16, 16, 56, 0, 0}, "2026-12-16T16:56:00-03:00", 1797450960},
        {"UTC0", {2026, 12, 16, 19, 56, 0, 0}, "2026-12-16T19:56:00+00:00", 1797450960},
        {"IST-5:30", {2026, 12, 17, 1, 26, 0, 0}, "2026-12-17T01:26:00+05:30", 1797450960},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {2026, 7, 1, 12, 0, 0, 0},
         "2026-07-01T12:00:00+02:00",
         1782900000},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {2026, 1, 1, 12, 0, 0, 0},
         "2026-01-01T12:00:00+01:00",
         1767265200},
    };
    for (const auto& caso : casos) {
        zona.Usa(caso.zona);
        EXPECT_EQ(TextoIso8601(caso.local), caso.iso) << caso.zona;
        EXPECT_EQ(SegundosEpoca(caso.local), caso.epoca) << caso.zona;
        EXPECT_EQ(DataHoraLocal(caso.epoca), caso.local) << caso.zona;
    }
}

TEST(TempoCalendario, ValidDatesAndTimes) {
    EXPECT_TRUE(DataHoraValida({2024, 2, 29, 23, 59, 59, 999}));
    for (const DataHora& d : {DataHora{2023, 2, 29, 0, 0, 0, 0}, DataHora{2024, 13, 1, 0, 0, 0, 0},
                              DataHora{2024, 4, 31, 0, 0, 0, 0}, DataHora{2024, 1, 1, 24, 0, 0, 0},
                              DataHora{2024, 1, 1, 0, 60, 0, 0}, DataHora{2024, 1, 1, 0, 0, 60, 0},
                              DataHora{0, 1, 1, 0, 0, 0, 0}, DataHora{2100, 2, 29, 0, 0, 0, 0}})
        EXPECT_FALSE(DataHoraValida(d)) << Iso8601SemZona(d);
    EXPECT_EQ(DataHoraUtc(-1), (DataHora{1969, 12, 31, 23, 59, 59, 0}));
    EXPECT_EQ(DataHoraUtc(1797450960), (DataHora{2026, 12, 16, 19, 56, 0, 0}));
    EXPECT_EQ(SegundosUtc({2026, 12, 16, 19, 56, 0, 0}), 1797450960);
}

// Every form the peers and the service write: "Z", "+hh:mm", "+hhmm", "+hh",
// without offset, with a fraction; and what is not one.
TEST(TempoIso8601, ReadsEveryOffsetForm) {
    const int64_t instante = 1797450960;  // 2026-12-16T19:56:00Z
    const struct {
        const char* texto;
        std::optional<int64_t> instante;  // none: no offset
        DataHora campos;
    } lidos[] = {
        {"2026-12-16T19:56:00Z", instante, {2026, 12, 16, 19, 56, 0, 0}},
        {"2026-12-16T16:56:00-03:00", instante, {2026, 12, 16, 16, 56, 0, 0}},
        {"2026-12-16T16:56:00-0300", instante, {2026, 12, 16, 16, 56, 0, 0}},
        {"2026-12-16T16:56:00-03", instante, {2026, 12, 16, 16, 56, 0, 0}},
        {"2026-12-17T01:26:00+05:30", instante, {2026, 12, 17, 1, 26, 0, 0}},
        {"2026-12-17T09:41:00+13:45", instante, {2026, 12, 17, 9, 41, 0, 0}},
        {"2026-12-16T16:56:00.045-03:00", instante, {2026, 12, 16, 16, 56, 0, 45}},
        {"2026-12-16T19:56:00,5Z", instante, {2026, 12, 16, 19, 56, 0, 500}},
        {"2026-12-16T19:56:00.123456789Z", instante, {2026, 12, 16, 19, 56, 0, 123}},
        {"2026-12-16T19:56Z", instante, {2026, 12, 16, 19, 56, 0, 0}},
        {"2026-12-16T16:56:00", std::nullopt, {2026, 12, 16, 16, 56, 0, 0}},
        {"2026-12-16T16:56:00.999", std::nullopt, {2026, 12, 16, 16, 56, 0, 999}},
        {"2024-02-29T00:00:00+00:00", 1709164800, {2024, 2, 29, 0, 0, 0, 0}},
    };
    for (const auto& c : lidos) {
        const auto lido = LeIso8601(c.texto);
        ASSERT_TRUE(lido) << c.texto;
        EXPECT_EQ(lido->Campos, c.campos) << c.texto;
        EXPECT_EQ(lido->Instante(), c.instante) << c.texto;
        EXPECT_EQ(InstanteIso8601(c.texto), c.instante) << c.texto;
    }
    for (const char* texto :
         {"", "2026-12-16", "2026-12-16 16:56:00-03:00", "2026-12-16t16:56:00Z",
          "2026-12-16T16:56:00z", "2026-12-16T16:56:00-3:00", "2026-12-16T16:56:00-03:0",
          "2026-12-16T16:56:00-03:00 ", "2026-12-16T16:56:00.Z", "2026-02-30T00:00:00Z",
          "2026-12-16T24:00:00Z", "2026-12-16T16:56:00+24:00", "20261216T165600Z",
          "2026-12-16T16:56:00.0000000001Z"})
        EXPECT_FALSE(LeIso8601(texto)) << texto;
}

// The fixed-width forms of the database, the status file, the log and the
// file names, written and read back.
TEST(TempoFormas, EachFormWrittenAndRead) {
    const DataHora d{2024, 3, 5, 9, 7, 2, 45};
    EXPECT_EQ(TextoCompacto(d), "20240305 09:07:02");
    EXPECT_EQ(TextoSituacao(d), "2024-03-05 09:07:02");
    EXPECT_EQ(NomeDiario(d), "2024-03-05");
    EXPECT_EQ(CarimboLinhaLog(d), "05/03/2024 09:07:02");
    EXPECT_EQ(CarimboArquivo(d), "20240305_090702045");
    EXPECT_EQ(CarimboCopia(d), "20240305-090702");
    EXPECT_EQ(Iso8601SemZona(d), "2024-03-05T09:07:02");

    const DataHora sem{2024, 3, 5, 9, 7, 2, 0};
    EXPECT_EQ(LeTextoCompacto("20240305 09:07:02"), sem);
    EXPECT_EQ(LeTextoSituacao("2024-03-05 09:07:02"), sem);
    EXPECT_EQ(LeNomeDiario("2024-03-05"), (DataHora{2024, 3, 5, 0, 0, 0, 0}));
    const struct {
        std::optional<DataHora> (*le)(std::string_view);
        const char* texto;
    } recusados[] = {
        {LeTextoCompacto, "20240305 09:07"},
        {LeTextoCompacto, "20240305T09:07:02"},
        {LeTextoCompacto, "20240230 09:07:02"},
        {LeTextoCompacto, "2024030509:07:02 "},
        {LeTextoCompacto, "2024-03-05T09:07:02Z"},
        {LeTextoCompacto, "20240305 09:07:0x"},
        {LeTextoSituacao, "2024-03-05T09:07:02"},
        {LeTextoSituacao, "2024-03-05 9:07:02"},
        {LeTextoSituacao, "2024-13-05 09:07:02"},
        {LeNomeDiario, "2024-03-05.txt"},
        {LeNomeDiario, "2024-02-30"},
        {LeNomeDiario, "24-03-05"},
    };
    for (const auto& c : recusados) EXPECT_FALSE(c.le(c.texto)) << c.texto;
}

// In whatever zone the test runs: every hour of two years, local time with its
// offset names the instant again, and the offset is the zone's.
TEST(TempoZonas, LocalTimeWithItsOffsetNamesTheInstant) {
    const int64_t inicio = SegundosUtc({2025, 1, 1, 0, 0, 0, 0});
    for (int64_t s = inicio; s < inicio + 2 * 366 * 86400; s += 3600 + 17) {
        const std::string texto = Iso8601Local(s);
        ASSERT_EQ(InstanteIso8601(texto), s) << texto;
        const auto lido = LeIso8601(texto);
        ASSERT_EQ(lido->Deslocamento, DeslocamentoUtc(s)) << texto;
        ASSERT_EQ(lido->Campos, DataHoraLocal(s)) << texto;
    }
}

// A window across a daylight-saving change: the local hour repeated in
// autumn names two instants, an hour apart, and each keeps its offset; the
// hour skipped in spring is never written.
TEST(TempoZonas, ADaylightSavingChangeInsideTheWindow) {
    const ZonaDoTeste zona;
    zona.Usa("Europe/Lisbon");
    // 2026-10-25 01:00 UTC: 02:00 summer time becomes 01:00 winter time.
    const int64_t mudanca = SegundosUtc({2026, 10, 25, 1, 0, 0, 0});
    EXPECT_EQ(Iso8601Local(mudanca - 1800), "2026-10-25T01:30:00+01:00");
    EXPECT_EQ(Iso8601Local(mudanca + 1800), "2026-10-25T01:30:00+00:00");
    EXPECT_EQ(*InstanteIso8601(Iso8601Local(mudanca + 1800)) -
                  *InstanteIso8601(Iso8601Local(mudanca - 1800)),
              3600);
    // 2026-03-29 01:00 UTC: 01:00 winter time becomes 02:00 summer time.
    const int64_t primavera = SegundosUtc({2026, 3, 29, 1, 0, 0, 0});
    EXPECT_EQ(Iso8601Local(primavera - 1), "2026-03-29T00:59:59+00:00");
    EXPECT_EQ(Iso8601Local(primavera), "2026-03-29T02:00:00+01:00");
    EXPECT_EQ(NomeDiario(DataHoraLocal(primavera)), "2026-03-29");
}

// The zones the service meets, and two that catch a half or three-quarter
// hour dropped: the same instant, written in each.
TEST(TempoZonas, TheSameInstantInEveryZone) {
    const ZonaDoTeste zona;
    const int64_t instante = 1797450960;  // 2026-12-16T19:56:00Z
    const std::pair<const char*, const char*> casos[] = {
        {"UTC", "2026-12-16T19:56:00+00:00"},
        {"America/Sao_Paulo", "2026-12-16T16:56:00-03:00"},
        {"America/Manaus", "2026-12-16T15:56:00-04:00"},
        {"Asia/Kolkata", "2026-12-17T01:26:00+05:30"},
        {"Pacific/Chatham", "2026-12-17T09:41:00+13:45"},
        {"Europe/Lisbon", "2026-12-16T19:56:00+00:00"},
    };
    for (const auto& [nome, texto] : casos) {
        zona.Usa(nome);
        EXPECT_EQ(Iso8601Local(instante), texto) << nome;
        EXPECT_EQ(InstanteIso8601(texto), instante) << nome;
        EXPECT_EQ(SegundosEpoca(DataHoraLocal(instante)), instante) << nome;
    }
}

}  // namespace
}  // namespace tav
