#pragma once

// The standard error as the journal sees it: whether it is the journal's
// stream at all, and a hold on it for a line written in several pieces.

namespace tav {

// True when the standard error is the journal's stream (JOURNAL_STREAM names
// its device and inode); never on Windows. Decided once per process.
bool ErroPadraoNoJournal();

// True when the standard error is a terminal (a console on Windows): someone
// started the program by hand and watches it. Decided once per process.
bool ErroPadraoNoTerminal();

// Holds the standard error's stream for this thread while it lives, so that
// several writes reach it with no other thread's output between them.
class TravaErroPadrao {
  public:
    TravaErroPadrao();
    ~TravaErroPadrao();
    TravaErroPadrao(const TravaErroPadrao&) = delete;
    TravaErroPadrao& operator=(const TravaErroPadrao&) = delete;
};

}  // namespace tav
