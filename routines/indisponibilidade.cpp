// The Indisponibilidade routine: changes in the availability of the site's
// control equipment. Writes no count line.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Elemento kCorpo[] = {
    Texto("equipamento", "equipamento", Regra::SeNaoVazio),
    Texto("disponivel", "disponivel", Regra::SeNaoVazio),
    Texto("dataHoraPrevisaoDisponibilidade", "dataHoraPrevisaoDisponibilidade", Regra::SeNaoVazio),
    Texto("motivoIndisponibilidade", "motivoIndisponibilidade", Regra::SeNaoVazio),
};

}  // namespace

namespace rotinas {
const Rotina kIndisponibilidade = {
    .Tipo = "Indisponibilidade",
    .TipoRetorno = "Indisponibilidade",
    .Tabela = "IndisponibilidadeEquipamento",
    .View = "TavIndisponibilidadeView",
    .Caminho = CaminhoApi(Api::IndisponibilidadeEquipamentos),
    .Rotulo = "Indisponibilidade",
    .RotuloErro = "Indisponibilidade",
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
