/*
 * Tests for the systemd installer. InstaladorSystemd is built over a temporary unit folder and a
 * recording Systemctl double, so each test can check both the unit text written there and the
 * exact sequence of systemctl commands. Install is expected to reload, write the unit, reload
 * again and enable. Uninstall is expected to disable, remove the unit and reload. Every failure (a
 * refused name or path, an unknown user, a failing systemctl step) must leave the folder as it
 * was. Two tests use the real systemd-analyze and systemctl when present and skip otherwise.
 */
#include "platform/installer_systemd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/erro.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Records every call; the call whose first argument is `falhaEm` (counting
// from `apos` earlier such calls) fails with the given text.
class SystemctlGravado : public Systemctl {
  public:
    // Each call's arguments joined by single spaces, so a whole call such as "enable X.service"
    // compares as one string.
    std::vector<std::string> chamadas;
    // Matched against the first argument only, so "enable" fails the call "enable X.service".
    std::string falhaEm;
    // How many matching calls pass before one fails: with 1, the first daemon-reload succeeds and
    // the second throws.
    int apos = 0;
    std::string texto = "Failed to connect to bus: Host is down";
    void Executa(const std::vector<std::string>& argumentos) override {
        std::string chamada;
        for (const auto& a : argumentos) chamada += (chamada.empty() ? "" : " ") + a;
        chamadas.push_back(chamada);
        // Because of the short-circuit, only matching calls count down. With apos 1, the first
        // match tests 1 == 0 and leaves 0, and the second tests 0 == 0 and throws. After the throw
        // apos is -1, so later matching calls succeed.
        if (argumentos.front() == falhaEm && apos-- == 0) throw Error(texto);
    }
};

// Read in binary so the UTF-8 bytes and newlines of the unit compare exactly.
std::string LeArquivo(const fs::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    std::stringstream texto;
    texto << arquivo.rdbuf();
    return texto.str();
}

class InstaladorSystemdTest : public testing::Test {
  protected:
    // A fresh installer on each call. Whatever one call leaves for the next lives only in the
    // folder and in the recording double.
    InstaladorSystemd Instalador() { return {pasta.Caminho().string(), &systemctl}; }
    fs::path Unidade(const std::string& nome) { return pasta / (nome + ".service"); }

    teste::PastaTemporaria pasta{"tav-units"};
    SystemctlGravado systemctl;
    // The description is given as CP1252 text through the _cp literal; the unit must carry it as
    // UTF-8.
    const DadosServico porto{"IntegracaoTav_PortoSul", "Korvane Tav Service (Porto Sul)",
                             U"Korvane Tav Service (Integração Sefaz)"_cp, "/opt/tav/tav-service"};
};

TEST_F(InstaladorSystemdTest, InstallWritesTheUnitThenReloadsAndEnables) {
    Instalador().Instala(porto);
    // The first reload comes before the unit is written, the second after it, and enabling comes
    // last.
    EXPECT_EQ(systemctl.chamadas,
              (std::vector<std::string>{"daemon-reload", "daemon-reload",
                                        "enable IntegracaoTav_PortoSul.service"}));
    const std::string texto = LeArquivo(Unidade("IntegracaoTav_PortoSul"));
    // Description joins the display name and the description with " - ", the accented letters
    // re-encoded as UTF-8.
    for (const char* linha : {"\nDescription=Korvane Tav Service (Porto Sul) - Korvane Tav Service "
                              "(Integra\xC3\xA7\xC3\xA3o Sefaz)\n",
                              "\nExecStart=\"/opt/tav/tav-service\"\n", "\nRestart=on-failure\n",
                              "\nType=notify\n", "\nWantedBy=multi-user.target\n"}) {
        // Each line is searched with the newlines around it, so it must stand as a whole line and
        // not as the start of a longer key.
        EXPECT_NE(texto.find(linha), std::string::npos) << linha;
    }
}

TEST_F(InstaladorSystemdTest, UninstallDisablesRemovesAndReloads) {
    Instalador().Instala(porto);
    systemctl.chamadas.clear();
    Instalador().Desinstala(porto);
    // Disabling comes before the file is removed, and the reload after it.
    EXPECT_EQ(systemctl.chamadas, (std::vector<std::string>{
                                      "disable IntegracaoTav_PortoSul.service", "daemon-reload"}));
    EXPECT_FALSE(fs::exists(Unidade("IntegracaoTav_PortoSul")));
}

TEST_F(InstaladorSystemdTest, TwoCopiesLiveSideBySide) {
    // A name with nothing after the prefix is a separate unit, and its Description has no
    // parenthesised suffix.
    DadosServico vazio = porto;
    vazio.NomeServico = "IntegracaoTav_";
    vazio.NomeExibicao = "Korvane Tav Service";
    Instalador().Instala(porto);
    Instalador().Instala(vazio);
    EXPECT_TRUE(fs::exists(Unidade("IntegracaoTav_PortoSul")));
    EXPECT_NE(LeArquivo(Unidade("IntegracaoTav_")).find("\nDescription=Korvane Tav Service - "),
              std::string::npos);
    Instalador().Desinstala(vazio);
    // Uninstalling one copy leaves the other's unit in place.
    EXPECT_TRUE(fs::exists(Unidade("IntegracaoTav_PortoSul")));
}

// Each failure is reported with the system's (or systemctl's) text and leaves
// the unit folder as it was.
TEST_F(InstaladorSystemdTest, FailuresChangeNothing) {
    struct Caso {
        const char* rotulo;
        bool instalado;  // the unit exists before
        bool instala;
        std::string falhaEm;
        int apos;
        std::string erro;
    };
    const std::string bus = "Failed to connect to bus: Host is down";
    // "already installed" is refused because a unit file exists. "not installed" reports the
    // system's error for the missing unit path. The apos 1 case lets the first reload pass and
    // fails the reload after writing, so the written unit must be gone again.
    const Caso casos[] = {
        {"already installed", true, true, "", 0,
         "A unit is installed already at " + Unidade(porto.NomeServico).string() +
             "; run /UNINSTALL first"},
        {"no systemd", false, true, "daemon-reload", 0, bus},
        {"enable refused", false, true, "enable", 0, bus},
        {"reload after writing", false, true, "daemon-reload", 1, bus},
        {"not installed", false, false, "", 0,
         Unidade(porto.NomeServico).string() + ": No such file or directory"},
        {"disable refused", true, false, "disable", 0, bus},
    };
    for (const auto& caso : casos) {
        // Each case starts from an empty folder, and from the earlier unit only when the case says
        // it exists.
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        const std::string antes = "[Unit]\nDescription=earlier copy\n";
        if (caso.instalado) std::ofstream(Unidade(porto.NomeServico)) << antes;
        // Resetting the double clears the recorded calls as well as the failure countdown.
        systemctl = {};
        systemctl.falhaEm = caso.falhaEm;
        systemctl.apos = caso.apos;
        EXPECT_EQ(teste::ErroDe([&] {
                      if (caso.instala) {
                          Instalador().Instala(porto);
                      } else {
                          Instalador().Desinstala(porto);
                      }
                  }),
                  caso.erro)
            << caso.rotulo;
        // The unit exists afterwards exactly when it existed before: a failed install leaves none,
        // and a failed uninstall keeps the old one byte for byte.
        EXPECT_EQ(fs::exists(Unidade(porto.NomeServico)), caso.instalado) << caso.rotulo;
        if (caso.instalado) {
            EXPECT_EQ(LeArquivo(Unidade(porto.NomeServico)), antes) << caso.rotulo;
        }
    }
}

TEST_F(InstaladorSystemdTest, AUserTheSystemDoesNotKnowIsRefusedByName) {
    DadosServico dados = porto;
    dados.Usuario = "tav-no-such-user";
    EXPECT_EQ(teste::ErroDe([&] { Instalador().Instala(dados); }),
              "User 'tav-no-such-user' does not exist on this machine");
    // The unknown user is refused before any systemctl call and before any file is written.
    EXPECT_TRUE(systemctl.chamadas.empty());
    EXPECT_FALSE(fs::exists(Unidade(porto.NomeServico)));
    dados.Usuario = "root";
    Instalador().Instala(dados);
    EXPECT_NE(LeArquivo(Unidade(porto.NomeServico)).find("\nUser=root\n"), std::string::npos);
}

// The unit confines the program to what it does; the whole set is scored by
// systemd-analyze in the installer's end-to-end test.
TEST_F(InstaladorSystemdTest, TheUnitIsConfinedAndWatched) {
    // TextoUnidadeSystemd only builds the text, so the confinement lines are checked without
    // writing a unit.
    const std::string texto = TextoUnidadeSystemd(porto);
    for (const char* linha :
         {"\nUMask=0077\n", "\nCapabilityBoundingSet=\n", "\nSystemCallFilter=@system-service\n",
          "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n", "\nPrivateDevices=yes\n",
          "\nMemoryDenyWriteExecute=yes\n", "\nReadWritePaths=\"/opt/tav\"\n",
          "\nReadOnlyPaths=\"/opt/tav/tav-service\"\n", "\nWatchdogSec=10min\n"}) {
        EXPECT_NE(texto.find(linha), std::string::npos) << linha;
    }
    // No guide beside the program: no link to one that does not exist.
    EXPECT_EQ(texto.find("Documentation="), std::string::npos);
    DadosServico comGuia = porto;
    // The guide path is given in CP1252 bytes.
    comGuia.Guia =
        "/opt/tav/docs/opera\xE7\xF5"
        "es.md";
    // In the unit it becomes a file URL with the UTF-8 bytes percent-encoded, each "%" doubled so
    // that systemd does not read it as a specifier.
    EXPECT_NE(TextoUnidadeSystemd(comGuia).find(
                  "\nDocumentation=file:///opt/tav/docs/opera%%C3%%A7%%C3%%B5es.md\n"),
              std::string::npos);
}

TEST_F(InstaladorSystemdTest, RefusesNamesThatAreNotPlainWords) {
    // Refused: an empty name, a path step, a blank and a non-ASCII byte. Uninstall refuses them
    // too, and neither reaches systemctl.
    for (const char* nome : {"", "../IntegracaoTav_x", "IntegracaoTav_a b", "IntegracaoTav_\xE7"}) {
        DadosServico dados = porto;
        dados.NomeServico = nome;
        EXPECT_THROW(Instalador().Instala(dados), Error) << nome;
        EXPECT_THROW(Instalador().Desinstala(dados), Error) << nome;
    }
    EXPECT_TRUE(systemctl.chamadas.empty());
}

// Paths with blanks, "%", "$" and accents survive systemd's own reading of
// the unit; a path systemd would refuse is refused before anything is written.
TEST_F(InstaladorSystemdTest, SystemdAcceptsTheUnit) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze not installed";
    }
    // A program path with a blank, "%", "$" and a UTF-8 letter, each of which the unit must escape
    // or quote for systemd.
    const fs::path programa = pasta / "Tav 100% $HOME S\xC3\xA3o" / "tav-service";
    fs::create_directories(programa.parent_path());
    std::ofstream(programa) << "#!/bin/sh\n";
    fs::permissions(programa, fs::perms::owner_all);
    DadosServico sao = porto;
    sao.NomeServico = "IntegracaoTav_SaoLuis";
    sao.NomeExibicao = U"Korvane Tav Service (São Luís 100%)"_cp;
    sao.Executavel = FromSystemText(programa.string());
    // A null Systemctl is given; the test relies only on the unit file this call leaves.
    InstaladorSystemd(pasta.Caminho().string(), nullptr).Instala(sao);

    const fs::path saida = pasta / "verify.txt";
    // Verification runs from inside the folder with both output streams captured. Success needs
    // exit code 0 and no output at all, so warnings fail too.
    const std::string comando =
        "cd '" + pasta.Caminho().string() + "' && systemd-analyze verify '" +
        Unidade(sao.NomeServico).string() + "' >'" + saida.string() + "' 2>&1";
    EXPECT_EQ(std::system(comando.c_str()), 0) << LeArquivo(saida);
    EXPECT_EQ(LeArquivo(saida), "");
    const std::string texto = LeArquivo(Unidade(sao.NomeServico));
    // The "%" of the display name appears doubled in the Description line.
    EXPECT_NE(texto.find("(S\xC3\xA3o Lu\xC3\xADs 100%%) - "), std::string::npos) << texto;

    // A quote inside the path, a relative name and an empty path are each refused with no unit
    // written.
    for (const char* programaRecusado : {"/opt/\"tav\"/tav-service", "tav-service", ""}) {
        DadosServico recusado = porto;
        recusado.Executavel = programaRecusado;
        EXPECT_THROW(InstaladorSystemd(pasta.Caminho().string(), nullptr).Instala(recusado), Error);
        EXPECT_FALSE(fs::exists(Unidade(porto.NomeServico))) << programaRecusado;
    }
}

// Where systemctl exists but systemd is not running (containers, chroots),
// its own complaint is what the operator reads.
TEST(SystemctlSistema, ReportsSystemctlsOwnText) {
    // Runs only where systemctl exists and /run/systemd/system does not, that is, where systemd is
    // not the running init.
    if (std::system("command -v systemctl >/dev/null 2>&1") != 0 ||
        fs::exists("/run/systemd/system")) {
        GTEST_SKIP() << "needs systemctl without a running systemd";
    }
    const auto erro = teste::ErroDe([&] { SystemctlSistema().Executa({"daemon-reload"}); });
    ASSERT_TRUE(erro) << "no failure";
    const std::string texto = *erro;
    EXPECT_NE(texto.find("systemd"), std::string::npos) << texto;
    // The complaint is reported as a single line, with no newline inside it.
    EXPECT_EQ(texto.find('\n'), std::string::npos) << texto;
}

}  // namespace
}  // namespace tav
