/*
 * Tests the process-wide text formats: date-time and floating-point values written and read with a
 * comma decimal and a settable date separator, two-digit years placed in a window of fifty, and
 * the integer readers with their decimal, hexadecimal and fixed-width forms. The fixture installs
 * default formats before and after every test, so a test that changes the separator leaves nothing
 * behind for the next. Rejected inputs are checked by the exact message teste::ErroDe gives for
 * the call, which quotes the input between single quotes.
 */
#include "text/formats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/erro.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// DefineFormatosProcesso changes state shared by the whole process, so the reset in TearDown is
// what keeps a changed separator from reaching other tests, including those in other suites.
class FormatsTest : public ::testing::Test {
  protected:
    void SetUp() override { DefineFormatosProcesso(Formatos{}); }
    void TearDown() override { DefineFormatosProcesso(Formatos{}); }
    // Starts from the defaults and changes only the date separator, so every other setting stays
    // as the remaining tests expect.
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
    // Only an exact midnight drops the time, milliseconds included: one millisecond keeps
    // "00:00:00" even though the milliseconds themselves are not printed.
    EXPECT_EQ(DataHoraParaTexto({2024, 3, 7, 0, 0, 0, 1}), "07/03/2024 00:00:00");
    // A year below 1000 is still padded to four digits.
    EXPECT_EQ(DataHoraParaTexto({5, 1, 2, 0, 0, 1, 0}), "02/01/0005 00:00:01");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", v), "2024-03-07");
    // One-letter tokens print without padding, while "zzz" always gives three digits: 42 ms
    // becomes "042".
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
    // Up to 15 significant digits are kept before exponent notation takes over. 123456789012345
    // fits and prints in full, but 1234567890123456 has 16 digits and becomes
    // "1,23456789012346E15". 0.0001 still prints plainly while 0.00001 becomes "1E-5", and
    // negative zero prints as "0".
    for (const auto& c : casos) EXPECT_EQ(FloatParaTexto(c.valor), c.esperado) << c.valor;
    // With a precision of 2, the number 123 needs three digits, so it switches to the exponent
    // form.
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
    // Blanks at both ends are trimmed, day and month may have one digit, and seconds and the
    // fraction are optional; ".5" seconds is stored as 500 ms.
    for (const auto& c : casos) EXPECT_EQ(TextoParaDataHora(c.texto), c.esperado) << c.texto;
}

TEST_F(FormatsTest, TwoDigitYearsFollowTheWindowOfFifty) {
    // With 2024 as the current year the window runs from 1974 to 2073, so 73 gives 2073 and 74
    // gives 1974. With 2049 it runs from 1999 to 2098, and with 2050 from 2000 to 2099.
    EXPECT_EQ(AnoDaJanela(73, 2024), 2073);
    EXPECT_EQ(AnoDaJanela(74, 2024), 1974);
    EXPECT_EQ(AnoDaJanela(0, 2024), 2000);
    EXPECT_EQ(AnoDaJanela(99, 2049), 1999);
    EXPECT_EQ(AnoDaJanela(99, 2050), 2099);
    const int ano = Agora().Ano;
    // Example: in 2024 this gives 1974 % 100 = 74, so "01/01/74" must read as 1974.
    const int yy = (ano - 50) % 100;  // the first year of the window
    // The leading zero keeps the year at two digits; a yy of 3, for example, becomes "03".
    const std::string texto = "01/01/" + std::string(yy < 10 ? "0" : "") + std::to_string(yy);
    EXPECT_EQ(TextoParaDataHora(texto).Ano, ano - 50);
}

TEST_F(FormatsTest, TextToDateTimeRejectsWhatIsNoDate) {
    for (const char* texto :
         {"31/02/2024", "29/02/2023", "00/01/2024", "01/13/2024", "", "abc", "07-03-2024", "07/03",
          "07/03/2024 24:00", "07/03/2024 12", "07/03/2024 12:60", "07/03/2024x", "07/03/12345",
          "01/01/0000", "20240307", "07/03/2024 12:00:00 PM"}) {
        // These inputs cover impossible calendar days, hour 24, an hour without minutes, a
        // trailing letter, a five-digit year, year 0000, an undivided date and a 12-hour suffix;
        // each must be refused with the same message.
        EXPECT_EQ(teste::ErroDe([&] { TextoParaDataHora(texto); }),
                  "'" + std::string(texto) + "' is not a valid date and time");
    }
}

TEST_F(FormatsTest, TheDateSeparatorIsTheSystemsWhenReading) {
    ComSeparador('.');
    // Reading follows only the separator now in force, so once it is '.', a slash-separated date
    // is refused.
    EXPECT_EQ(TextoParaDataHora("07.03.2024 10:00"), (DataHora{2024, 3, 7, 10, 0, 0, 0}));
    EXPECT_THROW(TextoParaDataHora("07/03/2024"), Error);
}

TEST_F(FormatsTest, TextToFloatUsesTheCommaAndRejectsTheRest) {
    const struct {
        const char* texto;
        double esperado;
    } casos[] = {{"12,5", 12.5},    {" -0,25 ", -0.25}, {"+3", 3},   {"1E3", 1000},
                 {"1,5e-2", 0.015}, {",5", 0.5},        {"7,", 7.0}, {"0", 0}};
    // The comma is the only decimal mark; a point or a thousands group is refused, as are an
    // overflowing exponent, nan, inf and hexadecimal.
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
    // A '$' or "0x" prefix reads up to 32 bits as a bit pattern, so "$FFFFFFFF" gives -1 and
    // "0x80000000" gives INT32_MIN, while decimal "2147483648" overflows and is refused. Leading
    // blanks are accepted but trailing ones are not.
    for (const auto& c : casos) EXPECT_EQ(TextoParaInteiro(c.texto), c.esperado) << c.texto;
    for (const char* texto : {"12x", "abc", "", " ", "12 ", "2147483648", "-2147483649", "0x", "$",
                              "$100000000", "1,5", "--1", "+-1", "0x-1"}) {
        EXPECT_EQ(teste::ErroDe([&] { TextoParaInteiro(texto); }),
                  "'" + std::string(texto) + "' is not a valid integer value");
    }
}

// The integer family: what each reader takes beyond plain digits.
TEST_F(FormatsTest, EachIntegerReaderTakesWhatItSays) {
    // The decimal-only reader takes a sign and leading blanks but refuses both hexadecimal
    // prefixes.
    EXPECT_EQ(TextoParaInteiroDecimal("  -42"), -42);
    EXPECT_EQ(TextoParaInteiroDecimal("+2147483647"), 2147483647);
    EXPECT_EQ(TextoParaInteiroDecimal("-2147483648"), INT32_MIN);
    for (const char* texto : {"0x10", "$10", "2147483648", "", " ", "4 2", "42 "}) {
        EXPECT_EQ(teste::ErroDe([&] { TextoParaInteiroDecimal(texto); }),
                  "'" + std::string(texto) + "' is not a valid integer value");
    }
    const struct {
        const char* texto;
        int64_t maximo;
        std::optional<int64_t> valor;
    } naturais[] = {
        {"0", INT32_MAX, 0},
        {"2147483647", INT32_MAX, 2147483647},
        {"2147483648", INT32_MAX, {}},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"9223372036854775808", INT64_MAX, {}},
        {"", INT64_MAX, {}},
        {"+1", INT64_MAX, {}},
        {" 1", INT64_MAX, {}},
        {"1a", INT64_MAX, {}},
    };
    // NaturalDecimal takes only bare digits, with no sign or blank, and gives nullopt when the
    // value is above maximo or the text is empty.
    for (const auto& c : naturais) EXPECT_EQ(NaturalDecimal(c.texto, c.maximo), c.valor) << c.texto;
    // The width must be exact: "7" and "007" both fail for a width of 2.
    EXPECT_EQ(DigitosFixos("07", 2), 7);
    EXPECT_EQ(DigitosFixos("7", 2), std::nullopt);
    EXPECT_EQ(DigitosFixos("007", 2), std::nullopt);
    EXPECT_EQ(DigitosFixos("-7", 2), std::nullopt);
    size_t i = 1;
    int valor = -1;
    // The read starts at index i and takes at most 3 digits; it returns how many it took and moves
    // i past them, so from index 1 of "x12345" it reads 123 and i becomes 4.
    EXPECT_EQ(LeDigitos("x12345", i, 3, valor), 3);
    EXPECT_EQ(valor, 123);
    EXPECT_EQ(i, 4u);
    // The 'x' at index 0 stops the read at once: the count is 0 and valor is still overwritten
    // with 0.
    EXPECT_EQ(LeDigitos("x12345", i = 0, 3, valor), 0);
    EXPECT_EQ(valor, 0);
}

}  // namespace
}  // namespace tav
