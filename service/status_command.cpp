#include "service/status_command.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "database/site_status.hpp"
#include "json/json.hpp"
#include "logging/text_log.hpp"
#include "platform/process.hpp"
#include "routines/frame.hpp"
#include "service/accept_journal.hpp"
#include "service/config_check.hpp"
#include "service/cycle_status.hpp"
#include "service/integration_service.hpp"
#include "service/site_session.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/formats.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

constexpr int kFalhasMostradas = 5;

// --- the sites -----------------------------------------------------------------------------

struct SituacaoSite {
    std::string Secao;
    bool Alcancavel = false;
    std::string Erro;
    std::vector<std::pair<std::string, int>> Pendentes;
    std::optional<SinalServico> Sinal;
    std::vector<EntradaLog> Falhas;  // of the integration log
    std::vector<EntradaLog> Erros;   // "E" entries of the database log
    std::optional<ResultadoSite> UltimoCiclo;
};

// The pending records of every routine, in the cycle's order.
void LePendentes(TADOQuery& consulta, SituacaoSite& s) {
    for (const rotinas::Rotina* rotina : rotinas::kRotinas)
        s.Pendentes.emplace_back(rotina->Tipo, ContaPendentes(consulta, rotina->View));
}

// The heartbeat and the newest failures of a reachable site, each on its own:
// sites without the heartbeat table or the integration log have none to show.
void LeRegistrosSite(TADOQuery& consulta, std::string_view servico, SituacaoSite& s) {
    try {
        s.Sinal = LeSinal(consulta, TIntegracaoTav::Tag);
    } catch (const std::exception&) {
    }
    try {
        LeFalhasIntegracao(consulta, kFalhasMostradas, s.Falhas);
    } catch (const std::exception&) {
    }
    try {
        LeErrosServico(consulta, kFalhasMostradas, servico, s.Erros);
    } catch (const std::exception&) {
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
        ConectaSite(conexao, {f.Server, f.DatabaseName, f.User, f.Password, f.Driver, f.OdbcExtra},
                    log);
        s.Alcancavel = true;
        LePendentes(consulta, s);
    } catch (const std::exception& falha) {
        s.Erro = falha.what();
    }
    if (s.Alcancavel) LeRegistrosSite(consulta, servico, s);
    consulta.Close();
    try {
        DesconectaSite(conexao, f.DatabaseName);
    } catch (const std::exception&) {
    }
    return s;
}

// --- the judgement -----------------------------------------------------------------------

// Monitoring-plugin states, worst last: the exit code is the number.
enum class Nivel { Ok = 0, Aviso = 1, Critico = 2, Desconhecido = 3 };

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

struct Motivo {
    Nivel Gravidade;
    std::string Texto;
};

// The journal of accepted relays as /STATUS sees it.
struct EstadoDiario {
    std::string Arquivo;
    bool Utilizavel = true;
    std::string Erro;  // why it cannot be used
    // Damage found in the file (records cut or failing their check before its
    // end): CRITICAL. LeDiario is where the journal's own verdict is taken.
    bool Danificado = false;
    std::string Dano;
    struct Site {
        std::string Servidor, Banco, Secao;  // Secao: empty when no section names it
        int Retidos = 0;
        std::string MaisAntigo;  // the portal's time of the oldest acceptance
        std::optional<int64_t> MaisAntigoEpoca;
    };
    std::vector<Site> Sites;
    int Retidos() const {
        int n = 0;
        for (const auto& s : Sites) n += s.Retidos;
        return n;
    }
};

struct OutroDiario {
    std::string Arquivo;
    int Retidos = 0;
    std::string Erro;
};

// The portal's "yyyymmdd hh:nn:ss", the acceptance's time as the journal keeps it.
std::optional<DataHora> DataDoPortal(std::string_view texto) {
    if (texto.size() < 17 || texto[8] != ' ' || texto[11] != ':' || texto[14] != ':')
        return std::nullopt;
    auto numero = [&](size_t inicio, size_t tamanho, int& destino) {
        destino = 0;
        for (size_t i = inicio; i < inicio + tamanho; ++i) {
            if (texto[i] < '0' || texto[i] > '9') return false;
            destino = destino * 10 + (texto[i] - '0');
        }
        return true;
    };
    DataHora d;
    if (!numero(0, 4, d.Ano) || !numero(4, 2, d.Mes) || !numero(6, 2, d.Dia) ||
        !numero(9, 2, d.Hora) || !numero(12, 2, d.Minuto) || !numero(15, 2, d.Segundo))
        return std::nullopt;
    if (d.Mes < 1 || d.Mes > 12 || d.Dia < 1 || d.Dia > 31 || d.Hora > 23 || d.Minuto > 59 ||
        d.Segundo > 59)
        return std::nullopt;
    return d;
}

// Read through the journal's own class, writing nothing.
EstadoDiario LeDiario(const std::string& arquivo, const std::vector<std::string>& secoes,
                      const ArquivoIni& leitor) {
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
        for (std::size_t i = 1; i < secoes.size() && s.Secao.empty() && !site.Propria; ++i) {
            const ConfiguracaoFilial f = CarregaFilial(leitor, secoes[i]);
            if (f.Server == site.Servidor && f.DatabaseName == site.Banco) s.Secao = secoes[i];
        }
        const auto pendentes = diario.Pendentes(site);
        s.Retidos = static_cast<int>(pendentes.size());
        if (!pendentes.empty()) {
            s.MaisAntigo = pendentes.front().DtIntegracao;
            if (const auto d = DataDoPortal(s.MaisAntigo)) s.MaisAntigoEpoca = SegundosEpoca(*d);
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

std::optional<int64_t> EpocaDoCiclo(std::string_view texto) {
    // "yyyy-mm-dd hh:nn:ss", local time
    if (texto.size() < 19) return std::nullopt;
    const std::string t(texto);
    DataHora d;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &d.Ano, &d.Mes, &d.Dia, &d.Hora,
                    &d.Minuto, &d.Segundo) != 6)
        return std::nullopt;
    return SegundosEpoca(d);
}

std::optional<int64_t> EpocaIso(std::string_view texto) {
    // "yyyy-mm-ddThh:nn:ss+hh:mm"
    if (texto.size() < 25) return std::nullopt;
    const std::string t(texto);
    DataHora d;
    char sinal = '+';
    int hh = 0, mm = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &d.Ano, &d.Mes, &d.Dia, &d.Hora,
                    &d.Minuto, &d.Segundo, &sinal, &hh, &mm) != 9)
        return std::nullopt;
    // The fields are the writer's local time at that offset.
    int64_t dias = 0;
    {
        // days from civil (Howard Hinnant's algorithm)
        const int y = d.Ano - (d.Mes <= 2 ? 1 : 0);
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy =
            static_cast<unsigned>((153 * (d.Mes + (d.Mes > 2 ? -3 : 9)) + 2) / 5 + d.Dia - 1);
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        dias = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    }
    const int64_t desloc = (sinal == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
    return dias * 86400 + d.Hora * 3600 + d.Minuto * 60 + d.Segundo - desloc;
}

std::string IsoDeEpoca(int64_t segundos) {
    return TextoIso8601(DataHoraLocal(segundos));
}

// "2h 03m", "7m 10s", "42s"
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

// A database date-time as the field gives it ("dd/mm/yyyy hh:nn:ss") in ISO
// 8601, read as this machine's local time; the text as it is when it is not one.
std::string IsoDoBanco(const std::string& texto) {
    try {
        return TextoIso8601(TextoParaDataHora(texto));
    } catch (const std::exception&) {
        return texto;
    }
}

std::string IsoDoCiclo(const std::string& texto) {
    const auto e = EpocaDoCiclo(texto);
    return e ? IsoDeEpoca(*e) : texto;
}

// The whole report, judged: what the text and the JSON are written from.
struct Relatorio {
    std::string Servico, NomeServico, Versao;
    std::string ArquivoSituacao, ArquivoCfg;
    int64_t Agora = 0;
    DonoTrava Dono;
    std::optional<ResultadoCiclo> Ciclo;
    std::optional<int64_t> Atividade;  // the last sign of life
    int64_t Intervalo = 0, Limite = 0;
    std::vector<Achado> Achados;
    EstadoDiario Diario;
    std::vector<OutroDiario> Outros;
    std::vector<SituacaoSite> Sites;
    std::vector<Motivo> Motivos;
    Nivel Estado = Nivel::Ok;
    std::string Resumo, Desempenho;
    // Every site's password, as the configuration gives it: masked in
    // whatever is written of the report.
    std::vector<std::string> Senhas;
};

void Julga(Relatorio& r) {
    auto motivo = [&](Nivel n, std::string texto) { r.Motivos.push_back({n, std::move(texto)}); };
    if (r.Intervalo <= 0) motivo(Nivel::Critico, "Intervalo is 0 or less: no cycle ever runs");
    for (const auto& s : r.Sites)
        if (!s.Alcancavel) motivo(Nivel::Critico, "[" + s.Secao + "] unreachable");
    if (r.Atividade) {
        const int64_t idade = r.Agora - *r.Atividade;
        if (idade > r.Limite) {
            motivo(Nivel::Critico,
                   "no sign of life for " + Duracao(idade) + " (limit " + Duracao(r.Limite) + ")");
        }
    }
    if (!r.Diario.Utilizavel) motivo(Nivel::Critico, r.Diario.Erro);
    if (r.Diario.Danificado) motivo(Nivel::Critico, r.Diario.Dano);
    int antigos = 0;
    for (const auto& s : r.Diario.Sites) {
        // An acceptance whose time cannot be read is taken as old: it should
        // not be there at all.
        if (!s.MaisAntigoEpoca || r.Agora - *s.MaisAntigoEpoca > std::max<int64_t>(r.Intervalo, 0))
            antigos += s.Retidos;
    }
    if (antigos > 0) {
        motivo(Nivel::Critico, "the journal holds " + std::to_string(antigos) +
                                   " accepted relay(s) not marked for more than one interval");
    }

    if (!r.Ciclo) {
        motivo(Nivel::Aviso, "no cycle recorded");
    } else {
        const auto t = r.Ciclo->Soma();
        if (t.Falhas > 0 || t.Recusados > 0) {
            motivo(Nivel::Aviso, "last cycle: " + std::to_string(t.Falhas) + " failed, " +
                                     std::to_string(t.Recusados) + " refused");
        }
        for (const auto& s : r.Ciclo->Sites) {
            if (s.Situacao == ResultadoSite::Estado::Falhou)
                motivo(Nivel::Aviso, "[" + s.Secao + "] failed in the last cycle");
        }
        if (!r.Ciclo->Concluido && !r.Ciclo->EmCurso) {
            motivo(Nivel::Aviso, "the last cycle did not complete" +
                                     (r.Ciclo->Erro.empty() ? "" : ": " + r.Ciclo->Erro));
        } else if (r.Ciclo->EmCurso && !r.Dono.Ativo) {
            motivo(Nivel::Aviso, "the last cycle did not end, and no instance is running");
        }
    }
    if (!r.Achados.empty()) {
        motivo(Nivel::Aviso,
               std::to_string(r.Achados.size()) + " configuration finding(s) (see /CHECK)");
    }
    for (const auto& o : r.Outros) {
        motivo(Nivel::Aviso, o.Erro.empty() ? "another journal holds " + std::to_string(o.Retidos) +
                                                  " accepted relay(s): " + o.Arquivo
                                            : o.Erro);
    }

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

    // Perfdata: the last cycle's counts, the backlog now, and the age of the
    // last sign of life against its limit.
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
        (r.Atividade ? std::to_string(std::max<int64_t>(0, r.Agora - *r.Atividade)) + "s"
                     : std::string("U")) +
        ";;" + std::to_string(r.Limite);
}

// --- JSON ---------------------------------------------------------------------------------

void PoeNumero(TJSONObject& objeto, std::string_view chave, int64_t valor) {
    objeto.PutValue(chave, LiteralJson::Numero(valor));
}

void PoeLogico(TJSONObject& objeto, std::string_view chave, bool valor) {
    objeto.PutValue(chave, LiteralJson::Logico(valor));
}

void PoeNulo(TJSONObject& objeto, std::string_view chave) {
    objeto.PutValue(chave, LiteralJson::Nulo());
}

// An empty text is null.
void PoeTextoOuNulo(TJSONObject& objeto, std::string_view chave, std::string texto) {
    if (texto.empty()) {
        PoeNulo(objeto, chave);
    } else {
        objeto.PutText(chave, std::move(texto));
    }
}

std::unique_ptr<TJSONObject> JsonCiclo(const ResultadoCiclo& c) {
    const auto t = c.Soma();
    auto j = std::make_unique<TJSONObject>();
    PoeTextoOuNulo(*j, "start", IsoDoCiclo(c.Inicio));
    PoeTextoOuNulo(*j, "end", c.Fim.empty() ? "" : IsoDoCiclo(c.Fim));
    PoeLogico(*j, "running", c.EmCurso);
    PoeLogico(*j, "completed", c.Concluido);
    j->PutText("error", c.Erro);
    j->PutText("journalDamage", c.DiarioDanificado);
    PoeNumero(*j, "relayed", t.Enviados);
    PoeNumero(*j, "refused", t.Recusados);
    PoeNumero(*j, "failed", t.Falhas);
    PoeNumero(*j, "leftPending", t.Pendentes);
    return j;
}

std::unique_ptr<TJSONObject> JsonSiteCiclo(const ResultadoSite& s) {
    auto j = std::make_unique<TJSONObject>();
    j->PutText("state", NomeEstado(s.Situacao));
    j->PutText("error", s.Erro);
    auto rotinas = std::make_unique<TJSONArray>();
    for (const auto& x : s.Rotinas) {
        auto r = std::make_unique<TJSONObject>();
        r->PutText("routine", x.Rotina);
        PoeNumero(*r, "relayed", x.Enviados);
        PoeNumero(*r, "refused", x.Recusados);
        PoeNumero(*r, "failed", x.Falhas);
        PoeNumero(*r, "leftPending", x.Pendentes());
        r->PutText("lastError", x.UltimoErro);
        rotinas->Add(std::move(r));
    }
    j->PutValue("routines", std::move(rotinas));
    return j;
}

std::unique_ptr<TJSONObject> JsonDiario(const EstadoDiario& d) {
    auto j = std::make_unique<TJSONObject>();
    j->PutText("file", d.Arquivo);
    PoeLogico(*j, "usable", d.Utilizavel);
    j->PutText("error", d.Erro);
    PoeLogico(*j, "damaged", d.Danificado);
    j->PutText("damage", d.Dano);
    PoeNumero(*j, "held", d.Retidos());
    auto sites = std::make_unique<TJSONArray>();
    for (const auto& s : d.Sites) {
        auto site = std::make_unique<TJSONObject>();
        PoeTextoOuNulo(*site, "section", s.Secao);
        site->PutText("server", s.Servidor);
        site->PutText("database", s.Banco);
        PoeNumero(*site, "held", s.Retidos);
        PoeTextoOuNulo(*site, "oldest",
                       s.MaisAntigoEpoca ? IsoDeEpoca(*s.MaisAntigoEpoca) : s.MaisAntigo);
        sites->Add(std::move(site));
    }
    j->PutValue("sites", std::move(sites));
    return j;
}

// A list of the site's log entries; with the routine when the log names one.
std::unique_ptr<TJSONArray> JsonEntradas(const std::vector<EntradaLog>& entradas, bool com_rotina) {
    auto lista = std::make_unique<TJSONArray>();
    for (const auto& e : entradas) {
        auto entrada = std::make_unique<TJSONObject>();
        entrada->PutText("time", IsoDoBanco(e.Data));
        if (com_rotina) entrada->PutText("routine", e.Rotina);
        entrada->PutText(com_rotina ? "error" : "message", e.Erro);
        lista->Add(std::move(entrada));
    }
    return lista;
}

std::unique_ptr<TJSONObject> JsonSite(const SituacaoSite& s) {
    auto j = std::make_unique<TJSONObject>();
    j->PutText("section", s.Secao);
    PoeLogico(*j, "reachable", s.Alcancavel);
    j->PutText("error", s.Erro);
    auto pendentes = std::make_unique<TJSONObject>();
    for (const auto& [rotina, n] : s.Pendentes) PoeNumero(*pendentes, rotina, n);
    j->PutValue("pending", std::move(pendentes));
    if (s.Sinal) {
        auto sinal = std::make_unique<TJSONObject>();
        sinal->PutText("last", IsoDoBanco(s.Sinal->Ultimo));
        PoeNumero(*sinal, "count", s.Sinal->Quantidade);
        j->PutValue("heartbeat", std::move(sinal));
    } else {
        PoeNulo(*j, "heartbeat");
    }
    j->PutValue("failedEntries", JsonEntradas(s.Falhas, true));
    j->PutValue("errorEntries", JsonEntradas(s.Erros, false));
    if (s.UltimoCiclo) {
        j->PutValue("lastCycle", JsonSiteCiclo(*s.UltimoCiclo));
    } else {
        PoeNulo(*j, "lastCycle");
    }
    return j;
}

constexpr int kVersaoJson = 2;

void JsonCabecalho(TJSONObject& j, Nivel estado, const std::string& resumo, std::string_view versao,
                   int64_t agora) {
    PoeNumero(j, "version", kVersaoJson);
    j.PutText("programVersion", std::string(versao));
    j.PutText("state", NomeNivel(estado));
    PoeNumero(j, "exitCode", static_cast<int>(estado));
    j.PutText("summary", resumo);
    j.PutText("checkedAt", IsoDeEpoca(agora));
}

std::string TextoJson(const Relatorio& r) {
    TJSONObject j;
    JsonCabecalho(j, r.Estado, r.Resumo, r.Versao, r.Agora);
    auto motivos = std::make_unique<TJSONArray>();
    for (const auto& m : r.Motivos) {
        auto motivo = std::make_unique<TJSONObject>();
        motivo->PutText("state", NomeNivel(m.Gravidade));
        motivo->PutText("text", m.Texto);
        motivos->Add(std::move(motivo));
    }
    j.PutValue("reasons", std::move(motivos));
    j.PutText("perfdata", r.Desempenho);
    j.PutText("service", r.Servico);
    j.PutText("serviceName", r.NomeServico);
    PoeLogico(j, "running", r.Dono.Ativo);
    if (r.Dono.Ativo && r.Dono.Pid > 0) {
        PoeNumero(j, "pid", r.Dono.Pid);
    } else {
        PoeNulo(j, "pid");
    }
    auto configuracao = std::make_unique<TJSONObject>();
    configuracao->PutText("file", r.ArquivoCfg);
    PoeNumero(*configuracao, "intervalSeconds", r.Intervalo);
    PoeNumero(*configuracao, "staleLimitSeconds", r.Limite);
    auto achados = std::make_unique<TJSONArray>();
    for (const auto& a : r.Achados) {
        auto achado = std::make_unique<TJSONObject>();
        achado->PutText("section", a.Secao);
        achado->PutText("key", a.Chave);
        achado->PutText("text", a.Texto);
        achados->Add(std::move(achado));
    }
    configuracao->PutValue("findings", std::move(achados));
    j.PutValue("configuration", std::move(configuracao));
    j.PutText("statusFile", r.ArquivoSituacao);
    if (r.Atividade) {
        j.PutText("lastActivity", IsoDeEpoca(*r.Atividade));
        PoeNumero(j, "lastActivityAgeSeconds", std::max<int64_t>(0, r.Agora - *r.Atividade));
    } else {
        PoeNulo(j, "lastActivity");
        PoeNulo(j, "lastActivityAgeSeconds");
    }
    if (r.Ciclo) {
        j.PutValue("lastCycle", JsonCiclo(*r.Ciclo));
    } else {
        PoeNulo(j, "lastCycle");
    }
    j.PutValue("journal", JsonDiario(r.Diario));
    auto outros = std::make_unique<TJSONArray>();
    for (const auto& o : r.Outros) {
        auto outro = std::make_unique<TJSONObject>();
        outro->PutText("file", o.Arquivo);
        PoeNumero(*outro, "held", o.Retidos);
        outro->PutText("error", o.Erro);
        outros->Add(std::move(outro));
    }
    j.PutValue("otherJournals", std::move(outros));
    auto sites = std::make_unique<TJSONArray>();
    for (const auto& s : r.Sites) sites->Add(JsonSite(s));
    j.PutValue("sites", std::move(sites));
    PoeLogico(j, "ok", r.Estado == Nivel::Ok);
    return j.ToUtf8Text() + "\n";
}

// --- text ---------------------------------------------------------------------------------

std::string PrimeiraLinha(Nivel estado, const std::string& resumo, const std::string& desempenho) {
    // The summary is one line; "|" would start the perfdata.
    std::string linha;
    for (char c : resumo) linha += (c == '\r' || c == '\n') ? ' ' : (c == '|' ? '/' : c);
    return std::string("TAV ") + NomeNivel(estado) + " - " + linha +
           (desempenho.empty() ? "" : " | " + desempenho) + "\n";
}

std::string TextoRelatorio(const Relatorio& rel) {
    const ResultadoCiclo* ciclo = rel.Ciclo ? &*rel.Ciclo : nullptr;
    std::string r = PrimeiraLinha(rel.Estado, rel.Resumo, rel.Desempenho);
    r += rel.Servico + "\n";
    r += "instance: " +
         (rel.Dono.Ativo
              ? "running" + (rel.Dono.Pid > 0 ? " (pid " + std::to_string(rel.Dono.Pid) + ")"
                                              : std::string())
              : std::string("not running")) +
         "\n";
    if (ciclo == nullptr) {
        r += "last cycle: none recorded (" + rel.ArquivoSituacao + ")\n";
    } else {
        r += "last cycle: " + ciclo->Inicio + " to " +
             (ciclo->Fim.empty() ? std::string("?") : ciclo->Fim) +
             (ciclo->EmCurso     ? ", running"
              : ciclo->Concluido ? ", completed"
                                 : ", did not complete") +
             (ciclo->Erro.empty() ? "" : ": " + ciclo->Erro) + "; " + TextoTotais(ciclo->Soma()) +
             "\n";
    }
    if (rel.Atividade) {
        r += "last sign of life: " + IsoDeEpoca(*rel.Atividade) + ", " +
             Duracao(rel.Agora - *rel.Atividade) + " ago (limit " + Duracao(rel.Limite) + ")\n";
    }
    const auto& d = rel.Diario;
    r += "journal of accepted relays: ";
    if (!d.Utilizavel) {
        r += "unusable: " + d.Erro + "\n";
    } else {
        r += d.Retidos() == 0 ? std::string("none held\n")
                              : std::to_string(d.Retidos()) + " held, not yet marked\n";
    }
    if (d.Danificado) r += "  damaged: " + d.Dano + "\n";
    for (const auto& s : d.Sites) {
        r += "  " + (s.Secao.empty() ? s.Servidor + " " + s.Banco : "[" + s.Secao + "]") + ": " +
             std::to_string(s.Retidos) + " held, the oldest accepted " +
             (s.MaisAntigoEpoca ? IsoDeEpoca(*s.MaisAntigoEpoca) : s.MaisAntigo) + "\n";
    }
    for (const auto& o : rel.Outros) {
        r += "other journal: " + o.Arquivo + ": " +
             (o.Erro.empty() ? std::to_string(o.Retidos) + " held" : o.Erro) + "\n";
    }
    for (const auto& a : rel.Achados) r += "configuration: " + TextoAchado(a) + "\n";
    if (rel.Sites.empty()) r += "no active site in the configuration file\n";
    for (const auto& s : rel.Sites) {
        r += "[" + s.Secao + "] " + (s.Alcancavel ? "reachable" : "unreachable: " + s.Erro) + "\n";
        if (s.Alcancavel) {
            int total = 0;
            std::string lista;
            for (const auto& [rotina, n] : s.Pendentes) {
                total += n;
                if (n > 0) lista += (lista.empty() ? "" : ", ") + rotina + " " + std::to_string(n);
            }
            r += "  pending: " + std::to_string(total) + (lista.empty() ? "" : " (" + lista + ")") +
                 "\n";
            r +=
                "  last heartbeat: " +
                (s.Sinal ? s.Sinal->Ultimo + " (" + std::to_string(s.Sinal->Quantidade) + " in all)"
                         : std::string("none")) +
                "\n";
            if (!s.Falhas.empty()) r += "  newest failed integration-log entries:\n";
            for (const auto& f : s.Falhas)
                r += "    " + f.Data + " " + f.Rotina + ": " + f.Erro + "\n";
            if (!s.Erros.empty()) r += "  newest error entries of the database log:\n";
            for (const auto& f : s.Erros) r += "    " + f.Data + " " + f.Erro + "\n";
        }
        if (s.UltimoCiclo) {
            const auto* c = &*s.UltimoCiclo;
            r += std::string("  last cycle: ") + NomeEstado(c->Situacao) +
                 (c->Erro.empty() ? "" : ": " + c->Erro);
            if (c->Situacao != ResultadoSite::Estado::Ignorado)
                r += "; " + TextoTotais(ResultadoCiclo::Soma(*c));
            r += "\n";
            for (const auto& x : c->Rotinas) {
                if (x.Lidos == 0 && x.UltimoErro.empty()) continue;
                r += "    " + x.Rotina + ": " + std::to_string(x.Enviados) + " relayed, " +
                     std::to_string(x.Recusados) + " refused, " + std::to_string(x.Falhas) +
                     " failed, " + std::to_string(x.Pendentes()) + " left pending" +
                     (x.UltimoErro.empty() ? "" : "; last error: " + x.UltimoErro) + "\n";
            }
        } else if (ciclo) {
            r += "  last cycle: not in it\n";
        }
    }
    r += rel.Estado == Nivel::Ok ? "status: ok\n" : "status: attention needed\n";
    return ToSystemText(r);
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
    r.Agora = SegundosEpoca(Agora());
    r.Intervalo = config.IntervaloSegundos;
    r.Limite = config.LimiteSemAtividade > 0 ? static_cast<int64_t>(config.LimiteSemAtividade) * 60
                                             : 2 * std::max<int64_t>(r.Intervalo, 0) + 300;
    r.Dono = ConsultaTrava(instancia.Nome, config.PastaAplicacao + instancia.Nome + ".lock");

    try {
        ResultadoCiclo ciclo;
        if (LeSituacao(r.ArquivoSituacao, ciclo)) r.Ciclo = std::move(ciclo);
    } catch (const std::exception&) {
    }
    if (r.Ciclo) {
        r.Atividade = EpocaIso(r.Ciclo->Atividade);
        if (!r.Atividade)
            r.Atividade = EpocaDoCiclo(r.Ciclo->Fim.empty() ? r.Ciclo->Inicio : r.Ciclo->Fim);
    }

    // A file that cannot be read now raises: UNKNOWN, from the caller.
    const ArquivoIni leitor(config.ArquivoCfg);
    r.Achados = VerificaConfiguracao(leitor, config);
    const auto secoes = leitor.LeSecoes();
    r.Diario = LeDiario(ArquivoDiario(config.ArquivoCfg), secoes, leitor);
    r.Outros = OutrosDiarios(config.PastaAplicacao, r.Diario.Arquivo);

    std::unique_ptr<TADOConnection> conexao;
    // The first section is [Configuracoes], whatever its name, as in a cycle.
    for (std::size_t i = 1; i < secoes.size(); ++i) {
        const ConfiguracaoFilial filial = CarregaFilial(leitor, secoes[i]);
        r.Senhas.push_back(filial.Password);
        if (!filial.Ativo) continue;
        if (!conexao) conexao = instancia.CriaConexao();
        SituacaoSite s = LeSite(*conexao, filial, secoes[i], r.Servico);
        if (r.Ciclo) {
            for (const auto& c : r.Ciclo->Sites)
                if (c.Secao == s.Secao) s.UltimoCiclo = c;
        }
        r.Sites.push_back(std::move(s));
    }

    Julga(r);
    return r;
}

}  // namespace

int MostraSituacao(const InstanciaSituacao& instancia, bool json, std::string_view versao,
                   std::ostream& saida) {
    const Relatorio r = MontaRelatorio(instancia, versao);
    // Every site's password is masked in the report, whatever echoed it: as
    // the report carries it, in the system's text and in JSON's UTF-8.
    std::vector<std::string> senhas;
    for (const std::string& senha : r.Senhas) {
        senhas.push_back(ToSystemText(senha));
        senhas.push_back(Cp1252ToUtf8(senha));
    }
    const Segredos segredos([&senhas] { return senhas; });
    saida << segredos.Oculta(json ? TextoJson(r) : TextoRelatorio(r));
    return static_cast<int>(r.Estado);
}

int MostraDesconhecido(std::string_view motivo, bool json, std::string_view versao,
                       std::ostream& saida) {
    const std::string texto(motivo);
    if (json) {
        TJSONObject j;
        JsonCabecalho(j, Nivel::Desconhecido, texto, versao, SegundosEpoca(Agora()));
        PoeLogico(j, "ok", false);
        saida << j.ToUtf8Text() + "\n";
    } else {
        saida << ToSystemText(PrimeiraLinha(Nivel::Desconhecido, texto, ""));
    }
    return static_cast<int>(Nivel::Desconhecido);
}

}  // namespace tav
