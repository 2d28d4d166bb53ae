#include "service/status_report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "database/connection.hpp"
#include "logging/text_log.hpp"
#include "routines/frame.hpp"
#include "service/accept_journal.hpp"
#include "service/metrics.hpp"
#include "service/site_pipeline.hpp"
#include "service/site_session.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/formats.hpp"

namespace tav::situacao {
namespace {

constexpr int kFalhasMostradas = 5;

// The pending records of every routine, in the cycle's order, with the
// oldest of them; a view the reading of ages fails on is counted alone.
void LePendentes(TADOQuery& consulta, SituacaoSite& s) {
    for (const rotinas::Rotina* rotina : rotinas::kRotinas) {
        // Seconds since 1970 UTC, straight from the clock: no time zone enters.
        const int64_t agora = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        PendentesView leitura;
        try {
            leitura = LePendentesView(consulta, rotina->View);
        } catch (const std::exception&) {
            leitura = PendentesView{ContaPendentes(consulta, rotina->View), {}, std::nullopt};
        }
        s.Pendentes.emplace_back(rotina->Tipo, leitura.Quantidade);
        s.Atrasos.emplace_back(rotina->Tipo, MaisAntigoPendente(leitura, agora));
    }
}

// The heartbeat and the newest failures of a reachable site, each on its own:
// sites without the heartbeat table or the integration log have none to show.
void LeRegistrosSite(TADOQuery& consulta, std::string_view servico, SituacaoSite& s) {
    try {
        s.Sinal = LeSinal(consulta, kTagServico);
    } catch (const std::exception&) {
        // No heartbeat table: no sign of the site's own to show.
    }
    try {
        LeFalhasIntegracao(consulta, kFalhasMostradas, s.Falhas);
    } catch (const std::exception&) {
        // No integration log: no failure to show.
    }
    try {
        LeErrosServico(consulta, kFalhasMostradas, servico, s.Erros);
    } catch (const std::exception&) {
        // No service log table: no error line to show.
    }
}

// One active site: connected as a cycle connects, read, disconnected.
SituacaoSite LeSite(TADOConnection& conexao, const ConfiguracaoFilial& f, std::string secao,
                    std::string_view servico) {
    SituacaoSite s;
    s.Secao = std::move(secao);
    TADOQuery consulta(conexao, "qryStatus");
    // No log is started: the connection writes no line.
    const LogTexto log;
    try {
        ConectaSite(conexao,
                    {f.Server, f.DatabaseName, f.User, f.Password, f.Driver, f.OdbcExtra,
                     f.Criptografia, f.CertificadoCA, f.NomeCertificado},
                    log);
        s.Alcancavel = true;
        const DadosConexao dados{f.Server,       f.DatabaseName,  f.User,
                                 f.Password,     f.Driver,        f.OdbcExtra,
                                 f.Criptografia, f.CertificadoCA, f.NomeCertificado};
        if (UsaProtecao(dados)) s.Tls = SituacaoEsperada(dados, DriverFreeTds(dados));
        LePendentes(consulta, s);
    } catch (const std::exception& falha) {
        s.Erro = falha.what();
    }
    if (s.Alcancavel) LeRegistrosSite(consulta, servico, s);
    consulta.Close();
    try {
        DesconectaSite(conexao, f.DatabaseName);
    } catch (const std::exception&) {
        // Everything is read: a disconnection that fails changes nothing the
        // check reports, and the next site gets a connection anew.
    }
    return s;
}

// Read through the journal's own class, writing nothing.
EstadoDiario LeDiario(const std::string& arquivo, const std::vector<std::string>& filiais,
                      const ArquivoIni& leitor, int64_t agora) {
    EstadoDiario r;
    r.Arquivo = arquivo;
    DiarioAceites diario(arquivo);
    try {
        diario.Le();
    } catch (const std::exception& falha) {
        r.Utilizavel = false;
        r.Erro = falha.what();
        return r;
    }
    r.Danificado = diario.Danificado();
    if (r.Danificado) r.Dano = diario.TextoDano();
    for (const ChaveSite& site : diario.Sites()) {
        EstadoDiario::Site s;
        s.Servidor = site.Servidor;
        s.Banco = site.Banco;
        // Entries of earlier versions name the site as the configuration
        // does; the server's own names are not the configuration's text.
        for (const std::string& secao : filiais) {
            if (!s.Secao.empty() || site.Propria) break;
            const ConfiguracaoFilial f = CarregaFilial(leitor, secao);
            if (f.Server == site.Servidor && f.DatabaseName == site.Banco) s.Secao = secao;
        }
        const auto pendentes = diario.Pendentes(site);
        s.Retidos = static_cast<int>(pendentes.size());
        if (!pendentes.empty()) s.MaisAntigo = pendentes.front().DtIntegracao;
        // Ages from the service's own clock: the time each acceptance was
        // received. Entries of earlier versions have none; nor has one stamped
        // ahead of this clock (set back since): their age is unknown.
        for (const EnvioAceito& e : pendentes) {
            if (e.RecebidoEm <= 0 || e.RecebidoEm - agora > kToleranciaRelogio) {
                ++s.SemHora;
            } else if (!s.MaisAntigoEpoca || e.RecebidoEm < *s.MaisAntigoEpoca) {
                s.MaisAntigoEpoca = e.RecebidoEm;
            }
        }
        r.Sites.push_back(std::move(s));
    }
    return r;
}

// Journals of other instance names in the same folder that hold entries or
// cannot be used: a record they hold is not known to this instance.
std::vector<OutroDiario> OutrosDiarios(const std::string& pasta, const std::string& proprio) {
    std::vector<OutroDiario> r;
    for (const DiarioEncontrado& d : DiariosDaPasta(pasta)) {
        if (!d.Caminho.ends_with("Aceites.jnl") || d.Caminho == proprio) continue;
        OutroDiario o;
        o.Arquivo = d.Caminho;
        o.Retidos = static_cast<int>(d.Vivas);
        if (!d.Erro.empty()) {
            o.Retidos = 0;
            o.Erro =
                U"Diário de envios aceitos "_cp + d.Caminho + U" não pode ser lido: "_cp + d.Erro;
        } else if (d.Danificado) {
            o.Erro = TextoDanoDiario(d.Caminho, d.Posicao, d.Defeito);
        }
        if (o.Retidos > 0 || !o.Erro.empty()) r.push_back(std::move(o));
    }
    return r;
}

// The status file's cycle time, local time (files that have no sign of life).
std::optional<int64_t> EpocaDoCiclo(std::string_view texto) {
    const auto d = LeTextoSituacao(texto);
    if (!d) return std::nullopt;
    return SegundosEpoca(*d);
}

// Below this the journal cannot be made anew (its live entries and its room).
constexpr uintmax_t kEspacoMinimo = 2 * DiarioAceites::kFolga;

void Acrescenta(Relatorio& r, Nivel n, std::string texto) {
    r.Motivos.push_back({n, std::move(texto)});
}

// The sign of life against its limit, unless paused on purpose: no cycle
// runs then, and none is missed.
void MotivosAtividade(Relatorio& r) {
    const bool pausado = !r.Pausado.empty();
    if (pausado) Acrescenta(r, Nivel::Aviso, "the service is paused (since " + r.Pausado + ")");
    if (!r.Atividade || pausado) return;
    const int64_t idade = r.Agora - *r.Atividade;
    if (-idade > kToleranciaRelogio) {
        // The clock was set back: the age cannot be told, and taking it
        // as none would hide a stall until the clock caught up.
        Acrescenta(r, Nivel::Critico,
                   "the last sign of life is " + Duracao(-idade) +
                       " in the future (the clock moved back?): its age is "
                       "unknown until the service records a new one");
    } else if (idade > r.Limite) {
        Acrescenta(r, Nivel::Critico,
                   "no sign of life for " + Duracao(idade) + " (limit " + Duracao(r.Limite) + ")");
    }
}

// What the service writes: its files, and the journal of accepted relays.
void MotivosArquivos(Relatorio& r) {
    for (const auto& caminho : r.NaoGravaveis)
        Acrescenta(r, Nivel::Critico, "the service cannot write " + caminho);
    if (!r.Diario.Utilizavel) Acrescenta(r, Nivel::Critico, r.Diario.Erro);
    if (r.Diario.Danificado) Acrescenta(r, Nivel::Critico, r.Diario.Dano);
    int antigos = 0;
    for (const auto& s : r.Diario.Sites) {
        // An acceptance whose age is unknown is taken as old: it should not
        // be there at all.
        if (s.SemHora > 0 ||
            (s.MaisAntigoEpoca && r.Agora - *s.MaisAntigoEpoca > std::max<int64_t>(r.Intervalo, 0)))
            antigos += s.Retidos;
    }
    if (antigos > 0) {
        Acrescenta(r, Nivel::Critico,
                   "the journal holds " + std::to_string(antigos) +
                       " accepted relay(s) not marked for more than one interval");
    }
}

// Events pending beyond LimiteAtrasoEvento.
void MotivosAtraso(Relatorio& r) {
    if (r.LimiteAtraso <= 0) return;
    for (const auto& s : r.Sites) {
        for (const auto& [rotina, atraso] : s.Atrasos) {
            if (atraso.Idade && *atraso.Idade > r.LimiteAtraso) {
                Acrescenta(r, Nivel::Aviso,
                           "[" + s.Secao + "] " + rotina + ": an event pending for " +
                               Duracao(*atraso.Idade) + " (limit " + Duracao(r.LimiteAtraso) + ")");
            }
        }
    }
}

// The last cycle: its failures, its sites, and whether it ended.
void MotivosCiclo(Relatorio& r) {
    if (!r.Ciclo) {
        Acrescenta(r, Nivel::Aviso, "no cycle recorded");
        return;
    }
    const auto t = r.Ciclo->Soma();
    if (t.Falhas > 0 || t.Recusados > 0) {
        Acrescenta(r, Nivel::Aviso,
                   "last cycle: " + std::to_string(t.Falhas) + " failed, " +
                       std::to_string(t.Recusados) + " refused");
    }
    for (const auto& s : r.Ciclo->Sites) {
        if (s.Situacao == ResultadoSite::Estado::Falhou)
            Acrescenta(r, Nivel::Aviso, "[" + s.Secao + "] failed in the last cycle");
        // Not a standby's turn: a section this configuration never works.
        if (s.Situacao == ResultadoSite::Estado::Ignorado && s.Erro.starts_with(kMesmoBanco))
            Acrescenta(r, Nivel::Aviso, "[" + s.Secao + "] skipped in the last cycle: " + s.Erro);
    }
    if (!r.Ciclo->Concluido && !r.Ciclo->EmCurso) {
        Acrescenta(r, Nivel::Aviso,
                   "the last cycle did not complete" +
                       (r.Ciclo->Erro.empty() ? "" : ": " + r.Ciclo->Erro));
    } else if (r.Ciclo->EmCurso && !r.Dono.Ativo) {
        Acrescenta(r, Nivel::Aviso, "the last cycle did not end, and no instance is running");
    }
}

// Every reason, in the order the summary gives them.
void JuntaMotivos(Relatorio& r) {
    // First, so that it leads the summary: nothing at all is relayed.
    if (r.Ciclo) {
        if (const auto erro = r.Ciclo->GatewayFora()) {
            Acrescenta(r, Nivel::Critico,
                       "gateway outage: no site could authenticate in the last cycle" +
                           (erro->empty() ? "" : " (" + *erro + ")"));
        }
    }
    if (r.Intervalo <= 0)
        Acrescenta(r, Nivel::Critico, "Intervalo is 0 or less: no cycle ever runs");
    for (const auto& s : r.Sites)
        if (!s.Alcancavel) Acrescenta(r, Nivel::Critico, "[" + s.Secao + "] unreachable");
    if (!r.ErroSituacao.empty()) Acrescenta(r, Nivel::Critico, r.ErroSituacao);
    MotivosAtividade(r);
    MotivosArquivos(r);
    MotivosAtraso(r);
    MotivosCiclo(r);
    if (!r.Achados.empty()) {
        Acrescenta(r, Nivel::Aviso,
                   std::to_string(r.Achados.size()) + " configuration finding(s) (see /CHECK)");
    }
    for (const auto& o : r.Outros) {
        Acrescenta(r, Nivel::Aviso,
                   o.Erro.empty() ? "another journal holds " + std::to_string(o.Retidos) +
                                        " accepted relay(s): " + o.Arquivo
                                  : o.Erro);
    }
}

// The state is the worst reason's; the summary, the reasons of that level,
// or the last cycle's counts when all is well.
void Resume(Relatorio& r) {
    for (const auto& m : r.Motivos) r.Estado = std::max(r.Estado, m.Gravidade);
    for (const auto& m : r.Motivos) {
        if (m.Gravidade != r.Estado) continue;
        r.Resumo += (r.Resumo.empty() ? "" : "; ") + m.Texto;
    }
    if (r.Estado == Nivel::Ok) {
        const auto t = r.Ciclo->Soma();
        r.Resumo = "last cycle " + TextoTotais(t) + "; " + std::to_string(r.Sites.size()) +
                   " active site(s) reachable";
    }
}

// Perfdata: the last cycle's counts, the backlog now, and the age of the
// last sign of life against its limit.
void Desempenho(Relatorio& r) {
    ResultadoCiclo::Totais t;
    if (r.Ciclo) t = r.Ciclo->Soma();
    std::string pendentes = "0";
    bool algum = false;
    long long soma = 0;
    for (const auto& s : r.Sites) {
        if (!s.Alcancavel) continue;
        algum = true;
        for (const auto& p : s.Pendentes) soma += p.second;
    }
    if (algum || r.Sites.empty()) {
        pendentes = std::to_string(soma);
    } else {
        pendentes = "U";
    }
    r.Desempenho =
        "relayed=" + std::to_string(t.Enviados) + " refused=" + std::to_string(t.Recusados) +
        " failed=" + std::to_string(t.Falhas) + " pending=" + pendentes + " last_cycle_age=" +
        (r.Atividade && r.Agora - *r.Atividade >= -kToleranciaRelogio
             ? std::to_string(std::max<int64_t>(0, r.Agora - *r.Atividade)) + "s"
             : std::string("U")) +
        ";;" + std::to_string(r.Limite);
}

void Julga(Relatorio& r) {
    JuntaMotivos(r);
    Resume(r);
    Desempenho(r);
}

}  // namespace

std::string IsoDeEpoca(int64_t segundos) {
    return Iso8601Local(segundos);
}

std::string Duracao(int64_t segundos) {
    if (segundos < 0) segundos = 0;
    const int64_t h = segundos / 3600, m = segundos / 60 % 60, s = segundos % 60;
    char t[48];
    if (h > 0) {
        std::snprintf(t, sizeof t, "%lldh %02lldm", static_cast<long long>(h),
                      static_cast<long long>(m));
    } else if (m > 0) {
        std::snprintf(t, sizeof t, "%lldm %02llds", static_cast<long long>(m),
                      static_cast<long long>(s));
    } else {
        std::snprintf(t, sizeof t, "%llds", static_cast<long long>(s));
    }
    return t;
}

std::string IsoDoBanco(const std::string& texto) {
    try {
        return Iso8601SemZona(TextoParaDataHora(texto));
    } catch (const std::exception&) {
        return texto;
    }
}

std::string IsoDoCiclo(const std::string& texto) {
    const auto e = EpocaDoCiclo(texto);
    return e ? IsoDeEpoca(*e) : texto;
}

const char* NomeNivel(Nivel n) {
    switch (n) {
        case Nivel::Ok:
            return "OK";
        case Nivel::Aviso:
            return "WARNING";
        case Nivel::Critico:
            return "CRITICAL";
        case Nivel::Desconhecido:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

// Everything /STATUS shows, read and judged.
Relatorio MontaRelatorio(const InstanciaSituacao& instancia, std::string_view versao) {
    const Configuracao& config = instancia.Config;
    Relatorio r;
    r.Servico = instancia.NomeExibicao;
    r.NomeServico = instancia.Nome;
    r.Versao = versao;
    r.ArquivoCfg = config.ArquivoCfg;
    r.ArquivoSituacao = ArquivoSituacao(config.PastaAplicacao, config.ServiceName);
    r.Agora = AgoraUtc();
    r.Intervalo = config.IntervaloSegundos;
    r.Limite = LimiteSilencio(config.LimiteSemAtividade, r.Intervalo);
    r.LimiteAtraso = std::max<int64_t>(config.LimiteAtrasoEvento, 0) * 60;
    r.Dono = ConsultaTrava(instancia.Nome, config.PastaAplicacao + instancia.Nome + ".lock");

    // A status file that is there but cannot be read hides the staleness
    // it would show: CRITICAL, with the reason.
    try {
        ResultadoCiclo ciclo;
        if (LeSituacao(r.ArquivoSituacao, ciclo)) r.Ciclo = std::move(ciclo);
    } catch (const std::exception& falha) {
        r.ErroSituacao =
            "the status file " + r.ArquivoSituacao + " cannot be read: " + falha.what();
    }
    if (r.Dono.Ativo) {
        // Recorded before any cycle too, so read apart from the cycle.
        try {
            r.Pausado = ArquivoIni(r.ArquivoSituacao).LeTexto("Ciclo", "Pausado", "");
        } catch (const std::exception&) {
            // Not known to be paused: a status file that cannot be read is
            // CRITICAL above, and a missing pause only reports more.
        }
    }
    if (r.Ciclo) {
        r.Atividade = InstanteIso8601(r.Ciclo->Atividade);
        if (!r.Atividade)
            r.Atividade = EpocaDoCiclo(r.Ciclo->Fim.empty() ? r.Ciclo->Inicio : r.Ciclo->Fim);
    }

    // A file that cannot be read now raises: UNKNOWN, from the caller.
    const ArquivoIni leitor(config.ArquivoCfg);
    r.Achados = VerificaConfiguracao(leitor, config);
    const auto filiais = leitor.LeSecoesFiliais();
    r.Diario = LeDiario(ArquivoDiario(config.ArquivoCfg), filiais, leitor, r.Agora);
    r.Outros = OutrosDiarios(config.PastaAplicacao, r.Diario.Arquivo);
    // A full disk stops the journal from being made anew and the log and
    // status from being written, while the service waits for room.
    for (const std::string& pasta : {config.PastaAplicacao, config.PastaLog}) {
        std::error_code erro;
        const auto espaco = std::filesystem::space(ToSystemPath(pasta), erro);
        if (!erro && espaco.available < kEspacoMinimo) {
            r.Motivos.push_back({Nivel::Critico, "no space left in " + pasta + " (" +
                                                     std::to_string(espaco.available) +
                                                     " bytes free)"});
        }
    }
    // The folder and what a cycle writes in it, as the account running the
    // check (the service's, as the guide says) may use them: a folder left
    // read-only, or files a root run left behind, keep every cycle from
    // running, long before a missing sign of life would tell.
    {
        const std::string& pasta = config.PastaAplicacao;
        std::vector<std::string> caminhos = {pasta.empty() ? std::string(".") : pasta,
                                             r.ArquivoSituacao, pasta + instancia.Nome + ".lock",
                                             r.Diario.Arquivo};
        if (config.GravaLogTxt) caminhos.push_back(pasta + config.ServiceName + "Log");
        if (config.GravaXml) caminhos.push_back(pasta + config.ServiceName + "Xml");
        if (!config.ArquivoMetricas.empty()) caminhos.push_back(config.ArquivoMetricas);
        for (const auto& caminho : caminhos) {
            const std::string motivo = MotivoNaoGravavel(caminho);
            if (!motivo.empty()) r.NaoGravaveis.push_back(caminho + " (" + motivo + ")");
        }
    }

    std::unique_ptr<TADOConnection> conexao;
    for (const std::string& secao : filiais) {
        const ConfiguracaoFilial filial = CarregaFilial(leitor, secao);
        r.Senhas.push_back(filial.Password);
        if (!filial.Ativo) continue;
        if (!conexao) {
            conexao = instancia.CriaConexao();
            conexao->OcultaSegredos(Segredos([&r] { return r.Senhas; }));
        }
        SituacaoSite s = LeSite(*conexao, filial, secao, r.Servico);
        if (r.Ciclo) {
            for (const auto& c : r.Ciclo->Sites)
                if (c.Secao == s.Secao) s.UltimoCiclo = c;
        }
        r.Sites.push_back(std::move(s));
    }

    Julga(r);
    return r;
}

}  // namespace tav::situacao
