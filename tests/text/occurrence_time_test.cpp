/*
 * Tests LeHoraOcorrencia, which reads a site's timestamp into Campos (the fields counted in
 * seconds as if they were UTC) plus an optional Deslocamento. It also tests Instante, which turns
 * a reading into a real instant, using the site's clock distance only when the text carried no
 * offset. Anything outside the accepted ISO 8601-like forms gives an empty result rather than a
 * guess.
 */
#include "text/occurrence_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav {
namespace {

// 2024-03-05T08:15:00 read as if it were UTC.
constexpr int64_t kManha = 1709626500;

TEST(HoraOcorrencia, ReadsTheFormsASiteWrites) {
    struct Caso {
        std::string_view texto;
        int64_t campos;
        std::optional<int32_t> deslocamento;
    };
    const Caso casos[] = {
        {"2024-03-05T08:15:00.000-0300", kManha, -3 * 3600},
        {"2024-03-05T08:15:00.000-03:00", kManha, -3 * 3600},
        {"2024-03-05T08:15:00-04", kManha, -4 * 3600},
        {"2024-03-05T08:15:00.123456789+05:30", kManha, 5 * 3600 + 30 * 60},
        {"2024-03-05T08:15:00Z", kManha, 0},
        {"2024-03-05T08:15:00,5Z", kManha, 0},
        {"2024-03-05T08:15-03:00", kManha, -3 * 3600},
        {"2024-03-05T08:15:00", kManha, std::nullopt},
        {"2024-03-05 08:15:00.000", kManha, std::nullopt},
        {"  2024-03-05T08:15:00.000-0300 \t", kManha, -3 * 3600},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"1969-12-31T23:59:59Z", -1, 0},
    };
    // All these forms give the same kManha: fractions are dropped, a space may stand for the 'T',
    // and surrounding blanks are trimmed.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const auto lida = LeHoraOcorrencia(c.texto);
        ASSERT_TRUE(lida.has_value());
        EXPECT_EQ(lida->Campos, c.campos);
        EXPECT_EQ(lida->Deslocamento, c.deslocamento);
    }
}

TEST(HoraOcorrencia, GuessesNothingElse) {
    // The list refuses a one-digit offset, a blank before the offset, a non-ASCII sequence in
    // place of the sign, a lowercase 't', and out-of-range dates and times.
    for (std::string_view texto :
         {"", "   ", "2024-03-05", "05/03/2024 08:15:00", "20240305 08:15:00",
          "2024-03-05T08:15:00.", "2024-03-05T8:15:00", "2024-03-05T08:15:00-3",
          "2024-03-05T08:15:00-03:0", "2024-03-05T08:15:00 -0300", "2024-03-05T08:15:00-0300x",
          "2024-03-05t08:15:00", "2023-02-29T08:15:00", "2024-13-05T08:15:00",
          "2024-03-05T24:00:00", "2024-03-05T08:60:00", "2024-03-05T08:15:00+24:00", "ontem cedo",
          "2024-03-05T08:15:00\xe2\x80\x93"
          "0300"}) {
        SCOPED_TRACE(texto);
        EXPECT_FALSE(LeHoraOcorrencia(texto).has_value());
    }
}

// The same instant written at two offsets, and a text without one placed by
// the site's clock: a site whose clock reads 3 hours behind UTC.
TEST(HoraOcorrencia, AnInstantWhateverTheOffsetAndTheSitesClockWithout) {
    // Worked example: the local 08:15 with the clock 3 hours behind UTC becomes 11:15 UTC, which
    // is kManha + 10800.
    const int64_t distancia = -3 * 3600;
    const auto sp = LeHoraOcorrencia("2024-03-05T08:15:00-03:00");
    const auto utc = LeHoraOcorrencia("2024-03-05T11:15:00Z");
    const auto local = LeHoraOcorrencia("2024-03-05T08:15:00");
    ASSERT_TRUE(sp && utc && local);
    EXPECT_EQ(sp->Instante(0), kManha + 3 * 3600);
    // The argument is ignored when the text has its own offset, so 12345 changes nothing.
    EXPECT_EQ(utc->Instante(12345), kManha + 3 * 3600);
    EXPECT_EQ(local->Instante(distancia), kManha + 3 * 3600);
    // Text order is not instant order across offsets: 07:00 at -04:00 is after 08:00 at -03:00.
    const auto manaus = LeHoraOcorrencia("2024-03-05T07:30:00-04:00");
    const auto recife = LeHoraOcorrencia("2024-03-05T08:00:00-03:00");
    ASSERT_TRUE(manaus && recife);
    // The first time is 07:30 at -04:00, which is 11:30 UTC; the second is 08:00 at -03:00, which
    // is 11:00 UTC.
    EXPECT_GT(manaus->Instante(0), recife->Instante(0));
}

}  // namespace
}  // namespace tav
