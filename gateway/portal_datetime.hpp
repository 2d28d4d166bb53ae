#pragma once

// The portal's transmission time as the site database stores it.

#include <string>
#include <string_view>

namespace tav {

// The portal's ISO 8601 transmission time ("2024-03-05T09:07:02.045Z") as the
// text stored with the record ("20240305 09:07:02"). Purely textual: every "-"
// and "Z" removed, every "T" made a space, then the first 17 characters kept.
// No zone is applied and fractions are cut, not rounded; lower-case "t" and
// "z" stay as they are.
std::string FormataDataHora(std::string_view texto);

}  // namespace tav
