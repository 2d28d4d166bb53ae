#pragma once

// The nine event routines. Each reads the pending records of its view,
// relays one JSON document per record to its portal endpoint through the
// gateway and records the outcome; each handles its own failures and
// returns normally in every case.

#include <functional>

namespace tav {

class TADOQuery;
class LogTexto;
class RegistrosGateway;
class MemoriaAceites;
struct EstadoGateway;

// What the routines work with, all owned by the service object.
struct ContextoRotina {
    TADOQuery& qryRegistros;  // the pending records of the routine that runs
    TADOQuery& qrPedidoItem;  // one detail query at a time
    TADOQuery& qryAtualiza;   // the success update (RegistraRetorno)
    // Gateway parameters, tokens and relay options of the current site.
    const EstadoGateway& Gateway;
    // Text log, database log, dump files and integration bookkeeping; the
    // routines' own lines go through it too.
    RegistrosGateway& Registros;
    // The text log, for the errors RegistraRetorno keeps to itself.
    const LogTexto& Log;
    // Trims the process's working set after the loop of six of the
    // routines; empty: nothing to trim.
    std::function<void()> LiberaMemoria;
    // The accepted relays not yet marked, of the current site; none: no
    // memory kept (tests).
    MemoriaAceites* Aceites = nullptr;
};

void IntegraGeorreferenciamento(ContextoRotina& contexto);
void IntegraIndisponibilidade(ContextoRotina& contexto);
void IntegraCredenciamentoVeiculo(ContextoRotina& contexto);
void IntegraCredenciamentoPessoa(ContextoRotina& contexto);
void IntegraAcessoPessoa(ContextoRotina& contexto);
void IntegraAcessoVeiculo(ContextoRotina& contexto);
void IntegraAgendamentoNavio(ContextoRotina& contexto);
void IntegraLiberacaoNavio(ContextoRotina& contexto);
void IntegraPesagemVeiculo(ContextoRotina& contexto);

// The nine in the order of the run cycle.
void ExecutaRotinas(ContextoRotina& contexto);

}  // namespace tav
