/*
 * Tests the message cleaning shared by the logs (RemoveQuebras, LimpaMensagem, TextoDeLog) and
 * LogTexto, which appends stamped lines to one file per day. The fixture resets the process
 * formats, points LogTexto at a temporary folder and gives it a clock that reads a DataHora the
 * test changes between calls. The cases cover file naming by date, the stamp, the encoding, blank
 * and switched-off messages, a missing folder, a size limit that cuts lines off, and a link in
 * place of the file.
 */
#include "logging/text_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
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
    // Each pass removes "\r\n" pairs and tabs; exactly two passes run.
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
    // Trims blanks, turns "\r\n" into a space and drops the known prefixes, each of them wherever
    // they occur.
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
        // When nothing is cleaned, the view points into the argument and copia stays empty;
        // otherwise the view refers to copia, which must outlive it.
        const bool propria = limpa.data() == texto.data();
        EXPECT_EQ(propria, limpa == texto && copia.empty()) << texto;
    }
}

class LogTextoTest : public ::testing::Test {
  protected:
    // Formats are reset before each test, because one test changes the date separator.
    void SetUp() override { DefineFormatosProcesso(Formatos{}); }

    std::string Pasta() const { return pasta_.ComBarra(); }
    std::string Le(const std::string& nome) const {
        std::ifstream f(pasta_ / nome, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    LogTexto Log(DataHora* agora) const {
        // The clock reads through the pointer, so each later change to *agora reaches the next
        // line written; the DataHora must outlive the log.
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
    // The file is named year-month-day and the stamp is day/month/year; each line ends in "\r\n",
    // the accents are in UTF-8, and a lone LF stays.
    EXPECT_EQ(Le("2024-03-07.txt"),
              "07/03/2024 14:05:09 - In\xC3\xAD"
              "cio da Execu\xC3\xA7\xC3\xA3o do Servi\xC3\xA7o\r\n"
              "07/03/2024 14:05:10 - Erronalinha\r\n"
              "07/03/2024 14:05:10 - lone\nLF\r\n");
}

TEST_F(LogTextoTest, WritesNothingForBlankMessagesOrWhenSwitchedOff) {
    DataHora agora{2024, 3, 7, 14, 5, 9, 0};
    LogTexto log = Log(&agora);
    // Each of these cleans to nothing, so no file is created.
    for (const char* vazia : {"", "   ", "\r\n\t \r\n", "General SQL error.", "\t\r\r\n\n"})
        log.GravaLogTexto(vazia);
    log.Configura(false, Pasta());
    log.GravaLogTexto("desligado");
    EXPECT_FALSE(fs::exists(pasta_ / "2024-03-07.txt"));
    // A default LogTexto, without a folder, writes nothing and does not throw.
    EXPECT_NO_THROW(LogTexto().GravaLogTexto("sem pasta e desligado"));
}

TEST_F(LogTextoTest, TheFirstLineAfterMidnightStartsTheNewDaysFile) {
    DataHora agora{2024, 12, 31, 23, 59, 59, 999};
    const LogTexto log = Log(&agora);
    log.GravaLogTexto("antes");
    // The file is chosen from the clock for each line, so the next line goes to the new date.
    agora = {2025, 1, 1, 0, 0, 0, 0};
    log.GravaLogTexto("depois");
    EXPECT_EQ(Le("2024-12-31.txt"), "31/12/2024 23:59:59 - antes\r\n");
    EXPECT_EQ(Le("2025-01-01.txt"), "01/01/2025 00:00:00 - depois\r\n");
}

TEST_F(LogTextoTest, UsesTheSystemsDateSeparatorInTheStampOnly) {
    Formatos f;
    f.SeparadorData = '.';
    // The separator changes the stamp; the file name keeps its dashes.
    DefineFormatosProcesso(f);
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    Log(&agora).GravaLogTexto("x");
    EXPECT_EQ(Le("2024-03-07.txt"), "07.03.2024 01:02:03 - x\r\n");
}

TEST_F(LogTextoTest, AMissingFolderRaisesTheSystemsError) {
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    const LogTexto log(true, Pasta() + "missing/", [&agora] { return agora; });
    EXPECT_EQ(
        teste::ErroDe([&] { log.GravaLogTexto("x"); }),
        "Erro ao gravar o log " + Pasta() + "missing/2024-03-07.txt: No such file or directory");
}

// A full disk under a running service is weather: the line that does not fit
// is cut off whole, told once with its file, and counted when lines fit again.
TEST_F(LogTextoTest, ALineThatDoesNotFitIsCutOffWholeAndCounted) {
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    LogTexto log = Log(&agora);
    std::vector<std::string> avisos;
    // From here on a failure is passed to the callback instead of being raised.
    log.ToleraFalhas([&](std::string_view t) { avisos.emplace_back(t); });
    log.GravaLogTexto("antes");
    const std::string arquivo = Pasta() + "2024-03-07.txt";
    // The file may grow by a few bytes only: each line is written in part.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit antigo{};
    ::getrlimit(RLIMIT_FSIZE, &antigo);
    rlimit limite = antigo;
    // Ten bytes above the current size, less than the 22-byte stamp "07/03/2024 01:02:03 - ", so
    // any new line fits only in part.
    limite.rlim_cur = fs::file_size(arquivo) + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
    EXPECT_NO_THROW(log.GravaLogTexto(U"uma linha que não cabe"_cp));
    EXPECT_NO_THROW(log.GravaLogTexto("outra"));
    ::setrlimit(RLIMIT_FSIZE, &antigo);
    ::signal(SIGXFSZ, SIG_DFL);
    // Both partial lines were cut back, leaving the file as it was.
    EXPECT_EQ(Le("2024-03-07.txt"), "07/03/2024 01:02:03 - antes\r\n");
    // Two lost lines, one notice.
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].rfind("Erro ao gravar o log " + arquivo + ": ", 0), 0u) << avisos[0];
    // Falha keeps the notice until a line fits again.
    EXPECT_EQ(log.Falha(), avisos[0]);

    // With the limit lifted, a warning that counts the two lost lines goes in before the new line,
    // and Falha is cleared.
    log.GravaLogTexto("depois");
    EXPECT_EQ(Le("2024-03-07.txt"),
              "07/03/2024 01:02:03 - antes\r\n07/03/2024 01:02:03 - Aviso: 2 "
              "linha(s) do log n\xC3\xA3o gravada(s): " +
                  ToSystemText(avisos[0]) + "\r\n07/03/2024 01:02:03 - depois\r\n");
    EXPECT_TRUE(log.Falha().empty());
}

// The daily file is never written through a link in its place.
TEST_F(LogTextoTest, ALinkInPlaceOfTheDailyFileIsRefused) {
    DataHora agora{2024, 3, 7, 1, 2, 3, 0};
    const LogTexto log = Log(&agora);
    std::ofstream(pasta_ / "alvo.txt") << "alheio";
    // A symlink with the daily file's name, pointing at another file.
    fs::create_symlink(pasta_ / "alvo.txt", pasta_ / "2024-03-07.txt");
    EXPECT_EQ(teste::ErroDe([&] { log.GravaLogTexto("x"); }),
              "Erro ao gravar o log " + Pasta() + "2024-03-07.txt: " + Pasta() +
                  U"2024-03-07.txt é um link: não seguido"_cp);
    EXPECT_EQ(Le("alvo.txt"), "alheio");
    // Made by the log, the file is its owner's only.
    fs::remove(pasta_ / "2024-03-07.txt");
    log.GravaLogTexto("x");
    // A file made by the log is created readable and writable by its owner only.
    EXPECT_EQ(fs::status(pasta_ / "2024-03-07.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tav
