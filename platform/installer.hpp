#pragma once

// Registration of the service with the system's service manager: a systemd
// unit on POSIX, the Service Control Manager on Windows.

#include <string>
#include <vector>

namespace tav {

struct DadosServico {
    std::string NomeServico;   // IntegracaoTav_ + the folded instance name
    std::string NomeExibicao;  // the display name
    std::string Descricao;     // "Korvane Tav Service (Integração Sefaz)"
    std::string Executavel;    // full path of the program, registered without arguments
    std::string Usuario;       // the account to run as; empty: the manager's default
    // The operator's guide beside the program (POSIX: the unit's
    // Documentation=); empty: none was found. Set by the installer.
    std::string Guia;
};

// Each raises Error with the system's text when the service manager refuses.
void InstalaServico(const DadosServico& dados);
void DesinstalaServico(const DadosServico& dados);

// Stops and removes every service registered to run the given program,
// whatever its name (the MSI's uninstall, before it removes the program), with
// its event source; the names removed, in the manager's order. Raises Error
// with the system's text when the manager refuses.
std::vector<std::string> DesinstalaTodos(const std::string& executavel);

// The account the installed registration runs the service as (POSIX: User=
// of its unit); empty when it names none, is not installed, or on Windows.
std::string ContaDoServicoInstalado(const DadosServico& dados);

// What an operator is told after an install: where the registration lives
// and the command that starts the service.
std::string NotaInstalacao(const DadosServico& dados);

}  // namespace tav
