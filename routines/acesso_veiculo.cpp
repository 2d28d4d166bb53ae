// The AcessoVeiculo routine: vehicle gate accesses, with driver, semitrailers,
// invoices and the cameras of the gate. Each record gets a document of its
// own.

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

// Written for every record, also when empty; a tare counts when its text is
// not empty.
void Semirreboques(const Registro& linha, TJSONObject& documento) {
    EscreveSemirreboques(linha, documento, RegraTara::SeTextoNaoVazio, Escrita::Sempre);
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
    .Tabela = "AcessoVeiculo",
    .View = "TavAcessoVeiculoView",
    .Caminho = CaminhoApi(Api::AcessoVeiculos),
    .Rotulo = "Acesso de Veiculos",
    .RotuloContagem = "Acesso de Veiculos",
    .RotuloErro = "Acesso de Veiculos",
    .CpfOperadorSeNaoVazio = true,
    .DocumentoPorRegistro = true,
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
