#pragma once

// Under systemd, the activity log's lines also go to the journal: written to
// the standard error with the priority prefix the journal reads ("<3>" error,
// "<6>" information), without a time of their own.

#include <string_view>

namespace tav {

// True when the standard error is the journal's stream (JOURNAL_STREAM names
// its device and inode). Decided once per process.
bool ErroPadraoNoJournal();

// The prefix of one line: "<3>" for a line that reports an error (it begins
// with "Erro"), "<6>" for the others.
std::string_view PrioridadeJournal(std::string_view linha);

// Writes the line (an internal text) to the journal when the standard error
// is the journal's; otherwise nothing.
void EspelhaNoJournal(std::string_view linha);

}  // namespace tav
