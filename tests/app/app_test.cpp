/*
 * Runs a copy of the built service from a folder of its own through the shell, and checks its exit
 * code, its printed output and its text log. The Programa fixture writes the configuration in the
 * system's encoding, Roda runs one command line and collects what it printed, and Log reads the
 * text log back. Notificacoes takes systemd's place on the notification socket, so that a forked
 * service can be driven with signals. The /STATUS tests write the status file and the journal of
 * accepted relays with the service's own functions, then read the verdict back. Each table case
 * rewrites the configuration in the same folder, so files that a case leaves behind are removed
 * before the next one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/instance_lock.hpp"
#include "service/accept_journal.hpp"
#include "service/cycle_status.hpp"
#include "tests/support/fontes.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/formats.hpp"

namespace {

namespace fs = std::filesystem;

// Opened in binary mode, so the bytes come back as the program wrote them, with no conversion of
// line ends.
std::string Le(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    std::stringstream conteudo;
    conteudo << entrada.rdbuf();
    return conteudo.str();
}

// A copy of the program in a folder of its own, beside its configuration.
class Programa : public ::testing::Test {
  protected:
    // The copy is named tav-service, which is the name the expected paths use: tav-service.Cfg
    // beside it, and tav-service.Aceites.jnl for the journal.
    Programa() : pasta_("tav-app") { fs::copy_file(TAV_SERVICE_EXE, pasta_ / "tav-service"); }

    // Written as an operator would, in the system's encoding.
    void Configuracao(std::string_view texto) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is whole before the next Roda runs the program.
        std::ofstream(pasta_ / "tav-service.Cfg", std::ios::binary) << tav::ToSystemText(texto);
    }

    struct Saida {
        int codigo;
        std::string out, err;  // as printed (system encoding)
    };
    // The shell first changes into the folder, so every relative path the program uses resolves
    // there. `ambiente` is pasted in front of the program as it stands, so callers end it with a
    // space. Standard input comes from /dev/null, so the program never waits on a terminal.
    // out.txt and err.txt are overwritten on every run.
    Saida Roda(const std::string& argumentos, const std::string& ambiente = {}) {
        const std::string comando = "cd '" + pasta_.Caminho().string() + "' && " + ambiente +
                                    "./tav-service " + argumentos +
                                    " >out.txt 2>err.txt </dev/null";
        // std::system returns a wait status, not an exit code. A program ended by a signal gives
        // -1, which no case expects.
        const int estado = std::system(comando.c_str());
        return {WIFEXITED(estado) ? WEXITSTATUS(estado) : -1, Le(pasta_ / "out.txt"),
                Le(pasta_ / "err.txt")};
    }

    // The text log's messages, without their time stamps.
    std::vector<std::string> Log(std::string_view pasta = "Log") const {
        // The folder name is converted as well, because the service names the log folder after the
        // instance name as written (for example "São ToméLog").
        return tav::teste::MensagensLog(pasta_ / tav::ToSystemText(pasta));
    }

    tav::teste::PastaTemporaria pasta_;
};

// The same ServiceName ends /ONCE with exit 1 in the next test, so a zero here shows the switches
// are answered before the configuration is judged. rfind(prefix, 0) == 0 tests that the output
// starts with the prefix. The two cases also show a switch taken with "-" or "/" and in any case
// of letters.
TEST_F(Programa, AnswersTheInformationSwitchesWithoutReadingTheConfiguration) {
    Configuracao("[Configuracoes]\nServiceName=Porto-Sul\n");
    const auto versao = Roda("-version");
    EXPECT_EQ(versao.codigo, 0);
    EXPECT_EQ(versao.out.rfind("tav-service ", 0), 0u) << versao.out;
    const auto ajuda = Roda("/Help");
    EXPECT_EQ(ajuda.codigo, 0);
    EXPECT_NE(ajuda.out.find("/ONCE"), std::string::npos);
}

// Exit 2 is used for bad arguments and exit 1 for a configuration that is refused or a failure
// while running. Each message is searched for anywhere in stderr.
TEST_F(Programa, EndsWithAClearMessageAndANonZeroCode) {
    struct Caso {
        std::string configuracao, argumentos, mensagem;
        int codigo;
    };
    // Written once and never removed, so every case runs with a file where the log folder would
    // be, including the GravaLogTxt=S cases that expect this to fail.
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
        // A failing run must leave the file in place and not put a folder there.
        EXPECT_FALSE(fs::is_directory(pasta_ / "Log")) << caso.argumentos;
    }
}

// TAV_SYSTEMD_UNIT_DIR points the unit file into the test folder. The space in "Porto Sul" is
// dropped from the unit's name (IntegracaoTav_PortoSul) but kept in the display name that the
// errors quote.
TEST_F(Programa, InstallsAndUninstallsUnderTheNamesOfTheConfiguration) {
    Configuracao("[Configuracoes]\nServiceName=Porto Sul\n");
    const std::string unidades = "TAV_SYSTEMD_UNIT_DIR='" + (pasta_ / "units").string() + "' ";
    fs::create_directories(pasta_ / "units");
    struct Caso {
        std::string argumentos;
        int codigo;
        std::string out, err;
    };
    // The cases depend on their order: the first install succeeds, the second install fails after
    // it, the uninstall succeeds, and a second uninstall then fails. With -silent and /SILENT
    // nothing is printed to stdout.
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
        // Only the start of stderr is compared, so the error text after the opening quote is free.
        // An empty expected text checks nothing, because substr(0, 0) is always equal to "".
        EXPECT_EQ(saida.err.substr(0, caso.err.size()), caso.err) << caso.argumentos;
        // The unit file is expected only after the first case. By the end the uninstall cases have
        // run.
        if (caso.argumentos == "/INSTALL") {
            EXPECT_TRUE(fs::exists(pasta_ / "units" / "IntegracaoTav_PortoSul.service"));
        }
    }
}

// With no site section, one cycle writes only the start and end messages. /ONCE must then leave
// with exit 0, as a console run of a single cycle.
TEST_F(Programa, OnceRunsOneCycleInTheConsole) {
    Configuracao(U"[Configuracoes]\nIntervalo=5\nGravaLogTxt=S\nServiceName=São Tomé\n"_cp);
    const auto saida = Roda("/ONCE");
    EXPECT_EQ(saida.codigo, 0) << saida.err;
    // The folder keeps the instance name as written.
    EXPECT_EQ(Log(U"São ToméLog"_cp), (std::vector<std::string>{
                                          U"Serviço Iniciado"_cp,
                                          U"Início da Execução do Serviço"_cp,
                                          U"Liberando a Memória da Aplicação."_cp,
                                          U"Final da Execução do Serviço"_cp,
                                      }));
}

// Receives the service's notifications, as systemd does.
class Notificacoes {
  public:
    // The path is what the child receives as NOTIFY_SOCKET. sun{} zeroes the address, and at most
    // sizeof sun_path - 1 bytes are copied, so the path stays terminated. A longer path would be
    // cut.
    explicit Notificacoes(const fs::path& caminho) : caminho_(caminho) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        caminho.string().copy(sun.sun_path, sizeof sun.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
        // Once the timeout passes, recv returns -1 and Recebe gives "", so a program that never
        // notifies fails the expectation instead of hanging the test.
        timeval limite{30, 0};  // a safety net against a hung program, not a measure
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
    }
    // bind created the socket file at the path. Removing it lets a later bind at the same path
    // succeed.
    ~Notificacoes() {
        close(fd_);
        fs::remove(caminho_);
    }
    // Each call takes one datagram, which is one notification. Bytes beyond 256 are dropped, and a
    // timeout or an error gives an empty string.
    std::string Recebe() {
        char dados[256];
        const auto n = recv(fd_, dados, sizeof dados, 0);
        return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    fs::path caminho_;
    int fd_;
};

// The process is forked and not run through Roda, because the test must send signals to the
// running service and read its notifications while it runs.
TEST_F(Programa, RunsUnderSystemdAnsweringSignalsBetweenTicks) {
    Configuracao("[Configuracoes]\nGravaLogTxt=S\n");
    Notificacoes systemd(pasta_ / "notify");
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        // Set only in the child, so the /STATUS runs through Roda below get no notification
        // socket.
        setenv("NOTIFY_SOCKET", (pasta_ / "notify").c_str(), 1);
        unsetenv("INVOCATION_ID");
        const std::string programa = (pasta_ / "tav-service").string();
        // No arguments, so the program runs as a service. If execl fails, _exit(127) keeps the
        // child from going on with the test's own code.
        execl(programa.c_str(), programa.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(systemd.Recebe(), "READY=1");
    // The service takes SIGTSTP as a pause request. It logs "Serviço Pausado" and notifies, which
    // is what the wait on the log's second message and the next Recebe rely on.
    kill(filho, SIGTSTP);
    // The kernel drops a stop signal still pending when SIGCONT comes, so
    // continue only once the pause has been taken.
    for (int i = 0; i < 300 && Log().size() < 2; ++i) usleep(100'000);
    // The log's second message is the pause, so the "paused" notification has already been sent.
    // The wait loop gives up after 300 × 100 ms, the same 30 seconds as the socket's timeout.
    EXPECT_EQ(systemd.Recebe(), "STATUS=paused");
    // /STATUS tells a paused service from a stalled one.
    const auto pausado = Roda("/STATUS");
    EXPECT_NE(pausado.out.find(", paused since "), std::string::npos) << pausado.out;
    const auto json = Roda("/STATUS /JSON");
    EXPECT_NE(json.out.find("\"paused\":true"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("the service is paused (since "), std::string::npos) << json.out;
    kill(filho, SIGCONT);
    EXPECT_EQ(systemd.Recebe(), "STATUS=running");
    // SIGTERM gives two notifications in this order, "STATUS=stopping" then "STOPPING=1", and then
    // an exit with code 0.
    kill(filho, SIGTERM);
    EXPECT_EQ(systemd.Recebe(), "STATUS=stopping");
    EXPECT_EQ(systemd.Recebe(), "STOPPING=1");
    int estado = 0;
    waitpid(filho, &estado, 0);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{U"Serviço Iniciado"_cp, U"Serviço Pausado"_cp,
                                               U"Serviço Retomado"_cp, U"Serviço Parado"_cp}));
}

// /CHECK reads the file as the service would and says what in it is likely not
// what was meant, one line per finding; nothing to say is exit 0.
TEST_F(Programa, ChecksTheConfigurationOneLinePerFinding) {
    // Intervalo=1 in `base` is read first, so in the case that adds Intervalo=2 the second one is
    // the duplicate that gets reported.
    const std::string base = "[Configuracoes]\nIntervalo=1\nServiceName=Sul\n";
    // On this machine: nothing crosses a network, so nothing to say of encryption.
    const std::string site =
        "[T]\nAtivo=S\nServer=localhost\nDatabaseName=site\nPassword=s3nh4-l0ng4\n";
    // The folder's path with a trailing separator, used to build the paths the messages quote.
    const std::string pasta = pasta_.ComBarra();
    struct Caso {
        std::string configuracao;
        fs::perms modo;
        std::vector<std::string> linhas;  // the output, line by line
    };
    const auto dono = fs::perms::owner_read | fs::perms::owner_write;
    // The lines are compared in order, one by one, so the order in which the findings are printed
    // is part of what is checked. A case that does not start from `base` also gets "Intervalo:
    // absent".
    const Caso casos[] = {
        {base + site, dono, {}},
        {base + "[T]\nAtivo=S\nServer=localhost\nDatabaseName=site\nPassword=Erro\n",
         dono,
         {"[T] Password: shorter than 8 characters: easy to guess, and the logs mask it by value"}},
        {base + "[T]\nAtivo=S\nServer=localhost\nDatabaseName=site\nPasword=x\n",
         dono,
         {"[T] Pasword: unknown key, ignored; did you mean Password?"}},
        {base + "[T]\nAtivo=S\nServer=db1,1433\nDatabaseName=site\n[U]\nAtivo=S\nServer=db2\n"
                "DatabaseName=site\nCriptografia=Exigida\nCertificadoCA=Sistema\n",
         dono,
         {"[T] Criptografia: the server is on another machine and the connection is not "
          "required to be encrypted: a machine in between can take the login and the gateway's "
          "secrets; set Criptografia=Exigida and CertificadoCA"}},
        {"[Configuracoes]\nIntervalo=abc\nPausaEnvio=-5\nDiasRetencao=trinta\nServiceName=Sul\n",
         dono,
         {"[Configuracoes] Intervalo: 'abc' is not a number; the default 0 is used: no cycle "
          "will ever run",
          "[Configuracoes] PausaEnvio: -5 is out of range (0 or more): no pause is made",
          "[Configuracoes] DiasRetencao: 'trinta' is not a number; the default 0 is used"}},
        {"[Configuracoes]\nIntervalo=0\nServiceName=Sul\n",
         dono,
         {"[Configuracoes] Intervalo: 0 is out of range (1 or more): no cycle will ever run"}},
        {"[Configuracoes]\nServiceName=Sul\nGravaLogTxt=Sim\n",
         dono,
         {"[Configuracoes] GravaLogTxt: 'Sim' is read as N (off): only an upper-case S switches "
          "it on",
          "[Configuracoes] Intervalo: absent: no cycle will ever run"}},
        {base + "[T]\nAtivo=s\nServer=db1\nDatabaseName=site\n[U]\nAtivo=S\nUser=u\n",
         dono,
         {"[T] Ativo: 's' is read as N (off): only an upper-case S switches it on",
          "[U] Server: the site is active but names no server",
          "[U] DatabaseName: the site is active but names no database",
          "[U] Password: the site is active and names the user u but no password"}},
        {base + "CertificadosCA=ausente.pem\nIntervalo=2\n[T]\nAtivo=N\nIntervalo=5\n",
         dono,
         {"[Configuracoes] Intervalo: written more than once; only the first one is read",
          "[T] Intervalo: unknown key, ignored: it belongs in the first section, not a site "
          "section",
          "[Configuracoes] CertificadosCA: " + pasta +
              "ausente.pem cannot be read: No such file or directory; HTTPS to the gateway "
              "will fail"}},
        {"[Configuracoes]\nIntervalo=1\nServiceName=Porto.Sul\n",
         dono,
         {"[Configuracoes] ServiceName: ServiceName \"Porto.Sul\" gives the service name "
          "\"IntegracaoTav_Porto.Sul\""}},
        {base + site,
         dono | fs::perms::others_read,
         {"the configuration file " + pasta +
          "tav-service.Cfg holds passwords and is readable by every user of this machine; "
          "chmod o-rwx it"}},
        {"[Terminal1]\nAtivo=S\n",
         dono,
         {"[Terminal1] the first section is read as [Configuracoes], whatever its name, and is "
          "never processed as a site",
          "[Terminal1] Ativo: unknown key, ignored: it belongs in a site section, not the first "
          "section",
          "[Terminal1] Intervalo: absent: no cycle will ever run"}},
    };
    for (const auto& caso : casos) {
        Configuracao(caso.configuracao);
        // Replaces the file's whole mode on each case, so only the case that adds others_read gets
        // the finding that the file is readable by every user.
        fs::permissions(pasta_ / "tav-service.Cfg", caso.modo);
        const auto saida = Roda("/CHECK");
        std::vector<std::string> linhas;
        std::istringstream texto(saida.out);
        // getline drops each '\n', so each line is compared without its line end.
        for (std::string linha; std::getline(texto, linha);) linhas.push_back(linha);
        // Each line begins as the table says (ServiceName's message goes on).
        ASSERT_EQ(linhas.size(), caso.linhas.size()) << saida.out;
        for (size_t i = 0; i < linhas.size(); ++i)
            EXPECT_EQ(linhas[i].substr(0, caso.linhas[i].size()), caso.linhas[i]);
        // Exit 1 whenever at least one line is printed, and exit 0 only when nothing is.
        EXPECT_EQ(saida.codigo, caso.linhas.empty() ? 0 : 1) << caso.configuracao;
    }
    // The sample configuration, with only its site switched on, has nothing to
    // say: its comments quote "key=value" examples and are read as comments.
    {
        // The sample configuration is written as it is stored, not through Configuracao. Only the
        // first "\nAtivo=N" is changed; replacing its 8 characters with an equal-length text
        // leaves the rest of the file unchanged.
        std::string exemplo = Le(tav::teste::RaizFontes() / "tav-service.Cfg.example");
        const auto ativo = exemplo.find("\nAtivo=N");
        ASSERT_NE(ativo, std::string::npos);
        exemplo.replace(ativo, 8, "\nAtivo=S");
        std::ofstream(pasta_ / "tav-service.Cfg", std::ios::binary) << exemplo;
        fs::permissions(pasta_ / "tav-service.Cfg", dono);
        const auto saida = Roda("/CHECK");
        EXPECT_EQ(saida.codigo, 0) << saida.out << saida.err;
        EXPECT_EQ(saida.out, "");
    }
    // The service writes the same findings once at start, as warnings, and
    // does what the file says all the same.
    Configuracao("[Configuracoes]\nIntervalo=abc\nGravaLogTxt=S\nServiceName=Sul\n");
    fs::permissions(pasta_ / "tav-service.Cfg", dono);
    const auto ciclo = Roda("/ONCE");
    EXPECT_EQ(ciclo.codigo, 0) << ciclo.err;
    EXPECT_NE(ciclo.err.find("Aviso: [Configuracoes] Intervalo: 'abc' is not a number"),
              std::string::npos)
        << ciclo.err;
}

// A file that is there but cannot be taken is an error, never an empty
// configuration; UTF-16 with either byte-order mark is read.
TEST_F(Programa, AConfigurationThatCannotBeReadIsAnError) {
    const std::string arquivo = (pasta_ / "tav-service.Cfg").string();
    // The UTF-16 bytes are made by pairing each byte with a zero byte, after the FE FF
    // (big-endian) or FF FE (little-endian) mark. This holds only for ASCII text, which `texto`
    // is.
    auto utf16 = [](std::string_view texto, bool big) {
        std::string r = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : texto) r += big ? std::string{'\0', c} : std::string{c, '\0'};
        return r;
    };
    struct Caso {
        std::string nome;
        std::optional<std::string> bytes;  // none: a folder where the file should be
        std::string motivo;                // empty: read
    };
    const std::string texto = "[Configuracoes]\nIntervalo=1\nServiceName=Porto.Sul\n";
    // Byte 29 counts from zero: "[Configuracoes]\n" is 16 bytes and "ServiceName=S" is 13 more, so
    // 29 is the offset of \xE3. substr(2) drops the mark, and the added "x" leaves an odd byte
    // count.
    const Caso casos[] = {
        {"a folder", std::nullopt, arquivo + " cannot be read: Is a directory"},
        {"invalid UTF-8", "[Configuracoes]\nServiceName=S\xE3o\n",
         arquivo + " is not valid UTF-8 at byte 29 (save it as UTF-8)"},
        {"UTF-16BE without a mark", utf16(texto, true).substr(2),
         arquivo + " is not a text in the system's encoding: it looks like UTF-16 without a "
                   "byte-order mark"},
        {"UTF-16LE cut in a character", utf16(texto, false) + "x",
         arquivo + " is not valid UTF-16: it ends in half a character"},
        {"UTF-16BE with its mark", utf16(texto, true), ""},
        {"UTF-16LE with its mark", utf16(texto, false), ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // remove_all, because the folder case leaves a directory at this path.
        fs::remove_all(pasta_ / "tav-service.Cfg");
        if (caso.bytes) {
            std::ofstream(pasta_ / "tav-service.Cfg", std::ios::binary) << *caso.bytes;
        } else {
            fs::create_directory(pasta_ / "tav-service.Cfg");
        }
        // All three modes run on the same file, so a file that cannot be read must be reported the
        // same way by each: the run (exit 1), the monitoring check (UNKNOWN, exit 3, with the
        // reason right after "TAV UNKNOWN - ") and /CHECK (exit 1).
        const auto ciclo = Roda("/ONCE");
        const auto situacao = Roda("/STATUS");
        const auto verifica = Roda("/CHECK");
        // A file that was read goes on to the next case before the folder listing is checked.
        if (caso.motivo.empty()) {
            // Read: its ServiceName is the one finding.
            EXPECT_EQ(verifica.codigo, 1);
            EXPECT_EQ(
                verifica.out.rfind("[Configuracoes] ServiceName: ServiceName \"Porto.Sul\"", 0), 0u)
                << verifica.out;
            continue;
        }
        EXPECT_EQ(ciclo.codigo, 1);
        EXPECT_NE(ciclo.err.find(caso.motivo), std::string::npos) << ciclo.err;
        EXPECT_EQ(situacao.codigo, 3);
        EXPECT_EQ(situacao.out.rfind("TAV UNKNOWN - " + caso.motivo, 0), 0u) << situacao.out;
        EXPECT_EQ(verifica.codigo, 1);
        EXPECT_NE(verifica.out.find(caso.motivo), std::string::npos) << verifica.out;
        // Nothing made beside the program: no lock, no status, no log.
        for (const auto& entrada : fs::directory_iterator(pasta_.Caminho())) {
            const auto nome = entrada.path().filename().string();
            EXPECT_TRUE(nome == "tav-service" || nome == "tav-service.Cfg" || nome == "out.txt" ||
                        nome == "err.txt")
                << nome;
        }
    }
    // No configuration at all: UNKNOWN, and /ONCE takes no lock.
    fs::remove_all(pasta_ / "tav-service.Cfg");
    // With no ServiceName the lock would be named IntegracaoTav_.lock. That it is absent shows
    // /ONCE stopped before taking any lock.
    EXPECT_EQ(Roda("/ONCE").codigo, 1);
    const auto situacao = Roda("/STATUS /JSON");
    EXPECT_EQ(situacao.codigo, 3);
    EXPECT_NE(situacao.out.find("\"state\":\"UNKNOWN\",\"exitCode\":3"), std::string::npos)
        << situacao.out;
    EXPECT_FALSE(fs::exists(pasta_ / "IntegracaoTav_.lock"));
    // /JSON alone is refused with exit 2, the code the bad-argument cases above use.
    EXPECT_EQ(Roda("/JSON").codigo, 2);
}

// /STATUS as a monitoring check: its state and exit code over what the status
// file, the journal of accepted relays, the lock and the configuration say.
TEST_F(Programa, StatusIsAMonitoringCheck) {
    // With Intervalo=1 the perfdata carries 420 as last_cycle_age's critical value.
    // LimiteSemAtividade=60 raises it to 3600, which turns a 600-second-old cycle from CRITICAL
    // into OK.
    const std::string base = "[Configuracoes]\nIntervalo=1\nServiceName=Sul\n";
    // A site that is not active: /STATUS connects to none, the journal names it.
    const std::string site = "[T]\nAtivo=N\nServer=db1\nDatabaseName=site\n";
    // Read once, so every time that ciclo and diario write is measured from the same instant the
    // cases expect.
    const int64_t agora = tav::AgoraUtc();
    // A cycle that ended `idade` seconds ago, with `recusados` refusals.
    auto ciclo = [&](int64_t idade, int recusados, bool emCurso) {
        tav::ResultadoCiclo c;
        // The cycle starts 5 seconds before it ends. A cycle still in progress has no Fim and is
        // not Concluido, and its Atividade is the last sign of life that /STATUS measures the age
        // of.
        c.Inicio = tav::TextoSituacao(tav::DataHoraLocal(agora - idade - 5));
        c.Fim = emCurso ? "" : tav::TextoSituacao(tav::DataHoraLocal(agora - idade));
        c.Concluido = !emCurso;
        c.EmCurso = emCurso;
        c.Atividade = tav::Iso8601Local(agora - idade);
        tav::ResultadoSite s;
        s.Secao = "T";
        tav::ResultadoRotina r;
        r.Rotina = "AcessoVeiculo";
        // Three events are relayed and each refusal adds one more read. With one refusal the
        // expected summary is "1 refused" and relayed stays 3.
        r.Lidos = 3 + recusados;
        r.Enviados = 3;
        r.Recusados = recusados;
        s.Rotinas.push_back(r);
        c.Sites.push_back(s);
        tav::GravaSituacao((pasta_ / "SulStatus.ini").string(), c);
    };
    // An acceptance received `idade` seconds ago in the named journal (0: at
    // a time unknown, as earlier versions kept it); "lixo": not a journal.
    auto diario = [&](const std::string& nome, int64_t idade) {
        // A negative age writes "lixo" in place of a journal, which /STATUS must report as an
        // unknown header.
        if (idade < 0) {
            std::ofstream(pasta_ / nome, std::ios::binary) << "lixo";
            return;
        }
        // Prepara runs before Guarda. The entry's receipt time is what /STATUS ages: 0 marks it as
        // unknown, which is judged as old.
        tav::DiarioAceites d((pasta_ / nome).string());
        d.Prepara();
        // Keyed as the configuration names the site, which /STATUS can map to
        // its section without reaching the server.
        // The portal's time is its wall time, some zone or other: only the
        // service's own receipt time gives the age.
        tav::EnvioAceito envio{"AcessoVeiculo", "7", "20261217 06:10:00", "P7", "Created", "201"};
        envio.RecebidoEm = idade == 0 ? 0 : agora - idade;
        // The key carries [T]'s Server and DatabaseName, which is how the "  [T]: ..." line names
        // the section even though [T] is not active.
        d.Guarda(tav::ChaveSite{false, "db1", "site"}, envio);
    };
    struct Caso {
        std::string nome, configuracao;
        std::optional<int64_t> idade;  // of the last cycle's last sign of life; none: no cycle
        int recusados = 0;
        std::string diario;  // "": none; "antigo", "recente", "lixo", "outro"
        std::string ambiente;
        int codigo;
        std::vector<std::string> linhas;  // found in the output, the first one at its start
    };
    // Traced ages: at 30 seconds the cycle is fresh; at 600 it is CRITICAL as "10m 00s" against
    // the 420 limit. With faketime +10m the same 30 seconds reads as 630, so the message is "10m
    // 30s". With -1d the activity is 23h 59m 30s ahead, beyond kToleranciaRelogio, so its age is
    // reported as U. A journal entry 3600 seconds old exceeds the 60-second interval and is
    // CRITICAL, while one 5 seconds old is OK.
    const Caso casos[] = {
        {"fresh and clean",
         base + site,
         30,
         0,
         "",
         "",
         0,
         {"TAV OK - last cycle 3 relayed, 0 refused, 0 failed, 0 left pending; 0 active site(s) "
          "reachable | relayed=3 refused=0 failed=0 pending=0 last_cycle_age=",
          "instance: not running", "journal of accepted relays: none held", "status: ok"}},
        {"a refusal",
         base + site,
         30,
         1,
         "",
         "",
         1,
         {"TAV WARNING - last cycle: 0 failed, 1 refused | relayed=3 refused=1 failed=0"}},
        {"no cycle yet",
         base + site,
         std::nullopt,
         0,
         "",
         "",
         1,
         {"TAV WARNING - no cycle recorded | relayed=0 refused=0 failed=0 pending=0 "
          "last_cycle_age=U;;420"}},
        {"stale",
         base + site,
         600,
         0,
         "",
         "",
         2,
         {"TAV CRITICAL - no sign of life for 10m 0", ";;420"}},
        {"a cycle cut short",
         base + site,
         30,
         0,
         "",
         "",
         1,
         {"TAV WARNING - the last cycle did not end, and no instance is running"}},
        {"stale, with a limit of an hour",
         base + "LimiteSemAtividade=60\n" + site,
         600,
         0,
         "",
         "",
         0,
         {"TAV OK - ", ";;3600"}},
        {"clock moved forward",
         base + site,
         30,
         0,
         "",
         "faketime -f +10m ",
         2,
         {"TAV CRITICAL - no sign of life for 10m"}},
        {"no interval",
         "[Configuracoes]\nIntervalo=0\nServiceName=Sul\n" + site,
         30,
         0,
         "",
         "",
         2,
         {"TAV CRITICAL - Intervalo is 0 or less: no cycle ever runs"}},
        {"a finding",
         base + "[T]\nAtivo=N\nServer=db1\nDatabaseName=site\nPasword=x\n",
         30,
         0,
         "",
         "",
         1,
         {"TAV WARNING - 1 configuration finding(s) (see /CHECK)",
          "configuration: [T] Pasword: unknown key, ignored; did you mean Password?"}},
        {"an old acceptance",
         base + site,
         30,
         0,
         "antigo",
         "",
         2,
         {"TAV CRITICAL - the journal holds 1 accepted relay(s) not marked for more than one "
          "interval",
          "journal of accepted relays: 1 held, not yet marked", "  [T]: 1 held, the oldest "}},
        {"a recent acceptance",
         base + site,
         30,
         0,
         "recente",
         "",
         0,
         {"TAV OK - ", "journal of accepted relays: 1 held, not yet marked"}},
        {"an acceptance of an earlier version, its time unknown",
         base + site,
         30,
         0,
         "sem hora",
         "",
         2,
         {"TAV CRITICAL - the journal holds 1 accepted relay(s) not marked for more than one "
          "interval",
          "  [T]: 1 held, 1 received at an unknown time"}},
        {"clock moved back a day",
         base + site,
         30,
         0,
         "",
         "faketime -f -1d ",
         2,
         {"TAV CRITICAL - the last sign of life is 23h 59m in the future (the clock moved back?)",
          "last_cycle_age=U;;420", "in the future (limit 7m 00s)"}},
        {"a status file that cannot be read",
         base + site,
         30,
         0,
         "",
         "",
         2,
         {"TAV CRITICAL - the status file " + pasta_.ComBarra() + "SulStatus.ini cannot be read"}},
        {"a journal that is not one",
         base + site,
         30,
         0,
         "lixo",
         "",
         2,
         {U"TAV CRITICAL - Diário de envios aceitos "_cp + pasta_.ComBarra() +
          U"tav-service.Aceites.jnl não pode ser lido: cabeçalho desconhecido"_cp}},
        {"another instance's journal",
         base + site,
         30,
         0,
         "outro",
         "",
         1,
         {"TAV WARNING - another journal holds 1 accepted relay(s): " + pasta_.ComBarra() +
          "NorteAceites.jnl"}},
    };
    // Cases that need faketime fail with a message when it is missing, rather than being skipped
    // silently.
    const bool faketime = std::system("faketime -f +0 true >/dev/null 2>&1") == 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (!caso.ambiente.empty() && !faketime) {
            ADD_FAILURE() << "faketime is not installed (scripts/setup installs it)";
            continue;
        }
        // The folder is shared across cases, so the previous case's status file and journals go
        // first. remove_all also takes the directory that the unreadable-status case leaves.
        for (const char* nome : {"SulStatus.ini", "tav-service.Aceites.jnl", "NorteAceites.jnl"})
            fs::remove_all(pasta_ / nome);
        Configuracao(caso.configuracao);
        fs::permissions(pasta_ / "tav-service.Cfg", fs::perms::owner_read | fs::perms::owner_write);
        if (caso.idade) ciclo(*caso.idade, caso.recusados, caso.nome == "a cycle cut short");
        if (caso.diario == "antigo") diario("tav-service.Aceites.jnl", 3600);
        if (caso.diario == "recente") diario("tav-service.Aceites.jnl", 5);
        if (caso.diario == "sem hora") diario("tav-service.Aceites.jnl", 0);
        // Runs after ciclo has written the file, so the file is replaced by a folder and /STATUS
        // finds something there that it cannot read.
        if (caso.nome == "a status file that cannot be read") {
            // A folder where the file should be: there, and no file to read.
            fs::remove(pasta_ / "SulStatus.ini");
            fs::create_directory(pasta_ / "SulStatus.ini");
        }
        if (caso.diario == "lixo") diario("tav-service.Aceites.jnl", -1);
        if (caso.diario == "outro") diario("NorteAceites.jnl", 5);
        // The sanitizers' runtime must come first; faketime's library does.
        const auto saida =
            Roda("/STATUS", caso.ambiente.empty()
                                ? std::string()
                                : "ASAN_OPTIONS=verify_asan_link_order=0 " + caso.ambiente);
        // Converted from the system's encoding before searching, so the Portuguese journal message
        // compares as text.
        const std::string texto = tav::FromSystemText(saida.out);
        EXPECT_EQ(saida.codigo, caso.codigo) << texto << saida.err;
        for (const auto& linha : caso.linhas)
            EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
        // The first expected line must open the output, since the first line is the state and its
        // summary.
        EXPECT_EQ(texto.rfind(caso.linhas.front(), 0), 0u) << texto;
    }

    // Whether an instance holds the lock: said, never critical alone; a long
    // cycle that shows signs of life is no fault.
    for (const char* nome : {"tav-service.Aceites.jnl", "NorteAceites.jnl"})
        fs::remove(pasta_ / nome);
    // This test process takes the service's lock under its own name and path, so /STATUS reports
    // an instance running with this process's pid. A cycle in progress with a 30-second-old sign
    // of life is then OK. The same cycle warned in "a cycle cut short", where no instance held the
    // lock.
    Configuracao(base + site);
    ciclo(30, 0, true);
    {
        tav::TravaInstancia trava("IntegracaoTav_Sul",
                                  (pasta_ / "IntegracaoTav_Sul.lock").string());
        const auto saida = Roda("/STATUS");
        EXPECT_EQ(saida.codigo, 0) << saida.out;
        EXPECT_NE(saida.out.find("instance: running (pid " + std::to_string(getpid()) + ")"),
                  std::string::npos)
            << saida.out;
    }

    // The JSON: its version, the state and code, and every time in ISO 8601
    // with its offset.
    ciclo(30, 0, false);
    diario("tav-service.Aceites.jnl", 3600);
    const auto json = Roda("/STATUS /JSON");
    EXPECT_EQ(json.codigo, 2);
    EXPECT_EQ(json.out.rfind("{\"version\":3,", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"state\":\"CRITICAL\",\"exitCode\":2"), std::string::npos);
    EXPECT_NE(json.out.find("\"damaged\":false"), std::string::npos);
    // Captures each time field's value, a string or null. Every string must be ISO 8601 with a
    // ±hh:mm offset; null values are not counted.
    const std::regex campo(
        "\"(checkedAt|lastActivity|start|end|oldest|last|time)\":(\"[^\"]*\"|null)");
    const std::regex iso("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"");
    int tempos = 0;
    for (auto i = std::sregex_iterator(json.out.begin(), json.out.end(), campo);
         i != std::sregex_iterator(); ++i) {
        const std::string valor = (*i)[2];
        if (valor == "null") continue;
        ++tempos;
        EXPECT_TRUE(std::regex_match(valor, iso)) << (*i)[0];
    }
    // Exactly five of these fields hold a time in this state. Any other field with one of these
    // names must be null.
    EXPECT_EQ(tempos, 5) << json.out;  // checkedAt, lastActivity, start, end, oldest
}

}  // namespace
