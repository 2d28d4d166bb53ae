// IntegraPesagemVeiculo: weighings of vehicles and cargo, with trailers, the
// cameras of the scale and the invoices.

#include <memory>
#include <string>

#include "json/json.hpp"
#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Membro kNfe[] = {
    {"idElemento", "item"},
    {"chaveNfe", "chaveNfe"},
};

// Trailers 1 and 2; here a tare counts when its number is above zero (NULL
// reads as 0), and the text is what is sent.
void Semirreboques(const Registro& linha, TJSONObject& documento) {
    static constexpr std::string_view kPlacas[] = {"placaCarreta1", "placaCarreta2"};
    static constexpr std::string_view kTaras[] = {"taraCarreta1", "taraCarreta2"};
    auto lista = std::make_unique<TJSONArray>();
    for (int i = 0; i < 2; ++i) {
        auto carreta = std::make_unique<TJSONObject>();
        if (!linha.Aparado(kPlacas[i]).empty()) {
            carreta->PutText("idElemento", std::to_string(i + 1));
            carreta->PutText("placa", linha.Valor(kPlacas[i]));
        }
        if (linha.Numero(kTaras[i]) > 0) carreta->PutText("tara", linha.Valor(kTaras[i]));
        if (carreta->Count() > 0) lista->Add(std::move(carreta));
    }
    if (lista->Count() > 0) documento.PutValue("listaSemirreboque", std::move(lista));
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
    .View = "TavPesagemVeiculoView",
    .Caminho = 5,  // "/ext/pesagem-veiculos-cargas"
    .Rotulo = "Pesagem de Veiculos",
    .RotuloContagem = "Pesagem Veiculo",
    .RotuloErro = "Pesagem de Veiculos",
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

void IntegraPesagemVeiculo(ContextoRotina& contexto) {
    rotinas::ExecutaRotina(contexto, rotinas::kPesagemVeiculo);
}

}  // namespace tav
