#pragma once

// The site-database simulator (tools/sitedb_sim) as a separate process on a
// free loopback port, for tests and benchmarks that go through the real ODBC
// driver. POSIX shell and python3 are needed.
//
//   SimuladorBanco sim("CREATE TABLE T (Id int); INSERT INTO T VALUES (1);");
//   if (!sim.Ativo()) ...                      // did not start
//   ConectaBanco(*conexao, sim.Site(), log);   // Server "127.0.0.1,<port>"
//   sim.Falhas(R"({"match": "TavX", "action": "drop", "times": 1})");
//
// The database is created afresh from the simulator's site schema followed by
// the extra SQL given (SQLite DDL and data, Windows-1252 text). The process is
// stopped and its folder removed by the destructor.

#include <filesystem>
#include <string>

#include "database/connection.hpp"

namespace tav::teste {

class SimuladorBanco {
  public:
    explicit SimuladorBanco(const std::string& esquemaExtra = {},
                            std::string senha = "p;x}y=}");  // ";", "}" and "=" must pass
    ~SimuladorBanco();
    SimuladorBanco(const SimuladorBanco&) = delete;
    SimuladorBanco& operator=(const SimuladorBanco&) = delete;

    bool Ativo() const { return porta_ > 0; }
    int Porta() const { return porta_; }
    // The connection fields of the simulated site (database "site", user "u").
    DadosConexao Site() const;
    // Replaces the fault rules: the JSON objects of the "rules" list, joined
    // by commas ("" for none). See tools/sitedb_sim/README.md.
    void Falhas(const std::string& regras);
    // The first column of the first row of a query made straight on the
    // SQLite file, as UTF-8: for texts that the internal code page cannot show.
    std::string Sqlite(const std::string& consulta) const;

  private:
    std::filesystem::path pasta_;
    std::string senha_;
    int porta_ = 0;
    long pid_ = 0;
};

}  // namespace tav::teste
