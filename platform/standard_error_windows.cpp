#include <cstdio>

#include "platform/standard_error.hpp"

namespace tav {

// The service's lines reach the event log instead (RegistraAlertaSistema).
bool ErroPadraoNoJournal() {
    return false;
}

TravaErroPadrao::TravaErroPadrao() {
    _lock_file(stderr);
}

TravaErroPadrao::~TravaErroPadrao() {
    _unlock_file(stderr);
}

}  // namespace tav
