#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {

std::string ExecutablePath() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) throw Error(FromSystemText(std::strerror(errno)));
        if (static_cast<size_t>(n) < buf.size())
            return FromSystemText(std::string_view(buf.data(), static_cast<size_t>(n)));
        buf.resize(buf.size() * 2);  // possibly cut: try again with more room
    }
}

char PathSeparator() {
    return '/';
}

bool IsPathSeparator(char c) {
    return c == '/';
}

void RestringeArquivosNovos() {
    umask(077);
}

}  // namespace tav
