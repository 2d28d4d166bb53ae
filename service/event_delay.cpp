/*
 * Measures how long accepted events took to be relayed, and passes every routine count on
 * unchanged to destino_. On each acceptance it reads dtHrOcorrencia from the current record. A
 * time with an offset is measured at once; one without an offset waits in semDeslocamento_ until
 * LeIdades learns the site's clock distance from the pending views. So LeIdades must follow a
 * site's acceptances for those delays to reach the metrics.
 */
#include "service/event_delay.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

#include "database/ado.hpp"
#include "database/pending_age.hpp"
#include "routines/frame.hpp"
#include "service/metrics.hpp"

namespace tav {

void AtrasosEventos::Lidos(std::string_view rotina, int quantidade) {
    destino_.Lidos(rotina, quantidade);
}

void AtrasosEventos::Aceito(std::string_view rotina) {
    destino_.Aceito(rotina);
    const double agora = SegundosDesde1970();
    std::optional<HoraOcorrencia> hora;
    try {
        // The time comes from the record registros_ stands on, so Aceito must be called while it
        // is still on the accepted record.
        hora = LeHoraOcorrencia(registros_.FieldByName("dtHrOcorrencia").AsString());
    } catch (const std::exception&) {
        return;  // a view without the column: nothing to measure
    }
    if (!hora) return;
    if (hora->Deslocamento) {
        // Clamped at zero, so an event stamped in the future adds no delay.
        metricas_.AtrasoEvento(rotina,
                               std::max(agora - static_cast<double>(hora->Instante(0)), 0.0));
    } else {
        semDeslocamento_.push_back({std::string(rotina), *hora, agora});
    }
}

void AtrasosEventos::Recusado(std::string_view rotina, std::string_view erro) {
    destino_.Recusado(rotina, erro);
}

void AtrasosEventos::Falhou(std::string_view rotina, std::string_view erro) {
    destino_.Falhou(rotina, erro);
}

void AtrasosEventos::ErroRotina(std::string_view rotina, std::string_view erro) {
    destino_.ErroRotina(rotina, erro);
}

void AtrasosEventos::LeIdades(TADOQuery& consulta, std::string_view secao) {
    std::map<std::string, int64_t> idades;
    std::optional<int64_t> distancia;  // the site's clock minus UTC
    std::exception_ptr falha;
    try {
        for (const rotinas::Rotina* rotina : rotinas::kRotinas) {
            const PendentesView leitura = LePendentesView(consulta, rotina->View);
            const auto agora = static_cast<int64_t>(SegundosDesde1970());
            // Only the first view that gives the site's clock sets the distance. A site clock
            // three hours ahead of UTC gives 10800.
            if (leitura.RelogioSite && !distancia) distancia = *leitura.RelogioSite - agora;
            const AtrasoPendente atraso = MaisAntigoPendente(leitura, agora);
            if (atraso.Idade) idades[std::string(rotina->Tipo)] = *atraso.Idade;
        }
    } catch (...) {
        falha = std::current_exception();
    }
    if (distancia) {
        for (const Aceite& a : semDeslocamento_) {
            metricas_.AtrasoEvento(
                a.Rotina,
                std::max(a.Recebido - static_cast<double>(a.Hora.Instante(*distancia)), 0.0));
        }
    }
    // Cleared even when no distance was found, so offsetless times never carry over to the next
    // site. A failure is rethrown only after this point, and then no pending ages are published.
    semDeslocamento_.clear();
    if (falha) std::rethrow_exception(falha);
    metricas_.IdadesPendentes(secao, idades);
}

}  // namespace tav
