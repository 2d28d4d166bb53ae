/*
 * Answers the process questions from POSIX calls and Linux's /proc: the program's path from
 * /proc/self/exe, a folder's owner from stat and the user and group databases, writability from
 * faccessat with the effective ids, and a lock's holder from /proc/locks. Every path crosses
 * between the service's Windows-1252 text and the system's through ToSystemText and
 * FromSystemText.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {

std::string CaminhoExecutavel() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) throw Error(FromSystemText(std::strerror(errno)));
        // readlink neither terminates nor reports a cut, so a result that fills the buffer exactly
        // may be cut; only n below the size is taken as whole (256 bytes, then 512, and so on).
        if (static_cast<size_t>(n) < buf.size())
            return FromSystemText(std::string_view(buf.data(), static_cast<size_t>(n)));
        buf.resize(buf.size() * 2);  // possibly cut: try again with more room
    }
}

std::string ContaDaPastaSeRoot(const std::string& pasta) {
    if (geteuid() != 0) return {};
    struct stat info {};
    if (stat(ToSystemText(pasta.empty() ? std::string(".") : pasta).c_str(), &info) != 0) return {};
    // One 16 KiB buffer holds the strings the lookup fills in; an entry that needs more fails the
    // lookup, and the owner's uid is then given as a number.
    std::vector<char> area(16384);
    if (info.st_uid != 0) {
        passwd entrada{};
        passwd* achado = nullptr;
        if (getpwuid_r(info.st_uid, &entrada, area.data(), area.size(), &achado) == 0 && achado)
            return FromSystemText(achado->pw_name);
        return std::to_string(info.st_uid);  // sudo -u takes "#uid"; the number says enough
    }
    if (info.st_gid != 0) {
        group grupo{};
        group* achado = nullptr;
        if (getgrgid_r(info.st_gid, &grupo, area.data(), area.size(), &achado) != 0 || !achado)
            return {};
        const std::string nome = achado->gr_name;
        // The group's name counts only when an account of that name exists and is not root: a
        // folder root:tavsvc gives tavsvc when the account tavsvc exists.
        std::vector<char> outra(16384);
        passwd entrada{};
        passwd* conta = nullptr;
        if (getpwnam_r(nome.c_str(), &entrada, outra.data(), outra.size(), &conta) == 0 && conta &&
            conta->pw_uid != 0)
            return FromSystemText(nome);
    }
    return {};
}

std::string MotivoNaoGravavel(const std::string& caminho) {
    const std::string sistema = ToSystemText(caminho);
    // A missing entry gives an empty answer; only a failed W_OK check reaches strerror, with the
    // errno it set.
    if (faccessat(AT_FDCWD, sistema.c_str(), F_OK, AT_EACCESS) != 0) return {};
    if (faccessat(AT_FDCWD, sistema.c_str(), W_OK, AT_EACCESS) == 0) return {};
    return FromSystemText(std::strerror(errno));
}

char SeparadorPastas() {
    return '/';
}

bool EhSeparadorPastas(char c) {
    return c == '/';
}

bool LegivelPorTodos(const std::string& caminho) {
    struct stat info {};
    return stat(ToSystemText(caminho).c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
}

DonoTrava ConsultaTrava(const std::string&, const std::string& arquivo) {
    DonoTrava dono;
    struct stat info {};
    if (stat(ToSystemText(arquivo).c_str(), &info) != 0) return dono;
    // Lines like "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF": the
    // holder's pid, then the file's device (hex major:minor) and inode.
    std::ifstream locks("/proc/locks");
    if (locks) {
        for (std::string linha; std::getline(locks, linha);) {
            if (linha.find("->") != std::string::npos) continue;  // a waiter, not a holder
            std::istringstream campos(linha);
            std::string numero, tipo, modo, acesso, dispositivo;
            long pid = 0;
            unsigned long long inode = 0;
            // The first four fields are the lock's number, class, mode and access; a line that
            // does not parse this far is skipped.
            if (!(campos >> numero >> tipo >> modo >> acesso >> pid >> dispositivo)) continue;
            const auto doisPontos = dispositivo.rfind(':');
            if (tipo != "FLOCK" || doisPontos == std::string::npos) continue;
            // For 08:01:131090 the inode is 131090, read as decimal after the last colon, while
            // major 8 and minor 1 are read as hex from the start and after the first colon.
            inode = std::strtoull(dispositivo.c_str() + doisPontos + 1, nullptr, 10);
            const auto primeiro = dispositivo.find(':');
            const unsigned long maior = std::strtoul(dispositivo.c_str(), nullptr, 16);
            const unsigned long menor =
                std::strtoul(dispositivo.c_str() + primeiro + 1, nullptr, 16);
            if (inode == info.st_ino && maior == major(info.st_dev) &&
                menor == minor(info.st_dev)) {
                dono.Ativo = true;
                dono.Pid = pid;
                return dono;
            }
        }
        // With the table readable, no matching FLOCK line means no holder; the flock probe below
        // runs only when /proc/locks cannot be opened.
        return dono;
    }
    // Without the table: a shared lock for an instant tells whether an
    // exclusive one is held.
    const int fd = open(ToSystemText(arquivo).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return dono;
    // The probe cannot tell who holds the lock, so Pid stays 0.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        dono.Ativo = errno == EWOULDBLOCK;
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return dono;
}

void RestringeArquivosNovos() {
    umask(077);
}

}  // namespace tav
