// The AcessoPessoa routine: person accesses at turnstiles and gates, with the
// cameras of the turnstile.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

// Body members that follow the common header. Every text member here is left out when its trimmed
// column is empty, so a row with no cpf has no cpf key at all. The Cameras element for the catraca
// comes after all the text members.
constexpr Elemento kCorpo[] = {
    Texto("cpf", "cpf", Regra::SeNaoVazio),
    Texto("direcao", "direcao", Regra::SeNaoVazio),
    Texto("identificacao", "identificacao", Regra::SeNaoVazio),
    Texto("identidadeEstrangeiro", "identidadeEstrangeiro", Regra::SeNaoVazio),
    Texto("nome", "nome", Regra::SeNaoVazio),
    Texto("reserva", "reserva", Regra::SeNaoVazio),
    Texto("voo", "voo", Regra::SeNaoVazio),
    Texto("catraca", "catraca", Regra::SeNaoVazio),
    Cameras("catraca"),
};

}  // namespace

namespace rotinas {
// Setting CpfOperadorSeNaoVazio makes EscreveCabecalho write the two operator CPF members only
// when filled, not always. DocumentoPorRegistro is not set here, unlike AcessoVeiculo.
const Rotina kAcessoPessoa = {
    .Tipo = "AcessoPessoa",
    .TipoRetorno = "AcessoPessoa",
    .Tabela = "AcessoPessoa",
    .View = "TavAcessoPessoaView",
    .Caminho = CaminhoApi(Api::AcessoPessoas),
    .Rotulo = "Acesso de Pessoas",
    .RotuloContagem = "Acesso de Pessoas",
    .RotuloErro = "Acesso de Pessoas",
    .CpfOperadorSeNaoVazio = true,
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
