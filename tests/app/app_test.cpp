#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"

namespace {

namespace fs = std::filesystem;

std::string Le(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    std::stringstream conteudo;
    conteudo << entrada.rdbuf();
    return conteudo.str();
}

// A copy of the program in a folder of its own, beside its configuration.
class Programa : public ::testing::Test {
  protected:
    Programa() : pasta_("tav-app") { fs::copy_file(TAV_SERVICE_EXE, pasta_ / "tav-service"); }

    // Written as an operator would, in the system's encoding.
    void Configuracao(std::string_view texto) {
        std::ofstream(pasta_ / "tav-service.Cfg", std::ios::binary) << tav::ToSystemText(texto);
    }

    struct Saida {
        int codigo;
        std::string out, err;  // as printed (system encoding)
    };
    Saida Roda(const std::string& argumentos, const std::string& ambiente = {}) {
        const std::string comando = "cd '" + pasta_.Caminho().string() + "' && " + ambiente +
                                    "./tav-service " + argumentos +
                                    " >out.txt 2>err.txt </dev/null";
        const int estado = std::system(comando.c_str());
        return {WIFEXITED(estado) ? WEXITSTATUS(estado) : -1, Le(pasta_ / "out.txt"),
                Le(pasta_ / "err.txt")};
    }

    // The text log's messages, without their time stamps.
    std::vector<std::string> Log(std::string_view pasta = "Log") const {
        return tav::teste::MensagensLog(pasta_ / tav::ToSystemText(pasta));
    }

    tav::teste::PastaTemporaria pasta_;
};

TEST_F(Programa, AnswersTheInformationSwitchesWithoutReadingTheConfiguration) {
    Configuracao("[Configuracoes]\nServiceName=Porto-Sul\n");
    const auto versao = Roda("-version");
    EXPECT_EQ(versao.codigo, 0);
    EXPECT_EQ(versao.out.rfind("tav-service ", 0), 0u) << versao.out;
    const auto ajuda = Roda("/Help");
    EXPECT_EQ(ajuda.codigo, 0);
    EXPECT_NE(ajuda.out.find("/ONCE"), std::string::npos);
}

TEST_F(Programa, EndsWithAClearMessageAndANonZeroCode) {
    struct Caso {
        std::string configuracao, argumentos, mensagem;
        int codigo;
    };
    std::ofstream(pasta_ / "Log") << "not a folder";
    const Caso casos[] = {
        {"", "/START", "unknown argument \"/START\"", 2},
        {"", "/ONCE now", "unknown argument \"now\"", 2},
        {"[Configuracoes]\nServiceName=Porto-Sul\n", "/ONCE",
         "ServiceName \"Porto-Sul\" gives the service name \"IntegracaoTav_Porto-Sul\"", 1},
        {"[Configuracoes]\nServiceName=Porto-Sul\n", "", "ServiceName \"Porto-Sul\"", 1},
        {"[Configuracoes]\nServiceName=Porto.Sul\n", "/INSTALL", "ServiceName \"Porto.Sul\"", 1},
        // "Log" is a file where the log folder should be.
        {"[Configuracoes]\nGravaLogTxt=S\n", "/ONCE", "the text log cannot be written in ", 1},
        {"[Configuracoes]\nGravaLogTxt=S\n", "", "service ended by a failure: the text log", 1},
    };
    for (const auto& caso : casos) {
        Configuracao(caso.configuracao);
        const auto saida = Roda(caso.argumentos);
        EXPECT_EQ(saida.codigo, caso.codigo) << caso.argumentos;
        EXPECT_NE(saida.err.find(caso.mensagem), std::string::npos) << saida.err;
        EXPECT_FALSE(fs::is_directory(pasta_ / "Log")) << caso.argumentos;
    }
}

TEST_F(Programa, InstallsAndUninstallsUnderTheNamesOfTheConfiguration) {
    Configuracao("[Configuracoes]\nServiceName=Porto Sul\n");
    const std::string unidades = "TAV_SYSTEMD_UNIT_DIR='" + (pasta_ / "units").string() + "' ";
    fs::create_directories(pasta_ / "units");
    struct Caso {
        std::string argumentos;
        int codigo;
        std::string out, err;
    };
    const Caso casos[] = {
        {"/INSTALL", 0,
         "Service installed successfully\nUnit file: " +
             (pasta_ / "units" / "IntegracaoTav_PortoSul.service").string() +
             "\nStart it with: systemctl start IntegracaoTav_PortoSul.service\n",
         ""},
        {"-install -silent", 1, "",
         "Service \"Korvane Tav Service (Porto Sul)\" failed to install with error: \""},
        {"/UNINSTALL /SILENT", 0, "", ""},
        {"/uninstall", 1, "",
         "Service \"Korvane Tav Service (Porto Sul)\" failed to uninstall with error: \""},
    };
    for (const auto& caso : casos) {
        const auto saida = Roda(caso.argumentos, unidades);
        EXPECT_EQ(saida.codigo, caso.codigo) << caso.argumentos;
        EXPECT_EQ(saida.out, caso.out) << caso.argumentos;
        EXPECT_EQ(saida.err.substr(0, caso.err.size()), caso.err) << caso.argumentos;
        if (caso.argumentos == "/INSTALL") {
            EXPECT_TRUE(fs::exists(pasta_ / "units" / "IntegracaoTav_PortoSul.service"));
        }
    }
}

TEST_F(Programa, OnceRunsOneCycleInTheConsole) {
    Configuracao("[Configuracoes]\nIntervalo=5\nGravaLogTxt=S\nServiceName=São Tomé\n");
    const auto saida = Roda("/ONCE");
    EXPECT_EQ(saida.codigo, 0) << saida.err;
    // The folder keeps the instance name as written.
    EXPECT_EQ(Log("São ToméLog"), (std::vector<std::string>{
                                      "Serviço Iniciado",
                                      "Início da Execução do Serviço",
                                      "Liberando a Memória da Aplicação.",
                                      "Final da Execução do Serviço",
                                  }));
}

// Receives the service's notifications, as systemd does.
class Notificacoes {
  public:
    explicit Notificacoes(const fs::path& caminho) : caminho_(caminho) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        caminho.string().copy(sun.sun_path, sizeof sun.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
        timeval limite{30, 0};  // a safety net against a hung program, not a measure
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
    }
    ~Notificacoes() {
        close(fd_);
        fs::remove(caminho_);
    }
    std::string Recebe() {
        char dados[256];
        const auto n = recv(fd_, dados, sizeof dados, 0);
        return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    fs::path caminho_;
    int fd_;
};

TEST_F(Programa, RunsUnderSystemdAnsweringSignalsBetweenTicks) {
    Configuracao("[Configuracoes]\nGravaLogTxt=S\n");
    Notificacoes systemd(pasta_ / "notify");
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        setenv("NOTIFY_SOCKET", (pasta_ / "notify").c_str(), 1);
        unsetenv("INVOCATION_ID");
        const std::string programa = (pasta_ / "tav-service").string();
        execl(programa.c_str(), programa.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(systemd.Recebe(), "READY=1");
    kill(filho, SIGTSTP);
    // The kernel drops a stop signal still pending when SIGCONT comes, so
    // continue only once the pause has been taken.
    for (int i = 0; i < 300 && Log().size() < 2; ++i) usleep(100'000);
    EXPECT_EQ(systemd.Recebe(), "STATUS=paused");
    kill(filho, SIGCONT);
    EXPECT_EQ(systemd.Recebe(), "STATUS=running");
    kill(filho, SIGTERM);
    EXPECT_EQ(systemd.Recebe(), "STATUS=stopping");
    EXPECT_EQ(systemd.Recebe(), "STOPPING=1");
    int estado = 0;
    waitpid(filho, &estado, 0);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"Serviço Iniciado", "Serviço Pausado", "Serviço Parado"}));
}

}  // namespace
