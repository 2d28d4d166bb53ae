// The AgendamentoNavio routine: ship schedules; the body is made of nested
// objects, two of them only once the event they describe has happened.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Membro kAgendamento[] = {
    {"dataHoraPrevisaoChegada", "dataHoraPrevisaoChegada"},
    {"dataHoraPrevisaoSaida", "dataHoraPrevisaoSaida"},
};

constexpr Membro kChegada[] = {
    {"dataHoraChegada", "dataHoraChegada"},
    {"dataHoraSaida", "dataHoraSaida"},
};

constexpr Membro kPeriodoOperacao[] = {
    {"dataHoraInicioOperacao", "dataHoraInicioOperacao"},
    {"dataHoraFimOperacao", "dataHoraFimOperacao"},
};

constexpr Elemento kCorpo[] = {
    Navio(),
    Texto("viagem", "viagem", Regra::SeNaoVazio),
    Texto("escala", "escala", Regra::SeNaoVazio),
    Objeto("agendamento", kAgendamento),
    Objeto("chegada", kChegada, Condicao::SeColunaNaoVazia, "dataHoraChegada"),
    Objeto("periodoOperacao", kPeriodoOperacao, Condicao::SeColunaNaoVazia,
           "dataHoraInicioOperacao"),
};

}  // namespace

namespace rotinas {
const Rotina kAgendamentoNavio = {
    .Tipo = "AgendamentoNavio",
    .TipoRetorno = "AgendamentoNavio",
    .Tabela = "AgendamentoNavio",
    .View = "TavAgendamentoNavioView",
    .Caminho = CaminhoApi(Api::AgendaNaviosAeronaves),
    .Rotulo = "Agendamento Navio",
    .RotuloContagem = "Agendamento Navio",
    .RotuloErro = "Agendamento Navio",
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
