/*
 * Tests MaisAntigoPendente. It receives 1, a list of time texts and an optional site clock, and a
 * current instant. It returns the text of the oldest instant found, that text's age in seconds and
 * a text that is not a date. The texts may carry a UTC offset or none; texts without an offset are
 * read on the site's clock. Blank texts are ignored. An instant later than now counts as age 0.
 * Without a usable instant the occurrence is empty and there is no age.
 */
#include "database/pending_age.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav {
namespace {

// Now: 2024-03-05T12:00:00Z. The site's clock reads 3 hours behind UTC.
constexpr int64_t kAgora = 1709640000;
// 1709640000 - 10800 = 1709629200, which is 09:00 on the site while it is 12:00Z. A site text of
// 2024-02-27T09:00:00 is therefore exactly 7 days, or 604800 seconds, old.
constexpr int64_t kRelogioSite = kAgora - 3 * 3600;

TEST(MaisAntigoPendente, TheOldestInstantWhateverTheTextsOrder) {
    struct Caso {
        const char* nome;
        std::vector<std::string> menores;
        std::optional<int64_t> relogio;
        std::string ocorrencia;
        std::optional<int64_t> idade;
        std::optional<std::string> naoData;
    };
    // For the first case, 08:59:30 at -03:00 is 11:59:30Z, 30 seconds before 12:00Z. For the "not
    // a date" case, 10:00Z is 7200 seconds old, and "ontem" is reported beside it instead of being
    // dropped.
    const Caso casos[] = {
        {"fresh, with an offset",
         {"2024-03-05T08:59:30.000-0300"},
         kRelogioSite,
         "2024-03-05T08:59:30.000-0300",
         30,
         std::nullopt},
        // 07:30 at -04:00 is 11:30Z, after 08:00 at -03:00 (11:00Z), though it sorts first.
        {"offsets differ",
         {"2024-03-05T07:30:00-04:00", "2024-03-05T08:00:00-03:00"},
         kRelogioSite,
         "2024-03-05T08:00:00-03:00",
         3600,
         std::nullopt},
        {"without an offset: the site's clock",
         {"2024-02-27T09:00:00"},
         kRelogioSite,
         "2024-02-27T09:00:00",
         7 * 86400,
         std::nullopt},
        {"without an offset nor a clock",
         {"2024-02-27T09:00:00"},
         std::nullopt,
         "",
         std::nullopt,
         std::nullopt},
        {"a text that is not a date beside a date",
         {"ontem", "2024-03-05T10:00:00Z"},
         kRelogioSite,
         "2024-03-05T10:00:00Z",
         7200,
         "ontem"},
        {"only a text that is not a date",
         {"05/03/2024 08:00:00"},
         kRelogioSite,
         "",
         std::nullopt,
         "05/03/2024 08:00:00"},
        {"blank is no time", {"", "   "}, kRelogioSite, "", std::nullopt, std::nullopt},
        {"ahead of now counts as just now",
         {"2024-03-05T12:05:00Z"},
         kRelogioSite,
         "2024-03-05T12:05:00Z",
         0,
         std::nullopt},
        {"nothing pending", {}, kRelogioSite, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case is judged against the same kAgora, so an age is the difference between 12:00Z
        // and the oldest instant that could be read.
        const AtrasoPendente a = MaisAntigoPendente({1, c.menores, c.relogio}, kAgora);
        EXPECT_EQ(a.Ocorrencia, c.ocorrencia);
        // The age is empty, not 0, when no instant could be read. 0 means only a text at or after
        // now.
        EXPECT_EQ(a.Idade, c.idade);
        EXPECT_EQ(a.NaoData, c.naoData);
    }
}

}  // namespace
}  // namespace tav
