#pragma once

// How late a view's pending records are: their count, the oldest occurrence
// time (dtHrOcorrencia) among them and the database's clock, in one query.
// /STATUS reads it for every view in place of the bare count, and the service
// once per view after a site's routines, for the metrics. Reading only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ado.hpp"

namespace tav {

struct PendentesView {
    int Quantidade = 0;
    // The least occurrence text of each group of rows whose texts end alike
    // (the last six characters, where an offset is written): the least text
    // is the oldest instant only among texts of one offset. NULLs are not listed.
    std::vector<std::string> Menores;
    // GetDate(): the site's clock, in seconds since 1970 as if it were UTC;
    // none when the database gives a value that is not a date-time.
    std::optional<int64_t> RelogioSite;
};

// Runs on the query it is given (left open); raises as the query does.
PendentesView LePendentesView(TADOQuery& consulta, std::string_view view);

// The oldest pending event of a reading, against this machine's clock.
struct AtrasoPendente {
    std::string Ocorrencia;        // the oldest occurrence that is a date, as the view gives it
    std::optional<int64_t> Idade;  // its age in seconds (0 for a time ahead); none: no date
    // A text of the view that is not an ISO 8601 date-time: reported as it
    // is, never guessed at. Blank texts count as no time at all.
    std::optional<std::string> NaoData;
};

// agoraUtc: now, in seconds since 1970 UTC. A text with an offset is an
// instant; one without is the site's clock, aged against GetDate().
AtrasoPendente MaisAntigoPendente(const PendentesView& leitura, int64_t agoraUtc);

}  // namespace tav
