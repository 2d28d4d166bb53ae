#include "database/pending_age.hpp"

#include <algorithm>
#include <cmath>

#include "text/occurrence_time.hpp"

namespace tav {
namespace {

// A date-time column in seconds since 1970 as if it were UTC; a text as the
// reader of occurrence times takes it (the simulator's clock may be one).
std::optional<int64_t> SegundosDoCampo(const TField& campo) {
    switch (campo.Tipo()) {
        case TipoCampo::DataHora:
        case TipoCampo::Data:
            // Days since 30/12/1899, 25569 days before 1970.
            return std::llround((campo.AsFloat() - 25569.0) * 86400.0);
        case TipoCampo::Texto:
            if (const auto h = LeHoraOcorrencia(campo.AsString()); h && !h->Deslocamento)
                return h->Campos;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool EmBranco(std::string_view texto) {
    return std::all_of(texto.begin(), texto.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

PendentesView LePendentesView(TADOQuery& consulta, std::string_view view) {
    consulta.Close();
    consulta.SQL.Clear();
    // Grouped by how the texts end, so that the least of each group is the
    // oldest of one offset: a handful of groups whatever the backlog. The
    // last row gives the clock when the view is empty too.
    consulta.SQL.Add(
        "select count(*) as Quantidade, min(dtHrOcorrencia) as Ocorrencia, "
        "GetDate() as Agora from " +
        std::string(view) +
        " (nolock) group by right(dtHrOcorrencia, 6) union all select 0, null, "
        "GetDate()");
    consulta.Open();
    PendentesView r;
    for (; !consulta.Eof(); consulta.Next()) {
        r.Quantidade += consulta.FieldByName("Quantidade").AsInteger();
        const TField& ocorrencia = consulta.FieldByName("Ocorrencia");
        if (!ocorrencia.IsNull()) r.Menores.push_back(ocorrencia.AsString());
        if (!r.RelogioSite) r.RelogioSite = SegundosDoCampo(consulta.FieldByName("Agora"));
    }
    return r;
}

AtrasoPendente MaisAntigoPendente(const PendentesView& leitura, int64_t agoraUtc) {
    AtrasoPendente r;
    std::optional<int64_t> maisAntigo;
    for (const std::string& texto : leitura.Menores) {
        const auto hora = LeHoraOcorrencia(texto);
        if (!hora) {
            if (!EmBranco(texto) && !r.NaoData) r.NaoData = texto;
            continue;
        }
        // Without GetDate() a text without an offset cannot be placed.
        if (!hora->Deslocamento && !leitura.RelogioSite) continue;
        const int64_t instante =
            hora->Instante(leitura.RelogioSite ? *leitura.RelogioSite - agoraUtc : 0);
        if (!maisAntigo || instante < *maisAntigo) {
            maisAntigo = instante;
            r.Ocorrencia = texto;
        }
    }
    if (maisAntigo) r.Idade = std::max<int64_t>(agoraUtc - *maisAntigo, 0);
    return r;
}

}  // namespace tav
