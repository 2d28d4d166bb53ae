#pragma once

// How late the events are, for the metrics: the delay of every accepted
// record from its occurrence (dtHrOcorrencia) to its acceptance, and the age
// of the oldest event each view still lists after a site's routines. Nothing
// here changes what a cycle sends or writes to the site.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "routines/routines.hpp"
#include "text/occurrence_time.hpp"

namespace tav {

class MetricasServico;
class TADOQuery;

// Passes every count on to the cycle's collector and, for an accepted record,
// takes its occurrence time from the current row of the pending records: the
// frame reports an acceptance while the record's row is the current one, and
// right after the acceptance came in and was marked.
class AtrasosEventos final : public ContagemRotinas {
  public:
    // registros: the routines' query of pending records. All are held by
    // reference and must outlive this object.
    AtrasosEventos(ContagemRotinas& destino, const TADOQuery& registros, MetricasServico& metricas)
        : destino_(destino), registros_(registros), metricas_(metricas) {}

    void Lidos(std::string_view rotina, int quantidade) override;
    void Aceito(std::string_view rotina) override;
    void Recusado(std::string_view rotina, std::string_view erro) override;
    void Falhou(std::string_view rotina, std::string_view erro) override;
    void ErroRotina(std::string_view rotina, std::string_view erro) override;

    // After a site's routines: the oldest pending event of every view, one
    // query each, into the metrics; the site's clock it gives places the
    // acceptances whose occurrence has no offset. Raises as the query does;
    // what was read before a failure is kept.
    void LeIdades(TADOQuery& consulta, std::string_view secao);
    // Forgets the acceptances not yet placed (a new site, or none to read).
    void Descarta() { semDeslocamento_.clear(); }

  private:
    struct Aceite {
        std::string Rotina;
        HoraOcorrencia Hora;
        double Recebido;  // seconds since 1970 UTC
    };

    ContagemRotinas& destino_;
    const TADOQuery& registros_;
    MetricasServico& metricas_;
    // Acceptances of the current site whose occurrence is in the site's
    // clock: observed once the site's clock has been read.
    std::vector<Aceite> semDeslocamento_;
};

}  // namespace tav
