// The Georreferenciamento routine: georeferenced areas and equipment with their
// coordinates. The one routine that formats numbers itself, and the one
// whose accepted events are recorded under another spelling of its word.

#include "routines/frame.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Membro kCoordenada[] = {
    {"idElemento", "idElemento", Regra::SeNaoVazio},
    {"latitude", "latitude", Regra::Coordenada},
    {"longitude", "longitude", Regra::Coordenada},
};

constexpr Elemento kCorpo[] = {
    Texto("idAreaEquipamento", "idAreaEquipamento", Regra::SeNaoVazio),
    Texto("nome", "nome", Regra::SeNaoVazio),
    Texto("areaEquipamentoAtivo", "areaEquipamentoAtivo", Regra::SeNaoVazio),
    Texto("azimuteCamera", "azimuteCamera", Regra::SeNaoVazio),
    Texto("tipo", "tipo", Regra::SeNaoVazio),
    Lista("listaCoordenadas", "TavGeorreferenciamentoItemView", kCoordenada, Escrita::Sempre),
};

}  // namespace

namespace rotinas {
const Rotina kGeorreferenciamento = {
    .Tipo = "Georreferenciamento",
    .TipoRetorno = "GeoReferenciamento",
    .Tabela = "GeorreferenciamentoEnv",
    .View = "TavGeorreferenciamentoView",
    .Caminho = CaminhoApi(Api::EventoGeorreferenciamento),
    .Rotulo = "Georreferenciamento",
    .RotuloContagem = U"Início de Rotina - Georreferenciamento"_cp,
    .RotuloErro = "Georeferenciamento",
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
