// tav-service: builds the service object from the configuration file beside
// the program and hands it to the system's service host, or carries out the
// switch of the command line (see /HELP).

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "database/odbc.hpp"
#include "database/site_tls.hpp"
#include "platform/installer.hpp"
#include "platform/instance_lock.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/service_host.hpp"
#include "service/accept_journal.hpp"
#include "service/command_line.hpp"
#include "service/config.hpp"
#include "service/config_check.hpp"
#include "service/integration_service.hpp"
#include "service/journal_command.hpp"
#include "service/naming.hpp"
#include "service/status_command.hpp"
#include "text/codepage.hpp"

#ifndef TAV_VERSION
#define TAV_VERSION "0"
#endif

namespace {

using namespace tav;

void Escreve(std::ostream& saida, std::string_view texto) {
    saida << ToSystemText(texto) << std::endl;
}

std::string NomePrograma(const char* argv0) {
    std::string nome = argv0 != nullptr ? argv0 : "tav-service";
    const auto barra = nome.find_last_of("/\\");
    return barra == std::string::npos ? nome : nome.substr(barra + 1);
}

// /UNINSTALL /ALL: every registration of this program file, whatever the
// configuration says its name is (the MSI's uninstall runs it).
int DesinstalaTodosDoPrograma(const LinhaComando& linha, std::string_view programa) {
    try {
        const std::string executavel = CaminhoExecutavel();
        const auto removidos = DesinstalaTodos(executavel);
        if (!linha.Silencioso) {
            for (const auto& nome : removidos)
                Escreve(std::cout, "Service " + nome + " uninstalled successfully");
            if (removidos.empty()) Escreve(std::cout, "No service is registered for " + executavel);
        }
        return 0;
    } catch (const std::exception& falha) {
        Escreve(std::cerr, std::string(programa) + ": /UNINSTALL /ALL failed: " + falha.what());
        return 1;
    }
}

int Instala(const TIntegracaoTav& servico, const LinhaComando& linha) {
    const bool instalar = linha.Acao == LinhaComando::TipoAcao::Instalar;
    const DadosServico dados{servico.Name(), servico.DisplayName(), std::string(kDescricaoServico),
                             servico.Executavel(), linha.Usuario};
    try {
        if (instalar) {
            InstalaServico(dados);
            if (!linha.Silencioso) {
                Escreve(std::cout, "Service installed successfully");
                Escreve(std::cout, NotaInstalacao(dados));
            }
        } else {
            DesinstalaServico(dados);
            if (!linha.Silencioso) Escreve(std::cout, "Service uninstalled successfully");
        }
        return 0;
    } catch (const std::exception& falha) {
        Escreve(std::cerr, "Service \"" + servico.DisplayName() + "\" failed to " +
                               (instalar ? "install" : "uninstall") + " with error: \"" +
                               falha.what() + "\"");
        return 1;
    }
}

// The service and a one-cycle run of one configuration never run together;
// raises InstanciaEmExecucao.
std::unique_ptr<TravaInstancia> TravaDaInstancia(const TIntegracaoTav& servico) {
    return std::make_unique<TravaInstancia>(
        servico.Name(), servico.Config().PastaAplicacao + servico.Name() + ".lock");
}

// A stop or shutdown that ended a one-cycle run: its line, as the service
// writes it. Anything else queued meanwhile means nothing here.
void AtendeParada(TIntegracaoTav& servico, FilaControle& fila) {
    while (const auto pedido = fila.Retira(false)) {
        if (*pedido == PedidoControle::Parar) return servico.ServiceStop();
        if (*pedido == PedidoControle::Desligar) return servico.ServiceShutdown();
    }
}

// Root running a cycle in a folder that belongs to the service's account
// would leave the lock, the journal, the status file and the logs root's own,
// and the service could no longer use them: refused before anything is
// written, with the command to use instead. /STATUS and /CHECK write nothing
// and stay allowed.
bool RecusaRoot(const TIntegracaoTav& servico, std::string_view programa, std::string_view chave) {
    const DadosServico dados{servico.Name(), servico.DisplayName(), {}, servico.Executavel(), {}};
    std::string conta = ContaDoServicoInstalado(dados);
    if (conta == "root") return false;
    if (conta.empty()) conta = ContaDaPastaSeRoot(servico.Config().PastaAplicacao);
    if (conta.empty() || conta == "root") return false;
    const std::string oQue = chave.empty() ? "the service" : std::string(chave);
    std::string texto =
        std::string(programa) + ": " + oQue + " is not run as root in " +
        servico.Config().PastaAplicacao + ", which belongs to the account " + conta +
        ": the files it writes there would be root's and the service could no "
        "longer use them; run it as that account: sudo -u " +
        conta + " " + servico.Executavel() + (chave.empty() ? "" : " " + std::string(chave));
    if (chave.empty()) texto += " (or register the unit with /INSTALL /USER=" + conta + ")";
    Escreve(std::cerr, texto);
    return true;
}

bool TemConfiguracao(const TIntegracaoTav& servico) {
    std::error_code erro;
    if (std::filesystem::exists(ToSystemPath(servico.Config().ArquivoCfg), erro)) return true;
    Escreve(std::cerr, AvisoSemConfiguracao(servico.Config().ArquivoCfg));
    return false;
}

// One cycle now, for an operator checking a configuration and for tests: a
// line per site, and 1 when a site or the cycle failed as a whole.
int UmCiclo(TIntegracaoTav& servico) {
    // SIGINT and SIGTERM end the cycle between records, as a stop ends the
    // service's; the stop's line follows the cycle's.
    const auto fila = FilaControleSistema::Cria();
    servico.Inicia();
    servico.ExecutaCiclo(fila.get());
    AtendeParada(servico, *fila);
    const ResultadoCiclo& ciclo = servico.UltimoCiclo();
    for (const auto& site : ciclo.Sites) {
        std::string texto = "[" + site.Secao + "] " + NomeEstado(site.Situacao);
        if (!site.Erro.empty()) texto += ": " + site.Erro;
        if (site.Situacao != ResultadoSite::Estado::Inativo &&
            site.Situacao != ResultadoSite::Estado::Ignorado)
            texto += "; " + TextoTotais(ResultadoCiclo::Soma(site));
        Escreve(std::cout, texto);
    }
    if (ciclo.Sites.empty())
        Escreve(std::cout, "No site section in " + servico.Config().ArquivoCfg);
    if (!ciclo.Concluido) Escreve(std::cout, "The cycle did not complete: " + ciclo.Erro);
    if (servico.Config().GravaLogTxt) {
        Escreve(std::cout,
                "Cycle run; its lines are in the text log of " + servico.Config().PastaLog);
    } else {
        Escreve(std::cout, "Cycle run; the text log is off (GravaLogTxt=S switches it on)");
    }
    return ciclo.AlgumaFalha() ? 1 : 0;
}

// /CHECK: the configuration's findings, one a line; 1 when there is any.
int Verifica() {
    try {
        const auto achados = VerificaConfiguracao(CaminhoExecutavel());
        for (const Achado& achado : achados) Escreve(std::cout, TextoAchado(achado));
        return achados.empty() ? 0 : 1;
    } catch (const std::exception& falha) {
        Escreve(std::cout, falha.what());
        return 1;
    }
}

// /JOURNAL: what the journals beside the program hold, read only; the
// package's removal asks it before the program goes.
int ListaDiariosDoPrograma(std::string_view programa) {
    try {
        const std::string diario = ArquivoDiario(CaminhoConfiguracao(CaminhoExecutavel()));
        const ListagemDiarios listagem =
            ListaDiarios(diario.substr(0, diario.find_last_of("/\\") + 1));
        std::cout << ToSystemText(listagem.Texto) << std::flush;
        return listagem.Codigo;
    } catch (const std::exception& falha) {
        Escreve(std::cerr, std::string(programa) + ": /JOURNAL failed: " + falha.what());
        return 2;
    }
}

// /STATUS: a monitoring check; whatever keeps it from judging is UNKNOWN.
// It reads the configuration and the names only: no service object, which
// would set where alerts go and make a database connection.
int Situacao(bool json) {
    std::string motivo;
    try {
        Configuracao config = CarregaConfiguracoes(CaminhoExecutavel());
        NomesServico nomes = NomeiaServico(config.ServiceName);
        std::error_code erro;
        if (std::filesystem::exists(ToSystemPath(config.ArquivoCfg), erro))
            return MostraSituacao({std::move(nomes.Nome), std::move(nomes.NomeExibicao),
                                   std::move(config), &CriaConexaoOdbc},
                                  json, TAV_VERSION, std::cout);
        motivo = AvisoSemConfiguracao(config.ArquivoCfg);
    } catch (const std::exception& falha) {
        motivo = falha.what();
    }
    return MostraDesconhecido(motivo, json, TAV_VERSION, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
    AjustaMemoriaProcesso();
    RestringeArquivosNovos();
    {
        // FreeTDS checks a site's certificate only from a freetds.conf section:
        // the program's own, beside its configuration (before any thread).
        const std::string cfg = CaminhoConfiguracao(CaminhoExecutavel());
        DefineArquivosFreeTds(cfg.substr(0, cfg.size() - 4));  // without ".Cfg"
    }
    const std::string programa = NomePrograma(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> textos;
    for (int i = 1; i < argc; ++i) textos.push_back(FromSystemText(argv[i]));
    const std::vector<std::string_view> argumentos(textos.begin(), textos.end());

    LinhaComando linha;
    try {
        linha = InterpretaLinhaComando(argumentos);
    } catch (const std::exception& falha) {
        Escreve(std::cerr, programa + ": " + falha.what());
        return 2;
    }
    switch (linha.Acao) {
        case LinhaComando::TipoAcao::Ajuda:
            std::cout << ToSystemText(TextoAjuda(programa));
            return 0;
        case LinhaComando::TipoAcao::Versao:
            Escreve(std::cout, programa + " " TAV_VERSION);
            return 0;
        default:
            break;
    }

    if (linha.Acao == LinhaComando::TipoAcao::Verificar) return Verifica();
    if (linha.Acao == LinhaComando::TipoAcao::Diarios) return ListaDiariosDoPrograma(programa);
    // Needs no configuration: the program file names the services.
    if (linha.Todos) return DesinstalaTodosDoPrograma(linha, programa);
    if (linha.Acao == LinhaComando::TipoAcao::Situacao) return Situacao(linha.Json);

    try {
        AmbienteServico ambiente;
        ambiente.CriaConexao = &CriaConexaoOdbc;
        ambiente.Versao = TAV_VERSION;
        TIntegracaoTav servico(std::move(ambiente));  // ServiceCreate
        switch (linha.Acao) {
            case LinhaComando::TipoAcao::Instalar:
            case LinhaComando::TipoAcao::Desinstalar:
                return Instala(servico, linha);
            case LinhaComando::TipoAcao::UmCiclo: {
                // Without a configuration there is nothing to keep apart: no lock.
                if (!TemConfiguracao(servico)) return 1;
                if (RecusaRoot(servico, programa, "/ONCE")) return 1;
                const auto trava = TravaDaInstancia(servico);
                return UmCiclo(servico);
            }
            case LinhaComando::TipoAcao::NovoDiario: {
                if (!TemConfiguracao(servico)) return 1;
                if (RecusaRoot(servico, programa, "/NEWJOURNAL")) return 1;
                // Never beside a running service or cycle of the same configuration.
                const auto trava = TravaDaInstancia(servico);
                Escreve(std::cout, servico.RecomecaDiario());
                return 0;
            }
            default: {
                if (RecusaRoot(servico, programa, "")) return 1;
                // Without a configuration there is nothing to keep apart yet:
                // the lock is taken when the file appears.
                std::unique_ptr<TravaInstancia> trava;
                std::error_code erro;
                if (std::filesystem::exists(ToSystemPath(servico.Config().ArquivoCfg), erro)) {
                    trava = TravaDaInstancia(servico);
                } else {
                    servico.AoEncontrarConfiguracao([&] { trava = TravaDaInstancia(servico); });
                }
                return HospedaServico(servico);
            }
        }
    } catch (const std::exception& falha) {
        Escreve(std::cerr, programa + ": " + falha.what());
        return 1;
    }
}
