#pragma once

// The nine event routines run as one: each reads the pending records of its
// view, relays one JSON document per record to its portal endpoint through
// the gateway and records the outcome; each handles its own failures and
// returns normally in every case. One routine alone is
// rotinas::ExecutaRotina with its table (routines/frame.hpp).

#include <functional>
#include <string_view>

namespace tav {

class TADOQuery;
class LogTexto;
class RegistrosGateway;
class MemoriaAceites;
struct EstadoGateway;

// Where the frame reports what became of each routine's records.
class ContagemRotinas {
  public:
    virtual ~ContagemRotinas() = default;
    // The routine read its pending records: how many.
    virtual void Lidos(std::string_view rotina, int quantidade) = 0;
    // One record accepted by the portal and marked.
    virtual void Aceito(std::string_view rotina) = 0;
    // One record refused by the portal and marked so.
    virtual void Recusado(std::string_view rotina, std::string_view erro) = 0;
    // One record ended in a failure: left pending, or its mark updated no row.
    virtual void Falhou(std::string_view rotina, std::string_view erro) = 0;
    // The routine itself ended in a failure.
    virtual void ErroRotina(std::string_view rotina, std::string_view erro) = 0;
};

// What the routines work with, all owned by the service object.
struct ContextoRotina {
    TADOQuery& qryRegistros;  // the pending records of the routine that runs
    TADOQuery& qrPedidoItem;  // one detail query at a time
    TADOQuery& qryAtualiza;   // the success update, which Registros owns too
    // Gateway parameters, tokens and relay options of the current site.
    const EstadoGateway& Gateway;
    // Text log, database log, dump files and integration bookkeeping; the
    // routines' own lines go through it too.
    RegistrosGateway& Registros;
    // The text log (the success mark reaches it through Registros).
    const LogTexto& Log;
    // Trims the process's working set after the loop of six of the
    // routines; empty: nothing to trim.
    std::function<void()> LiberaMemoria;
    // True once a stop or a shutdown has been requested: the record loop
    // ends after the current record's outcome and the remaining routines are
    // skipped. Empty: never.
    std::function<bool()> Parando;
    // Counts of the cycle's outcomes; null: not counted.
    ContagemRotinas* Contagem = nullptr;
    // The accepted relays not yet marked, of the current site; none: no
    // memory kept (tests).
    MemoriaAceites* Aceites = nullptr;
};

// The nine in the order of the run cycle.
void ExecutaRotinas(ContextoRotina& contexto);

}  // namespace tav
