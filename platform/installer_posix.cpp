#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_systemd.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

extern char** environ;

namespace tav {
namespace {

constexpr const char* kPastaUnidadesPadrao = "/etc/systemd/system";
constexpr const char* kVariavelPastaUnidades = "TAV_SYSTEMD_UNIT_DIR";

Error ErroSistema(int codigo) {
    return Error(FromSystemText(std::strerror(codigo)));
}

// The name becomes a file name and a systemctl argument: only the characters
// a service name may hold are let through.
void ValidaNome(const std::string& nome) {
    bool valido = !nome.empty();
    for (unsigned char c : nome) {
        valido = valido && (std::isalnum(c) != 0 || c == '_') && c < 0x80;
    }
    if (!valido) throw Error("Invalid service name '" + nome + "'");
}

// A free text in a unit file: "%" starts a specifier and control characters
// would end the line.
std::string TextoLivreUnidade(const std::string& utf8) {
    std::string saida;
    for (char c : utf8) {
        if (c == '%') {
            saida += "%%";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            saida += ' ';
        } else {
            saida += c;
        }
    }
    return saida;
}

// A path as a quoted word of the unit: the first word of ExecStart (the
// command) or one of a path list (ReadWritePaths=). systemd expands neither
// "$" nor escapes there and refuses quotes, backslashes and control
// characters in it; `nome` says what the path is when it has one of those.
std::string PalavraUnidade(const std::string& utf8, std::string_view nome) {
    std::string saida = "\"";
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\' || b < 0x20 || b == 0x7F) {
            throw Error(std::string(nome) +
                        " contains special characters: " + FromSystemText(utf8));
        }
        saida += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return saida + "\"";
}

// Reads everything the child writes until it closes the pipe.
std::string LeTudo(int fd) {
    std::string texto;
    char bloco[512];
    for (;;) {
        const ssize_t lidos = read(fd, bloco, sizeof bloco);
        if (lidos > 0) {
            texto.append(bloco, static_cast<size_t>(lidos));
        } else if (lidos == 0 || errno != EINTR) {
            return texto;
        }
    }
}

// systemctl's complaint as one line: its lines joined by blanks.
std::string UmaLinha(const std::string& texto) {
    std::string saida;
    size_t inicio = 0;
    while (inicio < texto.size()) {
        size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        std::string linha = texto.substr(inicio, fim - inicio);
        while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' ')) linha.pop_back();
        if (!linha.empty()) saida += (saida.empty() ? "" : " ") + linha;
        inicio = fim + 1;
    }
    return saida;
}

// A login name as useradd takes it: it becomes a line of the unit.
void ValidaUsuario(const std::string& nome) {
    bool valido = !nome.empty() && nome.size() <= 32 && nome.front() != '-';
    for (unsigned char c : nome) {
        valido = valido && (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') && c < 0x80;
    }
    if (!valido) throw Error("Invalid user name '" + nome + "'");
}

// A file: URL of a local path, percent-encoded, with "%" doubled for systemd.
std::string UrlArquivo(const std::string& utf8) {
    static const char* hex = "0123456789ABCDEF";
    std::string saida = "file://";
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            saida += c;
        } else {
            saida += "%%";
            saida += hex[b >> 4];
            saida += hex[b & 15];
        }
    }
    return saida;
}

bool UsuarioExiste(const std::string& nome) {
    std::vector<char> area(16384);
    passwd entrada{};
    passwd* achado = nullptr;
    return getpwnam_r(nome.c_str(), &entrada, area.data(), area.size(), &achado) == 0 &&
           achado != nullptr;
}

Error UnidadeExistente(const std::string& arquivo) {
    return Error("A unit is installed already at " + FromSystemText(arquivo) +
                 "; run /UNINSTALL first");
}

// A unit file that cannot be written or removed: its path, the reason and,
// for a missing right, the remedy.
Error ErroArquivoUnidade(const std::string& arquivo, int codigo) {
    std::string texto = FromSystemText(arquivo) + ": " + FromSystemText(std::strerror(codigo));
    if ((codigo == EACCES || codigo == EPERM || codigo == EROFS) && geteuid() != 0)
        texto += "; registering the service needs root: run it with sudo";
    return Error(texto);
}

std::string PastaDe(const std::string& caminho) {
    const auto barra = caminho.find_last_of('/');
    return barra == 0 ? "/" : caminho.substr(0, barra);
}

}  // namespace

void SystemctlSistema::Executa(const std::vector<std::string>& argumentos) {
    std::vector<std::string> todos = {"systemctl", "--no-ask-password"};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& argumento : todos) argv.push_back(argumento.data());
    argv.push_back(nullptr);

    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) throw ErroSistema(errno);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], STDERR_FILENO);
    pid_t filho = 0;
    const int erro = posix_spawnp(&filho, "systemctl", &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    close(tubo[1]);
    if (erro != 0) {
        close(tubo[0]);
        throw ErroSistema(erro);
    }
    const std::string queixa = UmaLinha(LeTudo(tubo[0]));
    close(tubo[0]);
    int estado = 0;
    while (waitpid(filho, &estado, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(estado) && WEXITSTATUS(estado) == 0) return;
    if (!queixa.empty()) throw Error(FromSystemText(queixa));
    throw Error("systemctl " + argumentos.front() + " failed with status " +
                std::to_string(WIFEXITED(estado) ? WEXITSTATUS(estado) : -1));
}

std::string TextoUnidadeSystemd(const DadosServico& dados) {
    if (dados.Executavel.empty() || dados.Executavel.front() != '/') {
        throw Error("Executable path is not absolute: " + dados.Executavel);
    }
    const std::string descricao =
        TextoLivreUnidade(Cp1252ToUtf8(dados.NomeExibicao + " - " + dados.Descricao));
    const std::string pasta = PastaDe(Cp1252ToUtf8(dados.Executavel));
    std::string usuario;
    if (!dados.Usuario.empty()) {
        ValidaUsuario(dados.Usuario);
        usuario = "User=" + dados.Usuario + "\n";
    }
    // The program writes only beside itself (logs, dumps, status, metrics,
    // journal of relays): everything else is read-only to it, the program
    // itself included. A program kept under a home folder still needs that
    // folder, so homes become read-only there instead of hidden. The
    // configuration file is not pinned read-only: systemd would bind the
    // file, and an edit saved by renaming a new file over it would then stay
    // unseen by the cycles, which read it anew every time.
    const bool emHome = pasta == "/root" || pasta.starts_with("/root/") ||
                        pasta.starts_with("/home/") || pasta.starts_with("/run/user/");
    std::string documentacao;
    if (!dados.Guia.empty())
        documentacao = "Documentation=" + UrlArquivo(Cp1252ToUtf8(dados.Guia)) + "\n";
    return "[Unit]\n"
           "Description=" +
           descricao + "\n" + documentacao +
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           PalavraUnidade(Cp1252ToUtf8(dados.Executavel), "Executable name") +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           // A stop is taken between two ticks, after a running cycle ends.
           "TimeoutStopSec=10min\n"
           // Signs of life come every half of it, during a cycle too.
           "WatchdogSec=" +
           kWatchdogUnidade + "\n" + usuario +
           "UMask=0077\n"
           "NoNewPrivileges=yes\n"
           "CapabilityBoundingSet=\n"
           "AmbientCapabilities=\n"
           "ProtectSystem=strict\n"
           "ReadWritePaths=" +
           PalavraUnidade(pasta, "Folder name") + "\n" +
           "ReadOnlyPaths=" + PalavraUnidade(Cp1252ToUtf8(dados.Executavel), "Executable name") +
           "\n" + (emHome ? "ProtectHome=read-only\n" : "ProtectHome=yes\n") +
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "RemoveIPC=yes\n"
           "KeyringMode=private\n"
           // Unix sockets for systemd's notifications, IP for the databases
           // and the gateway.
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallFilter=~@privileged @resources\n"
           "SystemCallErrorNumber=EPERM\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string GuiaOperacao(const std::string& executavel) {
    const std::string pasta = PastaDe(executavel);
    for (const char* nome : {"/operations.md", "/docs/operations.md"}) {
        const std::string caminho = pasta + nome;
        struct stat info {};
        if (stat(ToSystemText(caminho).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return caminho;
    }
    return {};
}

InstaladorSystemd::InstaladorSystemd(std::string pastaUnidades, Systemctl* systemctl)
    : pastaUnidades_(std::move(pastaUnidades)), systemctl_(systemctl) {}

std::string InstaladorSystemd::ArquivoUnidade(const DadosServico& dados) const {
    std::string pasta = pastaUnidades_;
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';
    return pasta + dados.NomeServico + ".service";
}

void InstaladorSystemd::Instala(const DadosServico& dadosPedidos) {
    ValidaNome(dadosPedidos.NomeServico);
    DadosServico dados = dadosPedidos;
    if (dados.Guia.empty()) dados.Guia = GuiaOperacao(dados.Executavel);
    const std::string arquivo = ArquivoUnidade(dados);
    const std::string unidade = dados.NomeServico + ".service";
    const std::string texto = TextoUnidadeSystemd(dados);
    if (!dados.Usuario.empty() && !UsuarioExiste(dados.Usuario)) {
        throw Error("User '" + dados.Usuario + "' does not exist on this machine");
    }
    struct stat existente {};
    if (lstat(arquivo.c_str(), &existente) == 0) throw UnidadeExistente(arquivo);
    // Asks systemd first, so that a machine without it or a user without the
    // rights is told so before anything is written.
    if (systemctl_) systemctl_->Executa({"daemon-reload"});

    const int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) throw UnidadeExistente(arquivo);
    if (fd < 0) throw ErroArquivoUnidade(arquivo, errno);
    // The process makes its files owner-only; systemctl, run by any user,
    // reads the unit.
    fchmod(fd, 0644);
    size_t escritos = 0;
    int erro = 0;
    while (escritos < texto.size() && erro == 0) {
        const ssize_t n = write(fd, texto.data() + escritos, texto.size() - escritos);
        if (n > 0) {
            escritos += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            erro = errno;
        }
    }
    if (close(fd) != 0 && erro == 0) erro = errno;
    if (erro != 0) {
        unlink(arquivo.c_str());
        throw ErroArquivoUnidade(arquivo, erro);
    }
    if (!systemctl_) return;
    try {
        systemctl_->Executa({"daemon-reload"});
        systemctl_->Executa({"enable", unidade});
    } catch (...) {
        unlink(arquivo.c_str());
        try {
            systemctl_->Executa({"daemon-reload"});
        } catch (...) {
            // The unit is gone; systemd forgets it at its next reload.
        }
        throw;
    }
}

void InstaladorSystemd::Desinstala(const DadosServico& dados) {
    ValidaNome(dados.NomeServico);
    const std::string arquivo = ArquivoUnidade(dados);
    struct stat info {};
    if (lstat(arquivo.c_str(), &info) != 0) throw ErroArquivoUnidade(arquivo, errno);
    // Without the right to remove the file, nothing else is touched either.
    if (access(pastaUnidades_.c_str(), W_OK) != 0) throw ErroArquivoUnidade(arquivo, errno);
    if (systemctl_) systemctl_->Executa({"disable", dados.NomeServico + ".service"});
    if (unlink(arquivo.c_str()) != 0) throw ErroSistema(errno);
    if (!systemctl_) return;
    try {
        systemctl_->Executa({"daemon-reload"});
    } catch (...) {
        // The unit is removed; systemd forgets it at its next reload.
    }
}

namespace {

// Without a folder named in TAV_SYSTEMD_UNIT_DIR the unit goes to systemd,
// which must be running (its own test: /run/systemd/system exists) and be
// asked by root; either failing is said before anything is tried.
InstaladorSystemd InstaladorDoSistema(bool verificaSistema = false) {
    static SystemctlSistema systemctl;
    if (const char* pasta = std::getenv(kVariavelPastaUnidades); pasta && *pasta) {
        return InstaladorSystemd(pasta, nullptr);
    }
    if (verificaSistema) {
        struct stat info {};
        if (stat("/run/systemd/system", &info) != 0 || !S_ISDIR(info.st_mode))
            throw Error(std::string("systemd is not running on this machine (") +
                        "/run/systemd/system is missing), so no unit can be registered; to "
                        "write the unit file into a folder of your choice instead, set " +
                        kVariavelPastaUnidades + "=<folder>");
        if (geteuid() != 0)
            throw Error(std::string("registering the service in ") + kPastaUnidadesPadrao +
                        " needs root: run it with sudo");
    }
    return InstaladorSystemd(kPastaUnidadesPadrao, &systemctl);
}

}  // namespace

void InstalaServico(const DadosServico& dados) {
    InstaladorDoSistema(true).Instala(dados);
}

void DesinstalaServico(const DadosServico& dados) {
    InstaladorDoSistema(true).Desinstala(dados);
}

std::vector<std::string> DesinstalaTodos(const std::string& executavel) {
    InstaladorSystemd instalador = InstaladorDoSistema(true);
    const std::string pasta = PastaDe(instalador.ArquivoUnidade({"x"}));
    const std::string procurada = "ExecStart=" + PalavraUnidade(Cp1252ToUtf8(executavel), "");
    std::vector<std::string> removidos;
    DIR* d = opendir(pasta.c_str());
    if (d == nullptr) return removidos;
    std::vector<std::string> nomes;
    while (const dirent* e = readdir(d)) {
        const std::string arquivo = e->d_name;
        if (arquivo.starts_with("IntegracaoTav_") && arquivo.ends_with(".service"))
            nomes.push_back(arquivo.substr(0, arquivo.size() - 8));
    }
    closedir(d);
    std::sort(nomes.begin(), nomes.end());
    for (const std::string& nome : nomes) {
        std::FILE* f = std::fopen((pasta + "/" + nome + ".service").c_str(), "r");
        if (f == nullptr) continue;
        bool deste = false;
        char linha[4096];
        while (std::fgets(linha, sizeof linha, f) != nullptr)
            if (std::string_view(linha).substr(0, procurada.size()) == procurada &&
                std::string_view(linha).substr(procurada.size()).find_first_not_of("\r\n") ==
                    std::string_view::npos)
                deste = true;
        std::fclose(f);
        if (!deste) continue;
        DadosServico dados;
        dados.NomeServico = nome;
        instalador.Desinstala(dados);
        removidos.push_back(nome);
    }
    return removidos;
}

std::string ContaDoServicoInstalado(const DadosServico& dados) {
    std::string arquivo;
    try {
        ValidaNome(dados.NomeServico);
        arquivo = InstaladorDoSistema().ArquivoUnidade(dados);
    } catch (const Error&) {
        return {};
    }
    std::FILE* f = std::fopen(arquivo.c_str(), "r");
    if (f == nullptr) return {};
    std::string conta;
    char linha[4096];
    while (std::fgets(linha, sizeof linha, f) != nullptr) {
        std::string_view texto(linha);
        while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r'))
            texto.remove_suffix(1);
        if (texto.starts_with("User=")) conta = std::string(texto.substr(5));
    }
    std::fclose(f);
    return FromSystemText(conta);
}

std::string NotaInstalacao(const DadosServico& dados) {
    return "Unit file: " + FromSystemText(InstaladorDoSistema().ArquivoUnidade(dados)) +
           "\nStart it with: systemctl start " + dados.NomeServico + ".service";
}

}  // namespace tav
