#include "routines/routines.hpp"

namespace tav {

void ExecutaRotinas(ContextoRotina& contexto) {
    void (*const rotinas[])(ContextoRotina&) = {
        IntegraGeorreferenciamento,  IntegraIndisponibilidade, IntegraCredenciamentoVeiculo,
        IntegraCredenciamentoPessoa, IntegraAcessoPessoa,      IntegraAcessoVeiculo,
        IntegraAgendamentoNavio,     IntegraLiberacaoNavio,    IntegraPesagemVeiculo,
    };
    for (auto rotina : rotinas) {
        // A stop skips the routines that have not begun.
        if (contexto.Parando && contexto.Parando()) return;
        rotina(contexto);
    }
}

}  // namespace tav
