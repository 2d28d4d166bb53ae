// The PesagemVeiculo routine: weighings of vehicles and cargo, with trailers, the
// cameras of the scale and the invoices.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Membro kNfe[] = {
    {"idElemento", "item"},
    {"chaveNfe", "chaveNfe"},
};

// Written only when a trailer has a member; here a tare counts when its
// number is above zero, and the text is what is sent.
void Semirreboques(const Registro& linha, TJSONObject& documento) {
    EscreveSemirreboques(linha, documento, RegraTara::SeNumeroPositivo, Escrita::SeTemLinhas);
}

constexpr Elemento kCorpo[] = {
    Texto("pesoBrutoManifesto", "pesoBrutoManifesto", Regra::SeNaoVazio),
    Texto("placa", "placa", Regra::SeNaoVazio),
    Texto("tara", "tara", Regra::SeNaoVazio),
    Texto("taraConjunto", "taraConjunto", Regra::SeNaoVazio),
    Texto("pesoBrutoBalanca", "pesoBrutoBalanca", Regra::SeNaoVazio),
    Texto("ncm", "ncm", Regra::SeNaoVazio),
    Texto("vazio", "vazio", Regra::SeNaoVazio),
    Texto("capturaAutoPeso", "capturaAutoPeso", Regra::SeNaoVazio),
    Texto("dutos", "dutos", Regra::SeNaoVazio),
    Texto("volume", "volume", Regra::SeNaoVazio),
    Texto("balanca", "balanca", Regra::SeNaoVazio),
    CodigoProprio(Semirreboques),
    Cameras("balanca"),
    Lista("listaNfe", "TavPesagemVeiculoNfe", kNfe),
};

}  // namespace

namespace rotinas {
const Rotina kPesagemVeiculo = {
    .Tipo = "PesagemVeiculo",
    .TipoRetorno = "PesagemVeiculo",
    .Tabela = "PesagemVeiculo",
    .View = "TavPesagemVeiculoView",
    .Caminho = CaminhoApi(Api::PesagemVeiculosCargas),
    .Rotulo = "Pesagem de Veiculos",
    .RotuloContagem = "Pesagem Veiculo",
    .RotuloErro = "Pesagem de Veiculos",
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
