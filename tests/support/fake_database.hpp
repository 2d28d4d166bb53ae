#pragma once

// A scripted in-memory site database behind the service's database interface.
//
//   FakeDatabase db;
//   auto conexao = db.Connection();               // a TADOConnection on it
//   TADOQuery qryRegistros(*conexao, "qryRegistros");
//
//   db.Rows("TavAcessoVeiculoView", {"Registro", "Placa"},
//           {{"1", "ABC1234"}, {"2", std::nullopt}});        // nullopt = NULL
//   db.AddRow("TavListaCameraView", {{"Registro", "GATE1"}, {"idElemento", "C1"}});
//   db.Output("TavPreparaTabela", "@FlagEnvia", "S");
//   db.FailOn("SisLogServicoGrava", "Timeout expired");       // every call
//   db.FailOn("TavAcessoVeiculo set", "Deadlock", 1);         // the next one only
//   ... run the code under test ...
//   db.Statements()            // texts of every query and command, in order
//   db.ProcCalls("SisLogServicoGrava")[0].Param("@DescrLog")  // "Início ..."
//
// Rows. A query is served the rows of the table or view named after its first
// "from" (letter case ignored, "dbo." and brackets dropped). Its "where" part
// filters them on conditions of the forms  col = 12,  col = 'text'  and
// col in ('a','b'), for columns that the served table has; letter case is
// ignored as under the sites' collation. Other conditions, joins, ordering and
// the select list are ignored: every column of the table comes back. A table
// that was never given rows answers an empty result without columns. The
// heartbeat's catalogue batch (from SysObjects) answers one row with Tabela and
// Procedimento NULL unless rows were given for "SysObjects".
//
// The site claim (a query calling sp_getapplock) answers one row, Resultado
// 0 (granted), unless rows were given for "sp_getapplock"; FailOn makes it
// fail like any query. "select @@SERVERNAME ..." is answered FAKESQL and Site
// (columns Servidor, Banco), unless rows were given for "@@SERVERNAME".
//
// Procedures. The site procedures the service calls are declared already
// (SisLogServicoGrava, SisMonitoraServico, TavPreparaTabela,
// TavIntegracaoLogGrava); Procedure() declares others or replaces them.
// Refreshing an undeclared one fails as the server does. Output values are
// served per procedure and parameter; unset outputs come back as they went in.
//
// Commands (ExecSQL) change nothing and report RowsAffected() rows (1); an
// "update set ..." that names no table fails with the server's syntax error.
//
// Failures. FailOn(match, message) makes every operation whose text contains
// match (letter case ignored) raise tav::Error(message): the connection string
// on Open, the statement text, the procedure name on a refresh or a call.
// With a count, only that many of the next matching operations fail.
//
// Every operation is recorded, in order, in Calls(): connections (the
// connection string), queries and commands (the statement as sent, lines
// joined by CR LF), refreshes and procedure calls (the parameters as sent,
// and the time-out), failed ones included, flagged Falhou.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ado.hpp"

namespace tav::teste {

// A cell given by a test: a text, NULL (std::nullopt) or a typed TField.
struct Celula {
    Celula(const char* texto) : campo(TField::Texto(texto)) {}
    Celula(std::string texto) : campo(TField::Texto(std::move(texto))) {}
    Celula(std::nullopt_t) {}
    Celula(TField f) : campo(std::move(f)) {}
    TField campo;
};

struct Chamada {
    enum class Tipo { Conexao, Desconexao, Consulta, Comando, Refresh, Procedimento };
    Tipo tipo;
    std::string Texto;                   // connection string, statement, or procedure name
    std::vector<TParameter> Parametros;  // a call's parameters, as sent
    int Timeout = 0;
    bool Falhou = false;

    // The statement's lines (split at CR LF).
    std::vector<std::string> Linhas() const;
    // A sent parameter's value as text (TParameter::AsString); raises when
    // the call has no such parameter.
    std::string Param(std::string_view nome) const;
    const TParameter& Parametro(std::string_view nome) const;
};

class FakeDatabase {
  public:
    FakeDatabase();
    ~FakeDatabase();
    FakeDatabase(const FakeDatabase&) = delete;
    FakeDatabase& operator=(const FakeDatabase&) = delete;

    // A new connection on this database (closed until Open). It must not
    // outlive the database.
    std::unique_ptr<TADOConnection> Connection();

    // Rows of a table or view, replacing any given before.
    void Rows(const std::string& tabela, std::vector<std::string> colunas,
              std::vector<std::vector<Celula>> linhas);
    // One more row; columns not yet known are added (NULL in earlier rows).
    void AddRow(const std::string& tabela, std::vector<std::pair<std::string, Celula>> celulas);

    void Procedure(const std::string& nome, std::vector<TParameter> parametros);
    void Output(const std::string& procedimento, const std::string& parametro,
                TValorParametro valor);

    void FailOn(std::string trecho, std::string mensagem, int vezes = -1);
    void RowsAffected(int64_t linhas);
    // @@SERVERNAME answers FAKESQL and, as DB_NAME(), the database the last
    // connection string named (sites on distinct databases), instead of Site.
    void BancoDaConexao();

    const std::vector<Chamada>& Calls() const;
    std::vector<std::string> Statements() const;  // queries and commands
    std::vector<Chamada> ProcCalls(std::string_view nome) const;
    std::vector<std::string> ConnectionStrings() const;
    void ClearCalls();

    struct Estado;

  private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace tav::teste
