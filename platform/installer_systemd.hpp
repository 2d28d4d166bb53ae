#pragma once

// The Linux registration: one systemd unit per copy of the service, named
// after its service name, started at boot and restarted on failure.

#include <string>
#include <vector>

#include "platform/installer.hpp"

namespace tav {

// Runs systemctl with the given arguments; raises Error with systemctl's own
// text when it fails.
class Systemctl {
  public:
    virtual ~Systemctl() = default;
    virtual void Executa(const std::vector<std::string>& argumentos) = 0;
};

// The real systemctl, never asking for a password.
class SystemctlSistema : public Systemctl {
  public:
    void Executa(const std::vector<std::string>& argumentos) override;
};

// How long the service may go without a sign of life before systemd ends
// it: beyond the longest single call a cycle makes (a database command may
// run 5 minutes, a gateway call 2), so that only a call stuck beyond its own
// limits trips it.
inline constexpr const char* kWatchdogUnidade = "10min";

// The unit file's text (UTF-8): the program confined to what it does (it
// writes only its own folder, its executable read-only, no capabilities,
// the system calls of an ordinary service, no namespaces, devices, kernel
// or clock changes), with a watchdog. Raises Error for a program path that
// systemd would refuse.
std::string TextoUnidadeSystemd(const DadosServico& dados);

// The guide the unit's Documentation= names: operations.md beside the
// program, or docs/operations.md below it, whichever exists first; empty
// when neither does.
std::string GuiaOperacao(const std::string& executavel);

// The unit folder: TAV_SYSTEMD_UNIT_DIR when set (tests, image builds; then
// systemd itself is not told), else /etc/systemd/system.
class InstaladorSystemd {
  public:
    // pastaUnidades: the folder of unit files (system encoding). systemctl
    // null: the folder is not systemd's own, so systemd is not contacted.
    InstaladorSystemd(std::string pastaUnidades, Systemctl* systemctl);

    // Writes the unit, reloads systemd and enables the unit. An existing unit
    // of the same name is a failure naming its path; so is a /USER account
    // the system does not know. A failure after the unit was written removes
    // it again.
    void Instala(const DadosServico& dados);
    // Disables the unit, removes it and reloads systemd. A unit that does not
    // exist is a failure and nothing is changed.
    void Desinstala(const DadosServico& dados);

    std::string ArquivoUnidade(const DadosServico& dados) const;

  private:
    std::string pastaUnidades_;
    Systemctl* systemctl_;
};

}  // namespace tav
