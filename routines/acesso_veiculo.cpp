// IntegraAcessoVeiculo: vehicle gate accesses, with driver, semitrailers,
// invoices and the cameras of the gate. Each record gets a document of its
// own.

#include <memory>
#include <string>

#include "json/json.hpp"
#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

constexpr Membro kMotorista[] = {
    {"protocoloCredenciamento", "Motprotocolo"},
    {"cpf", "Motcpf"},
    {"nome", "Motnome"},
};

constexpr Membro kNfe[] = {
    {"idElemento", "idElemento"},
    {"chaveNfe", "chaveNfe"},
};

// Positions 1 and 2; a position's tare counts when its text is not empty.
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
        EscreveTexto(*carreta, linha, {"tara", kTaras[i], Regra::SeNaoVazio});
        if (carreta->Count() > 0) lista->Add(std::move(carreta));
    }
    documento.PutValue("listaSemirreboque", std::move(lista));
}

constexpr Elemento kCorpo[] = {
    Texto("operacao", "operacao", Regra::SeNaoVazio),
    Texto("direcao", "direcao", Regra::SeNaoVazio),
    Texto("protocoloAgenda", "protocoloAgenda", Regra::SeNaoVazio),
    Texto("dtHrAgenda", "dtHrAgenda", Regra::SeNaoVazio),
    Texto("tipoGranel", "tipoGranel", Regra::SeNaoVazio),
    Texto("placa", "placa", Regra::SeNaoVazio),
    Texto("ocrPlaca", "ocrPlaca", Regra::SeNaoVazio),
    Texto("oogDimensao", "oogDimensao", Regra::SeNaoVazio),
    Texto("oogPeso", "oogPeso", Regra::SeNaoVazio),
    Texto("cnpjTransportador", "cnpjTransportador", Regra::SeNaoVazio),
    Texto("nomeTransportador", "nmTransportador", Regra::SeNaoVazio),
    Objeto("motorista", kMotorista),
    CodigoProprio(Semirreboques),
    Texto("codigoRecintoDestino", "codRecintoDestino", Regra::SeNaoVazio),
    Texto("modal", "modal", Regra::SeNaoVazio),
    Texto("gate", "gate", Regra::SeNaoVazio),
    Lista("listaNfe", "TavAcessoVeiculoItemView", kNfe),
    Cameras("gate"),
};

}  // namespace

namespace rotinas {
const Rotina kAcessoVeiculo = {
    .Tipo = "AcessoVeiculo",
    .TipoRetorno = "AcessoVeiculo",
    .View = "TavAcessoVeiculoView",
    .Caminho = 3,  // "/ext/acesso-veiculos"
    .Rotulo = "Acesso de Veiculos",
    .RotuloContagem = "Acesso de Veiculos",
    .RotuloErro = "Acesso de Veiculos",
    .CpfOperadorSeNaoVazio = true,
    .DocumentoPorRegistro = true,
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

void IntegraAcessoVeiculo(ContextoRotina& contexto) {
    rotinas::ExecutaRotina(contexto, rotinas::kAcessoVeiculo);
}

}  // namespace tav
