#include <windows.h>

#include <cstdio>

#include "platform/standard_error.hpp"

namespace tav {

// The service's lines reach the event log instead (RegistraAlertaSistema).
bool ErroPadraoNoJournal() {
    return false;
}

bool ErroPadraoNoTerminal() {
    static const bool console = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
    return console;
}

TravaErroPadrao::TravaErroPadrao() {
    _lock_file(stderr);
}

TravaErroPadrao::~TravaErroPadrao() {
    _unlock_file(stderr);
}

}  // namespace tav
