#pragma once

// A site database double with the service's components on it, and a text log
// in a folder of its own whose lines the tests read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/ado.hpp"
#include "logging/text_log.hpp"
#include "tests/support/fake_database.hpp"
#include "text/codepage.hpp"

namespace tav {

class BancoTeste : public ::testing::Test {
  protected:
    BancoTeste()
        : pasta_(std::filesystem::temp_directory_path() /
                 ("tav_database_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          log(true, PrepararPasta(), [] { return DataHora{2024, 3, 7, 14, 5, 9, 0}; }) {
        conexao->Open("Database=site");
        db.ClearCalls();
    }
    ~BancoTeste() override { std::filesystem::remove_all(pasta_); }

    // The messages written to the text log, without their time stamps, as
    // internal texts.
    std::vector<std::string> Linhas() const {
        std::vector<std::string> r;
        std::ifstream f(pasta_ / "2024-03-07.txt", std::ios::binary);
        std::string linha;
        while (std::getline(f, linha)) {
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            const auto p = linha.find(" - ");
            r.push_back(FromSystemText(p == std::string::npos ? linha : linha.substr(p + 3)));
        }
        return r;
    }

    teste::FakeDatabase db;
    std::unique_ptr<TADOConnection> conexao = db.Connection();

  private:
    std::string PrepararPasta() {
        std::filesystem::remove_all(pasta_);
        std::filesystem::create_directories(pasta_);
        return pasta_.string() + "/";
    }
    std::filesystem::path pasta_;

  protected:
    LogTexto log;
};

}  // namespace tav
