#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/instance_lock.hpp"
#include "text/codepage.hpp"

namespace tav {

TravaInstancia::TravaInstancia(const std::string& nome, const std::string& arquivo) {
    const std::string caminho = ToSystemText(arquivo);
    // Never through a link: a link in its place would have the pid written
    // (and the file truncated) wherever it points.
    fd_ = open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        throw Error("the instance lock " + arquivo +
                    " cannot be opened: " + FromSystemText(std::strerror(errno)));
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int erro = errno;
        if (erro == EWOULDBLOCK) {
            // The holder wrote its pid; a holder still writing leaves it empty.
            char texto[32] = {};
            const auto lidos = pread(fd_, texto, sizeof texto - 1, 0);
            std::string pid = lidos > 0 ? std::string(texto, static_cast<std::size_t>(lidos)) : "";
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
            close(fd_);
            fd_ = -1;
            throw InstanciaEmExecucao("another instance of " + nome + " is running" +
                                      (pid.empty() ? "" : " (pid " + pid + ")"));
        }
        close(fd_);
        fd_ = -1;
        throw Error("the instance lock " + arquivo +
                    " cannot be taken: " + FromSystemText(std::strerror(erro)));
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] auto escritos = pwrite(fd_, pid.data(), pid.size(), 0);
    }
}

TravaInstancia::~TravaInstancia() {
    // The file stays: removing it would let a third process lock a new file
    // while a second still waits on the old one.
    if (fd_ >= 0) close(fd_);
}

}  // namespace tav
