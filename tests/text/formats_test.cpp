#include "text/formats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/erro.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

class FormatsTest : public ::testing::Test {
  protected:
    void SetUp() override { DefineFormatosProcesso(Formatos{}); }
    void TearDown() override { DefineFormatosProcesso(Formatos{}); }
    static void ComSeparador(char separador) {
        Formatos f;
        f.SeparadorData = separador;
        DefineFormatosProcesso(f);
    }
};

TEST_F(FormatsTest, DateTimeToTextDropsTheTimeOnlyAtMidnight) {
    const DataHora v{2024, 3, 7, 14, 5, 9, 0};
    EXPECT_EQ(DataHoraParaTexto(v), "07/03/2024 14:05:09");
    EXPECT_EQ(DataHoraParaTexto({2024, 3, 7, 0, 0, 0, 0}), "07/03/2024");
    EXPECT_EQ(DataHoraParaTexto({2024, 3, 7, 0, 0, 0, 1}), "07/03/2024 00:00:00");
    EXPECT_EQ(DataHoraParaTexto({5, 1, 2, 0, 0, 1, 0}), "02/01/0005 00:00:01");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", v), "2024-03-07");
    EXPECT_EQ(FormatDateTime("d/m/yy h:n:s.zzz", {2024, 3, 7, 4, 5, 9, 42}), "7/3/24 4:5:9.042");
    ComSeparador('.');
    EXPECT_EQ(DataHoraParaTexto(v), "07.03.2024 14:05:09");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", v), "2024-03-07");  // only "/" is the separator
}

TEST_F(FormatsTest, FloatToTextInTheGeneralFormat) {
    const struct {
        double valor;
        const char* esperado;
    } casos[] = {
        {12.5, "12,5"},
        {0.1, "0,1"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "0"},
        {1e20, "1E20"},
        {1.5e-7, "1,5E-7"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1,23456789012346E15"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {100, "100"},
        {-12345.678, "-12345,678"},
    };
    for (const auto& c : casos) EXPECT_EQ(FloatParaTexto(c.valor), c.esperado) << c.valor;
    EXPECT_EQ(FormataFloatGeral(123, 2), "1,2E2");
}

TEST_F(FormatsTest, TextToDateTimeAcceptsDateAndOptionalTime) {
    const struct {
        const char* texto;
        DataHora esperado;
    } casos[] = {
        {"07/03/2024", {2024, 3, 7, 0, 0, 0, 0}},
        {"7/3/2024", {2024, 3, 7, 0, 0, 0, 0}},
        {" 07/03/2024 14:05 ", {2024, 3, 7, 14, 5, 0, 0}},
        {"07/03/2024 14:05:09", {2024, 3, 7, 14, 5, 9, 0}},
        {"29/02/2024 23:59:59.5", {2024, 2, 29, 23, 59, 59, 500}},
        {"31/12/9999", {9999, 12, 31, 0, 0, 0, 0}},
    };
    for (const auto& c : casos) EXPECT_EQ(TextoParaDataHora(c.texto), c.esperado) << c.texto;
}

TEST_F(FormatsTest, TwoDigitYearsFollowTheWindowOfFifty) {
    EXPECT_EQ(AnoDaJanela(73, 2024), 2073);
    EXPECT_EQ(AnoDaJanela(74, 2024), 1974);
    EXPECT_EQ(AnoDaJanela(0, 2024), 2000);
    EXPECT_EQ(AnoDaJanela(99, 2049), 1999);
    EXPECT_EQ(AnoDaJanela(99, 2050), 2099);
    const int ano = Agora().Ano;
    const int yy = (ano - 50) % 100;  // the first year of the window
    const std::string texto = "01/01/" + std::string(yy < 10 ? "0" : "") + std::to_string(yy);
    EXPECT_EQ(TextoParaDataHora(texto).Ano, ano - 50);
}

TEST_F(FormatsTest, TextToDateTimeRejectsWhatIsNoDate) {
    for (const char* texto :
         {"31/02/2024", "29/02/2023", "00/01/2024", "01/13/2024", "", "abc", "07-03-2024", "07/03",
          "07/03/2024 24:00", "07/03/2024 12", "07/03/2024 12:60", "07/03/2024x", "07/03/12345",
          "01/01/0000", "20240307", "07/03/2024 12:00:00 PM"}) {
        EXPECT_EQ(teste::ErroDe([&] { TextoParaDataHora(texto); }),
                  "'" + std::string(texto) + "' is not a valid date and time");
    }
}

TEST_F(FormatsTest, TheDateSeparatorIsTheSystemsWhenReading) {
    ComSeparador('.');
    EXPECT_EQ(TextoParaDataHora("07.03.2024 10:00"), (DataHora{2024, 3, 7, 10, 0, 0, 0}));
    EXPECT_THROW(TextoParaDataHora("07/03/2024"), Error);
}

TEST_F(FormatsTest, TextToFloatUsesTheCommaAndRejectsTheRest) {
    const struct {
        const char* texto;
        double esperado;
    } casos[] = {{"12,5", 12.5},    {" -0,25 ", -0.25}, {"+3", 3},   {"1E3", 1000},
                 {"1,5e-2", 0.015}, {",5", 0.5},        {"7,", 7.0}, {"0", 0}};
    for (const auto& c : casos) EXPECT_DOUBLE_EQ(TextoParaFloat(c.texto), c.esperado) << c.texto;
    for (const char* texto : {"abc", "", " ", "12.5", "1.234,5", "1E", "E5", ",", "--1", "1e999",
                              "nan", "inf", "0x1A"}) {
        EXPECT_EQ(teste::ErroDe([&] { TextoParaFloat(texto); }),
                  "'" + std::string(texto) + "' is not a valid floating point value");
    }
}

TEST_F(FormatsTest, TextToIntegerReadsDecimalAndHexadecimal) {
    const struct {
        const char* texto;
        int32_t esperado;
    } casos[] = {
        {"12", 12},
        {"  -7", -7},
        {"+5", 5},
        {"0x0A", 10},
        {"0X1f", 31},
        {"$FF", 255},
        {"-$10", -16},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"0x80000000", INT32_MIN},
        {"007", 7},
    };
    for (const auto& c : casos) EXPECT_EQ(TextoParaInteiro(c.texto), c.esperado) << c.texto;
    for (const char* texto : {"12x", "abc", "", " ", "12 ", "2147483648", "-2147483649", "0x", "$",
                              "$100000000", "1,5", "--1", "+-1", "0x-1"}) {
        EXPECT_EQ(teste::ErroDe([&] { TextoParaInteiro(texto); }),
                  "'" + std::string(texto) + "' is not a valid integer value");
    }
}

// Leap days of the 400-year rule, the two epochs the system meets (1970 and
// the 1899 date-time number), and dates before them.
TEST(DiasDesde1970, CountsTheProlepticGregorianCalendar) {
    const struct {
        int ano, mes, dia;
        int64_t dias;
    } casos[] = {
        {1970, 1, 1, 0},        {1970, 3, 1, 59},      {1969, 12, 31, -1},
        {1899, 12, 30, -25569}, {2000, 2, 29, 11016},  {2000, 3, 1, 11017},
        {2100, 3, 1, 47541},    {2024, 12, 31, 20088}, {1600, 1, 1, -135140},
    };
    for (const auto& c : casos)
        EXPECT_EQ(DiasDesde1970(c.ano, c.mes, c.dia), c.dias)
            << c.ano << "-" << c.mes << "-" << c.dia;
}

// Local times in ISO 8601 with their offset, in zones west, east and on a
// half hour, with the daylight-saving rule deciding the offset by date.
TEST(TextoIso8601, GivesTheLocalTimeWithItsOffsetFromUtc) {
    const char* antes = std::getenv("TZ");
    const std::string guardado = antes ? antes : "";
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
        setenv("TZ", caso.zona, 1);
        tzset();
        EXPECT_EQ(TextoIso8601(caso.local), caso.iso) << caso.zona;
        EXPECT_EQ(SegundosEpoca(caso.local), caso.epoca) << caso.zona;
        EXPECT_EQ(DataHoraLocal(caso.epoca), caso.local) << caso.zona;
    }
    if (antes) {
        setenv("TZ", guardado.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace tav
