#pragma once

// Under systemd, the activity log's lines also go to the journal: written to
// the standard error with the priority prefix the journal reads ("<3>" error,
// "<4>" warning, "<6>" information), without a time of their own. Error and
// warning lines also go to whatever alert destination the program set (the
// Windows event log), whether or not the text log is on.

#include <functional>
#include <string_view>

namespace tav {

enum class Gravidade { Erro, Aviso, Informacao };

// A line's severity by its first word: "Erro" (an error line), "Aviso" (a
// warning; the two progress lines of the authentication excepted, which say
// only that it began and ended), anything else information.
Gravidade GravidadeDaLinha(std::string_view linha);

// "<3>", "<4>" or "<6>".
std::string_view PrefixoJournal(Gravidade gravidade);

// The prefix of one line by its own words (GravidadeDaLinha).
std::string_view PrioridadeJournal(std::string_view linha);

// Writes the line (an internal text) to the journal when the standard error
// is the journal's (ErroPadraoNoJournal); to the standard error as it is when
// that is a terminal (ErroPadraoNoTerminal); otherwise nothing. Error and warning lines are also
// handed to the alert destination.
void EspelhaNoJournal(std::string_view linha, Gravidade gravidade);
void EspelhaNoJournal(std::string_view linha);

// Error and warning lines only; for lines that do not reach the text log
// (it is off) but must reach the system's log.
void EspelhaAlerta(std::string_view linha, Gravidade gravidade);

// Where error and warning lines go besides the journal; empty: nowhere. Set
// once by the program before the service starts.
using DestinoAlertas = std::function<void(Gravidade, std::string_view linha)>;
void DefineDestinoAlertas(DestinoAlertas destino);

}  // namespace tav
