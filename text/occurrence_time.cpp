#include "text/occurrence_time.hpp"

#include <string>

#include "text/date_time.hpp"

namespace tav {

std::optional<HoraOcorrencia> LeHoraOcorrencia(std::string_view texto) {
    // Sites pad the column and some write a blank between date and time;
    // past that, the text is read as every other ISO 8601 text is.
    const auto branco = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!texto.empty() && branco(texto.front())) texto.remove_prefix(1);
    while (!texto.empty() && branco(texto.back())) texto.remove_suffix(1);
    std::string iso(texto);
    if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
    const auto lido = LeIso8601(iso);
    if (!lido) return std::nullopt;
    HoraOcorrencia r;
    r.Campos = SegundosUtc(lido->Campos);
    if (lido->Deslocamento) r.Deslocamento = *lido->Deslocamento;
    return r;
}

}  // namespace tav
