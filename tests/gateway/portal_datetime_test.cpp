/*
 * FormataDataHora turns portal timestamps into "yyyymmdd hh:mm:ss" by dropping hyphens and capital
 * Z, turning capital T into a space, and cutting off fractions and offsets.
 */
#include "gateway/portal_datetime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tav {
namespace {

TEST(FormataDataHora, TextoDoPortalParaODaGravacao) {
    const struct {
        const char* entrada;
        const char* esperado;
    } casos[] = {
        {"2024-03-05T09:07:02.045Z", "20240305 09:07:02"},
        {"2024-03-05T09:07:02", "20240305 09:07:02"},
        {"2024-03-05T23:59:59.999Z", "20240305 23:59:59"},   // cut, never rounded
        {"2024-03-05T09:07:02-03:00", "20240305 09:07:02"},  // offset dropped, not applied
        {"2024-03-05", "20240305"},
        {"", ""},
        {"2024-03-05t09:07:02z", "20240305t09:07:02"},  // only capitals are touched
        {"ZZ--2024-03-05TT09", "20240305  09"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(FormataDataHora(c.entrada), c.esperado) << c.entrada;
    }
}

}  // namespace
}  // namespace tav
