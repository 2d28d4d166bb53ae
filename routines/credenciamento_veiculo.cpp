// The CredenciamentoVeiculo routine: vehicle accreditations, no detail list.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

// Most members here use Regra::Sempre, so placa, marca, modelo, ano, the validity fields and
// credenciamentoAtivo are always present, empty when the column is blank. Only satelite,
// cpfResponsavel and areas drop out when blank.
constexpr Elemento kCorpo[] = {
    Texto("placa", "placa", Regra::Sempre),
    Texto("marca", "marca", Regra::Sempre),
    Texto("modelo", "modelo", Regra::Sempre),
    Texto("ano", "ano", Regra::Sempre),
    Texto("satelite", "satelite", Regra::SeNaoVazio),
    Texto("cnpjResponsavel", "cnpjResponsavel", Regra::Sempre),
    Texto("cpfResponsavel", "cpfResponsavel", Regra::SeNaoVazio),
    Texto("dataInicioValidade", "dtHrInicioValidade", Regra::Sempre),
    Texto("dataFimValidade", "dtHrFimValidade", Regra::Sempre),
    Texto("horaPrevistaEntrada", "hrPrevistaEntrada", Regra::Sempre),
    Texto("horaPrevistaSaida", "hrPrevistaSaida", Regra::Sempre),
    Texto("areas", "areas", Regra::SeNaoVazio),
    Texto("credenciamentoAtivo", "credenciamentoAtivo", Regra::Sempre),
};

}  // namespace

namespace rotinas {
// CpfOperadorSeNaoVazio is not set, so EscreveCabecalho writes cpfOperadorOcorrencia and
// cpfOperadorRegistro on every document, empty when blank.
const Rotina kCredenciamentoVeiculo = {
    .Tipo = "CredenciamentoVeiculo",
    .TipoRetorno = "CredenciamentoVeiculo",
    .Tabela = "CredenciamentoVeiculo",
    .View = "TavCredenciamentoVeiculoView",
    .Caminho = CaminhoApi(Api::CredenciamentoVeiculos),
    .Rotulo = "Credenciamento de Veiculo",
    .RotuloContagem = "Credenciamento Veiculo",
    .RotuloErro = "Credenciamento de Veiculo",
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
