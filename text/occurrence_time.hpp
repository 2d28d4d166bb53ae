#pragma once

// The occurrence time of a site's event (dtHrOcorrencia), read as a point in
// time for the delay figures of /STATUS and the metrics. The text is the
// site's: ISO 8601, usually with its offset. Without an offset it is the
// site's own clock, placed by the caller through the distance between the
// site's clock and UTC; no time zone of this machine enters. Nothing is
// guessed: a text of any other form gives none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav {

struct HoraOcorrencia {
    // The date and time as written, in seconds since 1970 as if they were UTC.
    int64_t Campos = 0;
    // Seconds east of UTC that the text gives; none: the site's local time.
    std::optional<int32_t> Deslocamento;

    // Seconds since 1970 UTC. distanciaSite: the site's clock read as if it
    // were UTC minus UTC, taken at one moment; used only without an offset.
    int64_t Instante(int64_t distanciaSite) const {
        return Campos - (Deslocamento ? *Deslocamento : distanciaSite);
    }
};

// "yyyy-mm-ddThh:nn[:ss[.fff]]" ("T" or one blank between date and time; a
// fraction of any length is cut), then "Z", "+hh:mm", "+hhmm", "+hh" or
// nothing; blanks and control characters at both ends are ignored. None for
// any other text, a date alone, or a field out of its range (30 February).
std::optional<HoraOcorrencia> LeHoraOcorrencia(std::string_view texto);

}  // namespace tav
