/*
 * Checks that LiberaMemoria writes its message to the text log on each call, not only the first:
 * the log's clock is pinned, so both calls land in one dated file and can be compared line by
 * line.
 */
#include "service/site_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/text_log.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

TEST(LiberaMemoria, SaysSoEveryTime) {
    const teste::PastaTemporaria pasta("tav_session");
    // The fixed clock is what names the file read below, 2024-03-07.txt.
    const LogTexto log(true, pasta.ComBarra(), [] { return DataHora{2024, 3, 7, 14, 5, 9, 0}; });
    LiberaMemoria(log);
    LiberaMemoria(log);
    EXPECT_EQ(teste::MensagensLog(pasta / "2024-03-07.txt"),
              (std::vector<std::string>{U"Liberando a Memória da Aplicação."_cp,
                                        U"Liberando a Memória da Aplicação."_cp}));
}

}  // namespace
}  // namespace tav
