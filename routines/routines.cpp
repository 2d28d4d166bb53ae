#include "routines/routines.hpp"

namespace tav {

void ExecutaRotinas(ContextoRotina& contexto) {
    IntegraGeorreferenciamento(contexto);
    IntegraIndisponibilidade(contexto);
    IntegraCredenciamentoVeiculo(contexto);
    IntegraCredenciamentoPessoa(contexto);
    IntegraAcessoPessoa(contexto);
    IntegraAcessoVeiculo(contexto);
    IntegraAgendamentoNavio(contexto);
    IntegraLiberacaoNavio(contexto);
    IntegraPesagemVeiculo(contexto);
}

}  // namespace tav
