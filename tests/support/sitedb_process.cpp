/*
 * Runs the site-database simulator as a background python3 process in a fresh temporary folder
 * holding its schema, SQLite file, fault rules, port and pid files. The constructor writes the
 * schema and an empty rule list, launches the process, then waits for its port file; the
 * destructor kills it and removes the folder.
 */
#include "tests/support/sitedb_process.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fontes.hpp"
#include "text/codepage.hpp"

namespace tav::teste {

namespace fs = std::filesystem;

namespace {

const fs::path kRaiz = RaizFontes();

std::string Aspas(const fs::path& p) {
    return "'" + p.string() + "'";
}

}  // namespace

SimuladorBanco::SimuladorBanco(const std::string& esquemaExtra, std::string senha)
    : senha_(std::move(senha)) {
    // The steady_clock tick count in the name keeps simulators started one after another in
    // distinct folders.
    pasta_ = fs::temp_directory_path() /
             ("tav_sitedb_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(pasta_);
    {
        std::ifstream base(kRaiz / "tools/sitedb_sim/schema.sql", std::ios::binary);
        std::ofstream esquema(pasta_ / "schema.sql", std::ios::binary);
        esquema << base.rdbuf() << "\n" << Cp1252ToUtf8(esquemaExtra) << "\n";
    }
    // The rule file must exist before launch, since its path is passed as --faults; "" writes an
    // empty rules list.
    Falhas("");
    const std::string comando =
        "python3 " + Aspas(kRaiz / "tools/sitedb_sim/sitedb_sim.py") + " --db " +
        Aspas(pasta_ / "site.db") + " --init " + Aspas(pasta_ / "schema.sql") +
        " --port 0 --port-file " + Aspas(pasta_ / "port") + " --password '" + senha_ +
        "' --faults " + Aspas(pasta_ / "faults.json") + " --log " + Aspas(pasta_ / "sim.log") +
        " >/dev/null 2>&1 & echo $! > " + Aspas(pasta_ / "pid");
    // If the shell fails, pid_ and porta_ stay 0 and Ativo() reports false.
    if (std::system(comando.c_str()) != 0) return;
    std::ifstream(pasta_ / "pid") >> pid_;
    // Waits up to 600 × 50 ms, 30 seconds, for the port file; if none appears porta_ stays 0.
    for (int i = 0; i < 600 && !fs::exists(pasta_ / "port"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream(pasta_ / "port") >> porta_;
}

SimuladorBanco::~SimuladorBanco() {
    if (pid_ > 0) {
        std::system(("kill " + std::to_string(pid_) + " 2>/dev/null").c_str());
        // Waits up to 100 × 20 ms while the port file still exists before removing the folder.
        for (int i = 0; i < 100 && fs::exists(pasta_ / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ec;
    fs::remove_all(pasta_, ec);
}

DadosConexao SimuladorBanco::Site() const {
    return {"127.0.0.1," + std::to_string(porta_), "site", "u", senha_, "FreeTDS", ""};
}

void SimuladorBanco::Falhas(const std::string& regras) {
    // Written under a temporary name and then renamed over faults.json, so the running simulator
    // never reads a half-written rule list.
    std::ofstream(pasta_ / "faults.tmp") << "{\"rules\": [" << regras << "]}";
    fs::rename(pasta_ / "faults.tmp", pasta_ / "faults.json");
}

std::string SimuladorBanco::Sqlite(const std::string& consulta) const {
    const fs::path saida = pasta_ / "sqlite.out";
    const std::string comando =
        "python3 -c \"import sqlite3,sys; "
        "r=sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone(); "
        "open(sys.argv[3],'w',encoding='utf-8').write(str(r[0]))\" " +
        Aspas(pasta_ / "site.db") + " \"" + consulta + "\" " + Aspas(saida);
    // A failed python3 call gives this marker text instead of a value.
    if (std::system(comando.c_str()) != 0) return "(sqlite failed)";
    std::ifstream f(saida, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace tav::teste
