/*
 * Reshapes the portal's ISO 8601 time text into its stored form by dropping and replacing
 * characters, without parsing a date.
 */
#include "gateway/portal_datetime.hpp"

namespace tav {

std::string FormataDataHora(std::string_view texto) {
    constexpr std::size_t kTamanho = 17;
    std::string resultado;
    resultado.reserve(kTamanho);
    for (const char c : texto) {
        // Checked before each append, so at most 17 characters survive: "2024-03-05T09:07:02.045Z"
        // yields "20240305 09:07:02", with the fraction cut.
        if (resultado.size() == kTamanho) break;
        if (c == '-' || c == 'Z') continue;
        resultado += c == 'T' ? ' ' : c;
    }
    return resultado;
}

}  // namespace tav
