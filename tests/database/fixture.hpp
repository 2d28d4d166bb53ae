#pragma once

// A site database double with the service's components on it, and a text log
// in a folder of its own whose lines the tests read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/ado.hpp"
#include "logging/text_log.hpp"
#include "tests/support/fake_database.hpp"
#include "tests/support/pasta_temporaria.hpp"

namespace tav {

class BancoTeste : public ::testing::Test {
  protected:
    BancoTeste() : log(true, pasta_.ComBarra(), [] { return DataHora{2024, 3, 7, 14, 5, 9, 0}; }) {
        conexao->Open("Database=site");
        db.ClearCalls();
    }

    // The messages written to the text log, without their time stamps, as
    // internal texts.
    std::vector<std::string> Linhas() const {
        return teste::MensagensLog(pasta_ / "2024-03-07.txt");
    }

    teste::FakeDatabase db;
    std::unique_ptr<TADOConnection> conexao = db.Connection();

  private:
    teste::PastaTemporaria pasta_{"tav_database"};

  protected:
    LogTexto log;
};

}  // namespace tav
