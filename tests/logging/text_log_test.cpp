#include "logging/text_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

TEST(RemoveQuebras, RemovesPairsTwiceAndTabs) {
    const struct {
        std::string texto, esperado;
    } casos[] = {
        {"a\r\nb", "ab"}, {"\r\r\n\n", ""},  // the second pass takes the pair the first one joined
        {"a\tb\t", "ab"}, {"a\nb\rc", "a\nb\rc"},    // lone CR and LF stay
        {"\n\r", "\n\r"}, {"\r\r\r\n\n\n", "\r\n"},  // two passes only, not until none is left
    };
    for (const auto& c : casos) EXPECT_EQ(RemoveQuebras(c.texto), c.esperado);
}

TEST(LimpaMensagem, DropsTheProviderPrefixes) {
    const struct {
        std::string texto, esperado;
    } casos[] = {
        {"[Microsoft][ODBC SQL Server Driver][SQL Server]Invalid object name 'X'.",
         "Invalid object name 'X'."},
        {"[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist",
         "SQL Server does not exist"},
        {"General SQL error.\r\nTimeout expired", "Timeout expired"},
        {"General SQL error.", ""},
        {"  a\r\nb  ", "a b"},
        // blanks before a prefix are trimmed first, those after it stay
        {" [Microsoft][ODBC SQL Server Driver][SQL Server] x ", " x"},
        {"General SQL Error.", "General SQL Error."},  // case-sensitive
        {"Gene\r\nral SQL error.", "Gene ral SQL error."},
        {"General SQL error.General SQL error.", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(LimpaMensagem(c.texto), c.esperado) << c.texto;
}

// The text both logs write: the cleaning of the two functions above, and the
// message itself, uncopied, when there is nothing to clean.
TEST(TextoDeLog, CleansAsBothFunctionsOrGivesTheMessageItself) {
    const std::string casos[] = {
        U"Erro AcessoVeiculo: IdEnvio: 3 - 400 - Placa inválida"_cp,
        "a\nb\rc",
        "",
        "a\r\nb",
        "a\tb",
        " a",
        "a ",
        "\x01a",
        "[Microsoft][ODBC SQL Server Driver][SQL Server]x",
        "x [Microsoft][ODBC SQL Server Driver][DBNETLIB]",
        "General SQL error.x",
        "\r\r\n\n",
    };
    for (const std::string& texto : casos) {
        std::string copia;
        const std::string_view limpa = TextoDeLog(texto, copia);
        EXPECT_EQ(limpa, LimpaMensagem(RemoveQuebras(texto))) << texto;
        const bool propria = limpa.data() == texto.data();
        EXPECT_EQ(propria, limpa == texto && copia.empty()) << texto;
    }
}

class LogTextoTest : public ::testing::Test {
  protected:
    void SetUp() override { DefineFormatosProcesso(Formatos{}); }

    std::string Pasta() const { return pasta_.ComBarra(); }
    std::string Le(const std::string& nome) const {
        std::ifstream f(pasta_ / nome, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    LogTexto Log(DataHora* agora) const {
        return LogTexto(true, Pasta(), [agora] { return *agora; });
    }

    teste::PastaTemporaria pasta_{"tav_text_log"};
};

TEST_F(LogTextoTest, AppendsOneStampedLinePerMessageInTheSystemEncoding) {
    DataHora agora{2024, 3, 7, 14, 5, 9, 0};
    const LogTexto log = Log(&agora);
    log.GravaLogTexto(U"Início da Execução do Serviço"_cp);
    agora.Segundo = 10;
    log.GravaLogTexto("[Microsoft][ODBC SQL Server Driver][SQL Server]Erro\r\nna\tlinha");
    log.GravaLogTexto("lone\nLF");
    EXPECT_EQ(Le("2024-03-07.txt"),
              "07/03/2024 14:05:09 - In\xC3\xAD"
              "cio da Execu\xC3\xA7\xC3\xA3o do Servi\xC3\xA7o\r\n"
              "07/03/2024 14:05:10 - Erronalinha\r\n"
              "07/03/2024 14:05:10 - lone\nLF\r\n");
}

TEST_F(LogTextoTest, WritesNothingForBlankMessagesOrWhenSwitchedOff) {
    DataHora agora{2024, 3, 7, 14, 5, 9, 0};
    LogTexto log = Log(&agora);
    for (const char* vazia : {"", "   ", "\r\n\t \r\n", "General SQL error.", "\t\r\r\n\n"})
        log.GravaLogTexto(vazia);
    log.Configura(false, Pasta());
    log.GravaLogTexto("desligado");
    EXPECT_FALSE(fs::exists(pasta_ / "2024-03-07.txt"));
    EXPECT_NO_THROW(LogTexto().GravaLogTexto("sem pasta e desligado"));
}

TEST_F(LogTextoTest, TheFirstLineAfterMidnightStartsTheNewDaysFile) {
    DataHora agora{2024, 12, 31, 23, 59, 59, 999};
    const LogTexto log = Log(&agora);
    log.GravaLogTexto("antes");
    agora = {2025, 1, 1, 0, 0, 0, 0};
    log.GravaLogTexto("depois");
    EXPECT_EQ(Le("2024-12-31.txt"), "31/12/2024 23:59:59 - antes\r\n");
    EXPECT_EQ(Le("2025-01-01.txt"), "01/01/2025 00:00:00 - depois\r\n");
}

TEST_F(LogTextoTest, UsesTheSystemsDateSeparatorInTheStampOnly) {
    Formatos f;
    f.SeparadorData = '.';
    DefineFormatosProcesso(f);
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    Log(&agora).GravaLogTexto("x");
    EXPECT_EQ(Le("2024-03-07.txt"), "07.03.2024 01:02:03 - x\r\n");
}

TEST_F(LogTextoTest, AMissingFolderRaisesTheSystemsError) {
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    const LogTexto log(true, Pasta() + "missing/", [&agora] { return agora; });
    EXPECT_EQ(teste::ErroDe([&] { log.GravaLogTexto("x"); }), "No such file or directory");
}

}  // namespace
}  // namespace tav
