/*
 * Exercises the configuration layer. CaminhoConfiguracao derives the .Cfg path from the executable
 * path, and ArquivoIni parses profile-style text from a string or a file. CarregaConfiguracoes and
 * CarregaFilial map the [Configuracoes] and per-site sections onto Configuracao and
 * ConfiguracaoFilial, and CriaPastaLog and CriaPastaXml create the output folders the loaded
 * settings ask for. ConfigTest gives each test its own temporary folder and writes files there in
 * the system encoding, the way an operator's editor would. Expectations compare internal-encoded
 * text built with the _cp literal against what the loaders return.
 */
#include "service/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
  protected:
    // The folder as an internal (Windows-1252) path ending in the separator.
    std::string Pasta() const {
        // The path is converted from the system's form and the separator is appended, so callers
        // can add a file name directly.
        return FromSystemText(pasta_.Caminho().string()) + SeparadorPastas();
    }
    // The text as an operator's editor saves it: in the system's encoding.
    void Escreve(const std::string& nome, const std::string& texto) const {
        // Binary mode keeps line endings exactly as given. The temporary stream closes at the end
        // of the statement, so the file is complete before the next load reads it.
        std::ofstream(ToSystemPath(Pasta() + nome), std::ios::binary) << ToSystemText(texto);
    }

    // Tests count this folder's entries, so any file or folder the code under test creates here
    // would show up.
    teste::PastaTemporaria pasta_{"tav_config"};
};

// Only the lower-case ".exe" is removed, only in the file name, in one left-to-right pass, and
// ".Cfg" is then appended. In ".ex.exee" the one match removed leaves ".ex" + "e" = ".exe", which
// is not scanned again.
TEST(CaminhoConfiguracao, RemovesEveryLowerCaseExeFromTheFileName) {
    const struct {
        const char* executavel;
        const char* esperado;
    } casos[] = {
        {"/opt/tav/TavService.exe", "/opt/tav/TavService.Cfg"},
        {"/opt/tav/TAVSERVICE.EXE", "/opt/tav/TAVSERVICE.EXE.Cfg"},
        {"/opt/tav/tav-service", "/opt/tav/tav-service.Cfg"},
        {"/opt/tav/a.exe.b.exe", "/opt/tav/a.b.Cfg"},
        {"/opt/x.exe/TavService.exe", "/opt/x.exe/TavService.Cfg"},  // the folder stays
        {"/opt/tav/.ex.exee", "/opt/tav/.exe.Cfg"},                  // one pass, no rescan
    };
    for (const auto& c : casos) EXPECT_EQ(CaminhoConfiguracao(c.executavel), c.esperado);
    // The folder keeps its trailing separator, so a file name can be appended to it directly.
    EXPECT_EQ(PastaDoExecutavel("/opt/tav/TavService.exe"), "/opt/tav/");
}

TEST(ArquivoIni, KeepsTheProfileRules) {
    const ArquivoIni ini = ArquivoIni::DoConteudo(
        "Orphan=before any section\r\n"
        "[Configuracoes]\r\n"
        "  Intervalo = 0x0A  \r\n"
        "GRAVALOGTXT=S\r\n"
        "ServiceName=\"Porto Sul\"\r\n"
        "Aspas='x'\r\n"
        "Meia=\"x\r\n"
        "Vazio=\r\n"
        "Hex1=$FF\n"
        "Hex2=0X1f\n"
        "Ruim=abc\n"
        "Dup=primeiro\n"
        "dup=segundo\n"
        "sem igual nesta linha\n"
        "=sem chave\n"
        "[ Terminal1 ]\n"
        "; \";\" (for example Encrypt=yes;)\n"
        "  # Ativo=N\n"
        "Ativo=S\n"
        ";Server=commented\n"
        "Senha=a=b\n"
        "[configuracoes]\n"
        "Intervalo=99\n");
    // Headers are listed as written, trimmed of the blanks inside the brackets. The lower-case
    // repeat is its own entry.
    EXPECT_EQ(ini.LeSecoes(),
              (std::vector<std::string>{"Configuracoes", "Terminal1", "configuracoes"}));
    // Lookup ignores case, and the first matching section answers, so the later "[configuracoes]"
    // with 99 is never read. The blanks around key and value are trimmed, and 0x0A reads as 10.
    EXPECT_EQ(ini.LeInteiro("configuracoes", "intervalo", 0), 10);
    EXPECT_EQ(ini.LeTexto("Configuracoes", "GravaLogTxt", "N"), "S");
    EXPECT_EQ(ini.LeTexto("Configuracoes", "ServiceName", ""), "Porto Sul");
    EXPECT_EQ(ini.LeTexto("Configuracoes", "Aspas", ""), "x");
    // Only a matching pair of quotes is stripped. A lone opening quote stays in the value.
    EXPECT_EQ(ini.LeTexto("Configuracoes", "Meia", ""), "\"x");
    EXPECT_EQ(ini.LeTexto("Configuracoes", "Vazio", "d"), "");
    // An empty value is an empty text but not a number, so LeInteiro falls back to its default, as
    // it does for "abc".
    EXPECT_EQ(ini.LeInteiro("Configuracoes", "Vazio", 7), 7);
    // Both "$" and "0X" mark hexadecimal: $FF is 255 and 0X1f is 31.
    EXPECT_EQ(ini.LeInteiro("Configuracoes", "Hex1", 0), 255);
    EXPECT_EQ(ini.LeInteiro("Configuracoes", "Hex2", 0), 31);
    EXPECT_EQ(ini.LeInteiro("Configuracoes", "Ruim", 5), 5);
    // "Dup" and "dup" are the same key, and the first one wins.
    EXPECT_EQ(ini.LeTexto("Configuracoes", "Dup", ""), "primeiro");
    // A line before any section belongs to none, so it is never found.
    EXPECT_EQ(ini.LeTexto("Configuracoes", "Orphan", "d"), "d");
    EXPECT_EQ(ini.LeTexto("Configuracoes", "", "d"), "d");
    EXPECT_EQ(ini.LeTexto("TERMINAL1", "ativo", "N"), "S");
    // The line is split at the first "=" only, so the rest of the line, including any further "=",
    // is the value.
    EXPECT_EQ(ini.LeTexto("Terminal1", "Senha", ""), "a=b");
    // A line whose first non-blank character is ";" or "#" is a comment.
    EXPECT_EQ(ini.Secoes()[1].Valores.size(), 2u);
    EXPECT_EQ(ini.LeTexto("Terminal1", "Server", "d"), "d");
    EXPECT_EQ(ini.LeTexto("Ausente", "Ativo", "N"), "N");
}

// None of these inputs may throw or stop the read: binary bytes, an unclosed header, a 100 KiB
// value, stray brackets and quotes, or an embedded zero byte.
TEST(ArquivoIni, SurvivesGarbageWithDefaults) {
    std::string binario;
    // This builds a fixed, repeatable spread of byte values, so a failure can be reproduced.
    for (int i = 0; i < 4096; ++i) binario += static_cast<char>((i * 7919) & 0xFF);
    const std::string longa(100 * 1024, 'x');
    const std::string casos[] = {
        "",
        binario,
        "[Configuracoes]\n" + binario,
        "[Configuracoes]\nIntervalo=" + longa + "\nGravaLogTxt=S\n",
        "[" + longa + "\n[Configuracoes\nIntervalo=3\n",
        "[]\n[\n]\n=\n==\n[[]]\n\"\n'\n",
        std::string("[Configuracoes]\nIntervalo=1") + '\0' + "5\n",
    };
    for (const auto& conteudo : casos) {
        const ArquivoIni ini = ArquivoIni::DoConteudo(conteudo);
        const int32_t intervalo = ini.LeInteiro("Configuracoes", "Intervalo", 0);
        // Zero is the default for every case but the zero-byte one, where the value stops at the
        // zero and reads 1. The unclosed "[Configuracoes" header opens no section, so its
        // Intervalo=3 is never seen.
        EXPECT_TRUE(intervalo == 0 || intervalo == 1) << intervalo;
        EXPECT_LE(ini.LeTexto("Configuracoes", "Intervalo", "").size(), 2047u);
        // This is called only to show that listing sections also survives the input.
        ini.LeSecoes();
    }
    const ArquivoIni longo = ArquivoIni::DoConteudo(casos[3]);
    // The long value is cut to 2047 characters, not dropped, and the line after it still parses.
    EXPECT_EQ(longo.LeTexto("Configuracoes", "Intervalo", ""), std::string(2047, 'x'));
    EXPECT_EQ(longo.LeTexto("Configuracoes", "GravaLogTxt", ""), "S");
}

TEST(ArquivoIni, ListsSectionNamesUpTo16384Bytes) {
    std::string conteudo;
    for (int i = 0; i < 2000; ++i) conteudo += "[Secao" + std::to_string(10000 + i) + "]\n";
    const auto secoes = ArquivoIni::DoConteudo(conteudo).LeSecoes();
    // 10 characters and a zero each, with the list's closing zero.
    EXPECT_EQ(secoes.size(), (16384u - 1) / 11);
    EXPECT_EQ(secoes.front(), "Secao10000");
}

// The bytes are decoded according to the byte order mark. With no mark they are read as the system
// encoding; EF BB BF selects UTF-8, and FF FE or FE FF select little- or big-endian UTF-16. The
// explicit length of 16 keeps the embedded zero bytes.
TEST(ArquivoIni, ReadsTheSystemEncodingAndByteOrderMarks) {
    const ArquivoIni sistema = ArquivoIni::DoConteudo(ToSystemText(U"[S]\nNome=São Luís\n"_cp));
    EXPECT_EQ(sistema.LeTexto("S", "Nome", ""), U"São Luís"_cp);
    const ArquivoIni utf8 = ArquivoIni::DoConteudo("\xEF\xBB\xBF[S]\nNome=S\xC3\xA3o\n");
    EXPECT_EQ(utf8.LeTexto("S", "Nome", ""), U"São"_cp);
    const ArquivoIni utf16 =
        ArquivoIni::DoConteudo(std::string("\xFF\xFE[\0S\0]\0\n\0N\0=\0\xE3\0", 16));
    EXPECT_EQ(utf16.LeTexto("S", "N", ""), U"ã"_cp);
    const ArquivoIni utf16be =
        ArquivoIni::DoConteudo(std::string("\xFE\xFF\0[\0S\0]\0\n\0N\0=\0\xE3", 16));
    EXPECT_EQ(utf16be.LeTexto("S", "N", ""), U"ã"_cp);
}

TEST_F(ConfigTest, LoadsTheConfiguracoesSection) {
    Escreve("TavService.Cfg",
            "[Configuracoes]\nIntervalo=0x0A\nGravaLogTxt=S\nGravaXml=Sim\n"
            U"ServiceName=São Luís\nPausaEnvio=250\nNamespaceWs=urn:x\n"_cp);
    // Intervalo is in minutes: 0x0A is 10, giving 600 seconds. GravaXml is off because "Sim" is
    // not "S". The last two checks read the process-wide formats, which hold ',' and 50 after the
    // load.
    const Configuracao c = CarregaConfiguracoes(Pasta() + "TavService.exe");
    EXPECT_EQ(c.ArquivoCfg, Pasta() + "TavService.Cfg");
    EXPECT_EQ(c.IntervaloSegundos, 600);
    EXPECT_TRUE(c.GravaLogTxt);
    EXPECT_FALSE(c.GravaXml);
    EXPECT_EQ(c.ServiceName, U"São Luís"_cp);
    EXPECT_EQ(c.PausaEnvio, 250);
    EXPECT_EQ(c.NamespaceWs, "urn:x");
    EXPECT_EQ(FormatosProcesso().SeparadorDecimal, ',');
    EXPECT_EQ(FormatosProcesso().JanelaSeculo, 50);
}

// A relative bundle name is the program's folder's, as the service's
// working folder is not its own.
TEST_F(ConfigTest, CertificateBundleBesideTheProgramUnlessAbsolute) {
    const struct {
        const char* linha;
        std::string caminho;
    } casos[] = {{"", ""},
                 {"CertificadosCA=ca.pem", Pasta() + "ca.pem"},
                 {"CertificadosCA=/etc/tav/ca.pem", "/etc/tav/ca.pem"}};
    for (const auto& c : casos) {
        // The executable "T" has no ".exe", so its file is T.Cfg, which each case rewrites.
        Escreve("T.Cfg", std::string("[Configuracoes]\n") + c.linha + "\n");
        EXPECT_EQ(CarregaConfiguracoes(Pasta() + "T").CertificadosCA, c.caminho) << c.linha;
    }
}

TEST_F(ConfigTest, OnlyAnUpperCaseSSwitchesOn) {
    const struct {
        const char* valor;
        bool ligado;
    } casos[] = {{"S", true},  {"s", false},    {"Sim", false},
                 {"N", false}, {"\"S\"", true}, {" S ", true}};
    // A value switches on only when it is "S" after trimming and the removal of quotes. "s" and
    // "Sim" stay off. The same rule holds for Ativo in a site section.
    for (const auto& c : casos) {
        Escreve("T.Cfg", std::string("[Configuracoes]\nGravaLogTxt=") + c.valor +
                             "\nGravaXml=" + c.valor + "\n[Site]\nAtivo=" + c.valor + "\n");
        const Configuracao cfg = CarregaConfiguracoes(Pasta() + "T");
        EXPECT_EQ(cfg.GravaLogTxt, c.ligado) << c.valor;
        EXPECT_EQ(cfg.GravaXml, c.ligado) << c.valor;
        // A fresh ArquivoIni is read from the path the load recorded. The name "site" finds
        // "[Site]" because lookup ignores case.
        EXPECT_EQ(CarregaFilial(ArquivoIni(cfg.ArquivoCfg), "site").Ativo, c.ligado) << c.valor;
    }
}

TEST_F(ConfigTest, IntervalInMinutesOrNoneWhenUnreadable) {
    const struct {
        const char* linha;
        int32_t segundos;
    } casos[] = {{"Intervalo=5", 300},
                 {"Intervalo=0x0A", 600},
                 {"Intervalo=abc", 0},
                 {"", 0},
                 {"Intervalo=-1", -60},
                 {"Intervalo=$10", 960},
                 {"Intervalo=99999999", INT32_MAX}};
    for (const auto& c : casos) {
        Escreve("T.Cfg", std::string("[Configuracoes]\n") + c.linha + "\n");
        EXPECT_EQ(CarregaConfiguracoes(Pasta() + "T").IntervaloSegundos, c.segundos) << c.linha;
    }
}

TEST_F(ConfigTest, AMissingFileGivesTheDefaults) {
    Configuracao c = CarregaConfiguracoes(Pasta() + "Ausente.exe");
    EXPECT_EQ(c.IntervaloSegundos, 0);
    EXPECT_FALSE(c.GravaLogTxt);
    EXPECT_FALSE(c.GravaXml);
    EXPECT_EQ(c.ServiceName, "");
    // Without a file, PausaEnvio still defaults to 1000, and with both switches off the folder
    // calls leave the paths empty. The empty-folder count shows nothing was created.
    EXPECT_EQ(c.PausaEnvio, 1000);
    CriaPastaLog(c);
    CriaPastaXml(c);
    EXPECT_EQ(c.PastaLog, "");
    EXPECT_EQ(c.PastaXml, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta_), fs::directory_iterator()), 0);
}

// A file that is there but cannot be taken is never read as an empty one:
// the message names it and says why.
TEST_F(ConfigTest, AFileThatCannotBeTakenRaisesWithItsPathAndReason) {
    fs::create_directory(pasta_ / "Pasta.Cfg");  // a folder where the file should be
    struct Caso {
        const char* executavel;
        std::string bytes;  // written as they are; none for the folder
        std::string motivo;
    };
    const Caso casos[] = {
        {"Pasta", "", "Pasta.Cfg cannot be read: "},
        {"Latin1", "[Configuracoes]\nServiceName=S\xE3o\n",
         "Latin1.Cfg is not valid UTF-8 at byte 29"},
        {"Bom8", "\xEF\xBB\xBF[S]\nN=\xE3\n", "Bom8.Cfg is not valid UTF-8 at byte 9"},
        {"Sem", std::string("[\0S\0]\0\n\0", 8), "Sem.Cfg is not a text in the system's encoding"},
        {"Impar", std::string("\xFF\xFE[\0S\0]", 7),
         "Impar.Cfg is not valid UTF-16: it ends in half"},
        {"Surrogate", std::string("\xFF\xFE[\0\x00\xD8]\0", 8),
         "Surrogate.Cfg is not valid UTF-16: an unpaired surrogate at byte 4"},
    };
    for (const auto& caso : casos) {
        if (!caso.bytes.empty()) {
            std::ofstream(pasta_ / (std::string(caso.executavel) + ".Cfg"), std::ios::binary)
                << caso.bytes;
        }
        // The capture is templated on ArquivoIlegivel, so the expectations here concern that kind
        // of error.
        const auto erro = teste::ErroDe<ArquivoIlegivel>(
            [&] { CarregaConfiguracoes(Pasta() + caso.executavel); });
        // rfind(..., 0) == 0 tests that the message starts with the folder path and the reason.
        // value_or("") turns a missing error into a failed comparison rather than a dereference.
        EXPECT_EQ(erro.value_or("").rfind(Pasta() + caso.motivo, 0), 0u)
            << caso.executavel << ": " << erro.value_or("was read");
    }
    // Nothing is made beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta_), fs::directory_iterator()), 6);
}

TEST_F(ConfigTest, SiteSectionWithItsDefaults) {
    Escreve("T.Cfg",
            "[Configuracoes]\n[Terminal1]\nAtivo=S\nServer=db\\inst\nDatabaseName=Porto\n"
            "User=svc\nPassword=' s3cr;t '\nFilial=0x2\nDriver=FreeTDS\nOdbcExtra=Port=1433\n"
            "[Vazio]\n[Ruim]\nFilial=x\n");
    // Built from a path, ArquivoIni reads the file itself rather than a string.
    const ArquivoIni ini(Pasta() + "T.Cfg");
    const ConfiguracaoFilial f = CarregaFilial(ini, "Terminal1");
    EXPECT_TRUE(f.Ativo);
    EXPECT_EQ(f.Server, "db\\inst");
    EXPECT_EQ(f.DatabaseName, "Porto");
    EXPECT_EQ(f.User, "svc");
    EXPECT_EQ(f.Password, " s3cr;t ");
    EXPECT_EQ(f.Filial, 2);
    EXPECT_EQ(f.Driver, "FreeTDS");
    EXPECT_EQ(f.OdbcExtra, "Port=1433");
    // An empty section, an unreadable Filial and a missing section all give Ativo off, an empty
    // Server and Filial 1.
    for (const char* secao : {"Vazio", "Ruim", "Ausente"}) {
        const ConfiguracaoFilial d = CarregaFilial(ini, secao);
        EXPECT_FALSE(d.Ativo);
        EXPECT_EQ(d.Server, "");
        EXPECT_EQ(d.Filial, 1) << secao;
    }
}

TEST_F(ConfigTest, FoldersCarryTheServiceNameAsWritten) {
    const struct {
        const char* nome;
        const char* log;
        const char* xml;
    } casos[] = {{"Porto Sul", "Porto SulLog", "Porto SulXml"},
                 {U"São Luís"_cp, U"São LuísLog"_cp, U"São LuísXml"_cp},
                 {"", "Log", "Xml"}};
    // Each folder is the configuration folder, plus ServiceName as written, plus "Log" or "Xml",
    // plus the separator, and it is created when its switch is on. An empty name gives a bare
    // "Log" or "Xml".
    for (const auto& c : casos) {
        Escreve("T.Cfg", std::string("[Configuracoes]\nGravaLogTxt=S\nGravaXml=S\nServiceName=") +
                             c.nome + "\n");
        Configuracao cfg = CarregaConfiguracoes(Pasta() + "T");
        CriaPastaLog(cfg);
        CriaPastaXml(cfg);
        EXPECT_EQ(cfg.PastaLog, Pasta() + c.log + SeparadorPastas());
        EXPECT_EQ(cfg.PastaXml, Pasta() + c.xml + SeparadorPastas());
        EXPECT_TRUE(fs::is_directory(ToSystemPath(cfg.PastaLog))) << c.log;
        EXPECT_TRUE(fs::is_directory(ToSystemPath(cfg.PastaXml))) << c.xml;
        CriaPastaLog(cfg);  // already there: nothing happens
    }
}

TEST_F(ConfigTest, AFolderThatCannotBeMadeIsNotReported) {
    // A name holding a separator needs a missing intermediate folder. Creation goes one level
    // deep, and its failure is swallowed, but PastaLog still records the path.
    Escreve("T.Cfg", "[Configuracoes]\nGravaLogTxt=S\nServiceName=sub/dir\n");
    Configuracao cfg = CarregaConfiguracoes(Pasta() + "T");
    EXPECT_NO_THROW(CriaPastaLog(cfg));  // one level only: sub/ is missing
    EXPECT_EQ(cfg.PastaLog, Pasta() + "sub/dirLog" + SeparadorPastas());
    EXPECT_FALSE(fs::exists(ToSystemPath(cfg.PastaLog)));
}

TEST(CaminhoExecutavel, IsTheRealPathOfThisProgram) {
    const std::string caminho = CaminhoExecutavel();
    EXPECT_TRUE(fs::is_regular_file(ToSystemPath(caminho))) << caminho;
    // The path must resolve to the running program itself. Its name has no ".exe", so the
    // configuration path is the whole path plus ".Cfg".
    EXPECT_TRUE(fs::equivalent(ToSystemPath(caminho), "/proc/self/exe"));
    EXPECT_EQ(CaminhoConfiguracao(caminho), caminho + ".Cfg");
}

}  // namespace
}  // namespace tav
