/*
 * Answers two once-per-process questions about standard error on POSIX: whether it is the
 * journal's stream and whether it is a terminal. It also holds the stdio lock on stderr for lines
 * written in several pieces. The flockfile and funlockfile calls pair through the lock object's
 * lifetime, so it must be destroyed on the thread that built it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/standard_error.hpp"

namespace tav {

bool ErroPadraoNoJournal() {
    static const bool journal = [] {
        const char* fluxo = std::getenv("JOURNAL_STREAM");
        if (fluxo == nullptr || *fluxo == '\0') return false;
        struct stat info {};
        if (fstat(STDERR_FILENO, &info) != 0) return false;
        // JOURNAL_STREAM is compared as decimal "device:inode". For example, st_dev 2049 and
        // st_ino 77 give "2049:77". Only an exact match counts, so a stderr redirected elsewhere
        // yields false even with the variable set.
        const std::string esperado = std::to_string(static_cast<unsigned long long>(info.st_dev)) +
                                     ":" +
                                     std::to_string(static_cast<unsigned long long>(info.st_ino));
        return esperado == fluxo;
    }();
    return journal;
}

bool ErroPadraoNoTerminal() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

TravaErroPadrao::TravaErroPadrao() {
    flockfile(stderr);
}

TravaErroPadrao::~TravaErroPadrao() {
    funlockfile(stderr);
}

}  // namespace tav
