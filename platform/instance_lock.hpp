#pragma once

// One running instance per service name on this machine: the service and a
// one-cycle run of the same configuration never work its sites together.

#include <string>

#include "text/error.hpp"

namespace tav {

// Another process holds the lock; the message says so, with its pid where the
// system gives it.
struct InstanciaEmExecucao : Error {
    using Error::Error;
};

class TravaInstancia {
  public:
    // Takes the lock of the service name nome, held until destruction (or
    // the process's end, whatever ends it). POSIX: flock on arquivo, which
    // then holds this process's pid; Windows: a named mutex, arquivo unused.
    // Raises InstanciaEmExecucao when another process holds it, Error when
    // the lock itself cannot be made.
    TravaInstancia(const std::string& nome, const std::string& arquivo);
    ~TravaInstancia();
    TravaInstancia(const TravaInstancia&) = delete;
    TravaInstancia& operator=(const TravaInstancia&) = delete;

  private:
    void* alca_ = nullptr;  // Windows: the mutex
    int fd_ = -1;           // POSIX: the open lock file
};

}  // namespace tav
