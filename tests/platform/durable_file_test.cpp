// Whole files written and read one way: a replacement that leaves the old
// content or the new, never a part nor a temporary file, and a read that
// tells a missing file, an unreadable one and one past its limit apart.

#include "platform/durable_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

std::string Le(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    std::stringstream texto;
    texto << entrada.rdbuf();
    return texto.str();
}

std::string Texto(const fs::path& p) {
    return FromSystemText(p.string());
}

TEST(ArquivoInteiro, ReplacesTheFileWholeOwnerOnlyAndLeavesNoTemporaryFile) {
    teste::PastaTemporaria pasta{"tav-inteiro"};
    const fs::path arquivo = pasta / "dados.bin";
    std::ofstream(arquivo) << "old";
    fs::permissions(arquivo, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    // A leftover of a run that stopped half way, and one that is a link to a
    // file elsewhere: neither is written through.
    const fs::path alheio = pasta / "alheio";
    std::ofstream(alheio) << "someone else's";
    fs::create_symlink(alheio, pasta / "dados.bin.tmp");

    const std::string dados("new\0\r\nbytes", 11);
    GravaArquivoInteiro(Texto(arquivo), dados);
    EXPECT_EQ(Le(arquivo), dados);
    EXPECT_EQ(Le(alheio), "someone else's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(pasta / "dados.bin.tmp")));
    EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    GravaArquivoInteiro(Texto(arquivo), "");
    EXPECT_EQ(Le(arquivo), "");
}

// Where the file cannot be written or put in place, the old one stays as it
// was, the temporary file goes, and the failure says which step failed.
TEST(ArquivoInteiro, AFailureLeavesTheOldFileAndNoTemporaryFile) {
    teste::PastaTemporaria pasta{"tav-inteiro"};
    const std::string semPasta = Texto(pasta / "none" / "dados.bin");
    try {
        GravaArquivoInteiro(semPasta, "x");
        FAIL() << "written";
    } catch (const FalhaGravacao& falha) {
        EXPECT_FALSE(falha.Substituindo());
        EXPECT_STREQ(falha.what(), "No such file or directory");
    }

    // A folder in the file's place: the temporary file is written, the rename fails.
    const fs::path ocupado = pasta / "ocupado";
    fs::create_directories(ocupado / "dentro");
    try {
        GravaArquivoInteiro(Texto(ocupado), "x");
        FAIL() << "replaced";
    } catch (const FalhaGravacao& falha) {
        EXPECT_TRUE(falha.Substituindo());
    }
    EXPECT_TRUE(fs::is_directory(ocupado / "dentro"));
    EXPECT_FALSE(fs::exists(pasta / "ocupado.tmp"));
}

TEST(ArquivoInteiro, ReadWholeUpToItsLimit) {
    teste::PastaTemporaria pasta{"tav-inteiro"};
    const fs::path arquivo = pasta / "dez.txt";
    std::ofstream(arquivo) << "0123456789";
    std::ofstream(pasta / "vazio.txt");
    struct Caso {
        const char* nome;
        fs::path caminho;
        size_t limite;
        int ausente;
        std::string dados;
        bool excede;
    };
    const Caso casos[] = {
        {"the whole file", arquivo, 1 << 20, 0, "0123456789", false},
        {"exactly the limit", arquivo, 10, 0, "0123456789", false},
        {"one byte past the limit", arquivo, 9, 0, "012345678", true},
        {"a limit of nothing", arquivo, 0, 0, "", true},
        {"an empty file", pasta / "vazio.txt", 0, 0, "", false},
        {"no such file", pasta / "none.txt", 10, ENOENT, "", false},
        {"a file where a folder should be", arquivo / "x.txt", 10, ENOTDIR, "", false},
    };
    for (const Caso& c : casos) {
        const ArquivoLido lido = LeArquivoInteiro(Texto(c.caminho), c.limite);
        EXPECT_EQ(lido.Ausente, c.ausente) << c.nome;
        EXPECT_EQ(lido.Dados, c.dados) << c.nome;
        EXPECT_EQ(lido.Excede, c.excede) << c.nome;
    }

    // There, but not readable through: an error, never an empty file.
    EXPECT_EQ(teste::ErroDe([&] { LeArquivoInteiro(Texto(pasta.Caminho()), 10); }),
              "Is a directory");
}

// A file past 64 KB (the size of one read) is read whole, and cut at a
// limit that falls inside a later read.
TEST(ArquivoInteiro, ReadsPastOneBlock) {
    teste::PastaTemporaria pasta{"tav-inteiro"};
    const fs::path arquivo = pasta / "grande.bin";
    std::string dados;
    for (int i = 0; i < 200000; ++i) dados += static_cast<char>('a' + i % 26);
    GravaArquivoInteiro(Texto(arquivo), dados);
    EXPECT_EQ(LeArquivoInteiro(Texto(arquivo), dados.size()).Dados, dados);
    const ArquivoLido cortado = LeArquivoInteiro(Texto(arquivo), 150000);
    EXPECT_TRUE(cortado.Excede);
    EXPECT_EQ(cortado.Dados, dados.substr(0, 150000));
}

}  // namespace
}  // namespace tav
