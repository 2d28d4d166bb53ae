#include "routines/routines.hpp"

#include "routines/frame.hpp"

namespace tav {

namespace rotinas {

const std::array<const Rotina*, 9> kRotinas = {
    &kGeorreferenciamento,  &kIndisponibilidade, &kCredenciamentoVeiculo,
    &kCredenciamentoPessoa, &kAcessoPessoa,      &kAcessoVeiculo,
    &kAgendamentoNavio,     &kLiberacaoNavio,    &kPesagemVeiculo,
};

std::string TabelaEventos(const Rotina& rotina) {
    return "Tav" + std::string(rotina.Tabela);
}

std::string TabelaDaRotina(std::string_view TipoRetorno) {
    for (const Rotina* rotina : kRotinas) {
        if (rotina->TipoRetorno == TipoRetorno) return TabelaEventos(*rotina);
    }
    // The published table of marks also names the ships' assignment events,
    // which no routine relays.
    if (TipoRetorno == "AtribuicaoNavio") return "TavAtribuicaoNavio";
    return {};
}

}  // namespace rotinas

void ExecutaRotinas(ContextoRotina& contexto) {
    for (const rotinas::Rotina* rotina : rotinas::kRotinas) {
        // A stop skips the routines that have not begun.
        if (contexto.Parando && contexto.Parando()) return;
        rotinas::ExecutaRotina(contexto, *rotina);
    }
}

}  // namespace tav
