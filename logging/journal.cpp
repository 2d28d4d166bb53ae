#include "logging/journal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/codepage.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tav {

bool ErroPadraoNoJournal() {
#ifdef _WIN32
    return false;
#else
    static const bool journal = [] {
        const char* fluxo = std::getenv("JOURNAL_STREAM");
        if (fluxo == nullptr || *fluxo == '\0') return false;
        struct stat info {};
        if (fstat(STDERR_FILENO, &info) != 0) return false;
        const std::string esperado = std::to_string(static_cast<unsigned long long>(info.st_dev)) +
                                     ":" +
                                     std::to_string(static_cast<unsigned long long>(info.st_ino));
        return esperado == fluxo;
    }();
    return journal;
#endif
}

std::string_view PrioridadeJournal(std::string_view linha) {
    return linha.starts_with("Erro") ? "<3>" : "<6>";
}

void EspelhaNoJournal(std::string_view linha) {
    if (!ErroPadraoNoJournal()) return;
    // One write per line, so that lines of the journal never interleave; a
    // line longer than the journal keeps whole (it splits such lines) goes in
    // pieces under the stream's lock, so as not to be copied whole.
    constexpr size_t kLinhaInteira = 64 * 1024;
    if (linha.size() <= kLinhaInteira) {
        const std::string texto =
            std::string(PrioridadeJournal(linha)) + ToSystemText(linha) + "\n";
        std::fwrite(texto.data(), 1, texto.size(), stderr);
    } else {
#ifndef _WIN32
        flockfile(stderr);
#endif
        const std::string_view prioridade = PrioridadeJournal(linha);
        std::fwrite(prioridade.data(), 1, prioridade.size(), stderr);
        EscreveTextoSistema(stderr, linha);
        std::fputc('\n', stderr);
#ifndef _WIN32
        funlockfile(stderr);
#endif
    }
    std::fflush(stderr);
}

}  // namespace tav
