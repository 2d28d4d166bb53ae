#include "service/status_command.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "database/connection.hpp"
#include "platform/process.hpp"
#include "routines/frame.hpp"
#include "service/accept_journal.hpp"
#include "service/config_check.hpp"
#include "service/cycle_status.hpp"
#include "service/integration_service.hpp"
#include "service/site_session.hpp"
#include "text/codepage.hpp"
#include "text/formats.hpp"
#include "text/secrets.hpp"

namespace tav {
namespace {

constexpr int kFalhasMostradas = 5;

struct FalhaIntegracao {
    std::string Data, Rotina, Erro;
};

struct SituacaoSite {
    std::string Secao;
    bool Alcancavel = false;
    std::string Erro;
    std::vector<std::pair<std::string, int>> Pendentes;
    bool TemSinal = false;
    std::string UltimoSinal;
    int Sinais = 0;
    std::vector<FalhaIntegracao> Falhas;  // of the integration log
    std::vector<FalhaIntegracao> Erros;   // "E" entries of the database log
    const ResultadoSite* UltimoCiclo = nullptr;
};

void LeSite(TIntegracaoTav& servico, SituacaoSite& s) {
    TADOConnection& conexao = *servico.ADOConnection;
    const ConfiguracaoFilial& f = servico.Filial;
    TADOQuery consulta(conexao, "qryStatus");
    auto abre = [&](const std::string& sql) {
        consulta.Close();
        consulta.SQL.Clear();
        consulta.SQL.Add(sql);
        consulta.Open();
    };
    try {
        // The service's log is not started: the connection writes no line.
        ConectaSite(conexao, {f.Server, f.DatabaseName, f.User, f.Password, f.Driver, f.OdbcExtra},
                    servico.Log);
        s.Alcancavel = true;
        for (const auto* rotina : rotinas::kRotinas) {
            abre("select count(*) as Quantidade from " + std::string(rotina->View) + " (nolock)");
            s.Pendentes.emplace_back(rotina->Tipo, consulta.FieldByName("Quantidade").AsInteger());
        }
    } catch (const std::exception& falha) {
        s.Erro = falha.what();
    }
    if (s.Alcancavel) {
        // Sites without the heartbeat table or the integration log have none to show.
        try {
            abre(
                "select DtUltimoSinal, QtdSinais from SisMonitorServico (nolock) where "
                "CodServico = " +
                std::to_string(TIntegracaoTav::Tag));
            if (!consulta.Eof()) {
                s.TemSinal = true;
                s.UltimoSinal = consulta.FieldByName("DtUltimoSinal").AsString();
                s.Sinais = consulta.FieldByName("QtdSinais").AsInteger();
            }
        } catch (const std::exception&) {
        }
        // Every exchange is logged, a relay with "Envio" whatever its outcome; a
        // failed authentication carries its error, a failed record is an "E" entry
        // of the service's own database log.
        try {
            abre("select top " + std::to_string(kFalhasMostradas) +
                 " DtLog, Rotina, ErroIntegracao from TavIntegracaoLog (nolock) where "
                 "ErroIntegracao <> '' and ErroIntegracao <> 'Envio' order by IdIntegracaoLog "
                 "desc");
            for (; !consulta.Eof(); consulta.Next()) {
                s.Falhas.push_back({consulta.FieldByName("DtLog").AsString(),
                                    consulta.FieldByName("Rotina").AsString(),
                                    consulta.FieldByName("ErroIntegracao").AsString()});
            }
        } catch (const std::exception&) {
        }
        try {
            abre("select top " + std::to_string(kFalhasMostradas) +
                 " DtLog, DescrLog from SisLogServico (nolock) where TipoLog = 'E' and "
                 "DescrServico = " +
                 QuotedStr(servico.DisplayName()) + " order by IdLog desc");
            for (; !consulta.Eof(); consulta.Next()) {
                s.Erros.push_back({consulta.FieldByName("DtLog").AsString(), "",
                                   consulta.FieldByName("DescrLog").AsString()});
            }
        } catch (const std::exception&) {
        }
    }
    consulta.Close();
    try {
        DesconectaSite(conexao, f.DatabaseName);
    } catch (const std::exception&) {
    }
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

// Journals of other instance names in the same folder that hold entries: a
// record they hold is not known to this instance.
std::vector<OutroDiario> OutrosDiarios(const std::string& pasta, const std::string& proprio) {
    std::vector<OutroDiario> r;
    std::error_code erro;
    const std::string sufixo = "Aceites.jnl";
    for (std::filesystem::directory_iterator i(ToSystemPath(pasta.empty() ? "." : pasta), erro),
         fim;
         !erro && i != fim; i.increment(erro)) {
        const std::string nome = FromSystemText(i->path().filename().string());
        if (nome.size() < sufixo.size() || !nome.ends_with(sufixo)) continue;
        const std::string caminho = pasta + nome;
        if (caminho == proprio) continue;
        std::error_code e;
        if (!i->is_regular_file(e)) continue;
        OutroDiario o;
        o.Arquivo = caminho;
        DiarioAceites diario(caminho);
        try {
            diario.Le();
            for (const ChaveSite& site : diario.Sites())
                o.Retidos += static_cast<int>(diario.Pendentes(site).size());
            if (diario.Danificado()) o.Erro = diario.TextoDano();
        } catch (const std::exception& falha) {
            o.Erro = falha.what();
        }
        if (o.Retidos > 0 || !o.Erro.empty()) r.push_back(std::move(o));
    }
    std::sort(r.begin(), r.end(),
              [](const OutroDiario& a, const OutroDiario& b) { return a.Arquivo < b.Arquivo; });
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

struct Relatorio {
    std::string Servico, NomeServico, Versao;
    std::string ArquivoSituacao, ArquivoCfg;
    int64_t Agora = 0;
    DonoTrava Dono;
    const ResultadoCiclo* Ciclo = nullptr;
    std::optional<int64_t> Atividade;  // the last sign of life
    int64_t Intervalo = 0, Limite = 0;
    std::vector<Achado> Achados;
    EstadoDiario Diario;
    std::vector<OutroDiario> Outros;
    std::vector<SituacaoSite> Sites;
    std::vector<Motivo> Motivos;
    Nivel Estado = Nivel::Ok;
    std::string Resumo, Desempenho;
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

    if (r.Ciclo == nullptr) {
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

std::string Json(std::string_view cp1252) {
    const std::string utf8 = Cp1252ToUtf8(cp1252);
    std::string r = "\"";
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if (b < 0x20) {
            static const char* hex = "0123456789abcdef";
            r += "\\u00";
            r += hex[b >> 4];
            r += hex[b & 15];
        } else {
            r += c;
        }
    }
    return r + "\"";
}

std::string JsonOuNulo(const std::string& texto) {
    return texto.empty() ? "null" : Json(texto);
}

std::string JsonCiclo(const ResultadoCiclo& c) {
    const auto t = c.Soma();
    return "{\"start\":" + JsonOuNulo(IsoDoCiclo(c.Inicio)) +
           ",\"end\":" + JsonOuNulo(c.Fim.empty() ? "" : IsoDoCiclo(c.Fim)) +
           ",\"running\":" + (c.EmCurso ? "true" : "false") +
           ",\"completed\":" + (c.Concluido ? "true" : "false") + ",\"error\":" + Json(c.Erro) +
           ",\"journalDamage\":" + Json(c.DiarioDanificado) +
           ",\"relayed\":" + std::to_string(t.Enviados) +
           ",\"refused\":" + std::to_string(t.Recusados) +
           ",\"failed\":" + std::to_string(t.Falhas) +
           ",\"leftPending\":" + std::to_string(t.Pendentes) + "}";
}

std::string JsonSiteCiclo(const ResultadoSite* s) {
    if (s == nullptr) return "null";
    std::string r = "{\"state\":" + Json(NomeEstado(s->Situacao)) + ",\"error\":" + Json(s->Erro) +
                    ",\"routines\":[";
    for (size_t i = 0; i < s->Rotinas.size(); ++i) {
        const auto& x = s->Rotinas[i];
        r += std::string(i ? "," : "") + "{\"routine\":" + Json(x.Rotina) +
             ",\"relayed\":" + std::to_string(x.Enviados) +
             ",\"refused\":" + std::to_string(x.Recusados) +
             ",\"failed\":" + std::to_string(x.Falhas) +
             ",\"leftPending\":" + std::to_string(x.Pendentes()) +
             ",\"lastError\":" + Json(x.UltimoErro) + "}";
    }
    return r + "]}";
}

constexpr int kVersaoJson = 2;

std::string JsonCabecalho(Nivel estado, const std::string& resumo, std::string_view versao,
                          int64_t agora) {
    return "{\"version\":" + std::to_string(kVersaoJson) + ",\"programVersion\":" + Json(versao) +
           ",\"state\":" + Json(NomeNivel(estado)) +
           ",\"exitCode\":" + std::to_string(static_cast<int>(estado)) +
           ",\"summary\":" + Json(resumo) + ",\"checkedAt\":" + Json(IsoDeEpoca(agora));
}

void EscreveJson(std::ostream& saida, const Relatorio& r) {
    std::string j = JsonCabecalho(r.Estado, r.Resumo, r.Versao, r.Agora);
    j += ",\"reasons\":[";
    for (size_t i = 0; i < r.Motivos.size(); ++i) {
        j += std::string(i ? "," : "") + "{\"state\":" + Json(NomeNivel(r.Motivos[i].Gravidade)) +
             ",\"text\":" + Json(r.Motivos[i].Texto) + "}";
    }
    j += "],\"perfdata\":" + Json(r.Desempenho);
    j += ",\"service\":" + Json(r.Servico) + ",\"serviceName\":" + Json(r.NomeServico);
    j += ",\"running\":" + std::string(r.Dono.Ativo ? "true" : "false") +
         ",\"pid\":" + (r.Dono.Ativo && r.Dono.Pid > 0 ? std::to_string(r.Dono.Pid) : "null");
    j += ",\"configuration\":{\"file\":" + Json(r.ArquivoCfg) +
         ",\"intervalSeconds\":" + std::to_string(r.Intervalo) +
         ",\"staleLimitSeconds\":" + std::to_string(r.Limite) + ",\"findings\":[";
    for (size_t i = 0; i < r.Achados.size(); ++i) {
        const auto& a = r.Achados[i];
        j += std::string(i ? "," : "") + "{\"section\":" + Json(a.Secao) +
             ",\"key\":" + Json(a.Chave) + ",\"text\":" + Json(a.Texto) + "}";
    }
    j += "]},\"statusFile\":" + Json(r.ArquivoSituacao);
    j += ",\"lastActivity\":" + (r.Atividade ? Json(IsoDeEpoca(*r.Atividade)) : "null");
    j += ",\"lastActivityAgeSeconds\":" +
         (r.Atividade ? std::to_string(std::max<int64_t>(0, r.Agora - *r.Atividade)) : "null");
    j += ",\"lastCycle\":" + (r.Ciclo ? JsonCiclo(*r.Ciclo) : "null");
    const auto& d = r.Diario;
    j += ",\"journal\":{\"file\":" + Json(d.Arquivo) +
         ",\"usable\":" + (d.Utilizavel ? "true" : "false") + ",\"error\":" + Json(d.Erro) +
         ",\"damaged\":" + (d.Danificado ? "true" : "false") + ",\"damage\":" + Json(d.Dano) +
         ",\"held\":" + std::to_string(d.Retidos()) + ",\"sites\":[";
    for (size_t i = 0; i < d.Sites.size(); ++i) {
        const auto& s = d.Sites[i];
        j += std::string(i ? "," : "") + "{\"section\":" + JsonOuNulo(s.Secao) +
             ",\"server\":" + Json(s.Servidor) + ",\"database\":" + Json(s.Banco) +
             ",\"held\":" + std::to_string(s.Retidos) + ",\"oldest\":" +
             (s.MaisAntigoEpoca ? Json(IsoDeEpoca(*s.MaisAntigoEpoca)) : JsonOuNulo(s.MaisAntigo)) +
             "}";
    }
    j += "]},\"otherJournals\":[";
    for (size_t i = 0; i < r.Outros.size(); ++i) {
        j += std::string(i ? "," : "") + "{\"file\":" + Json(r.Outros[i].Arquivo) +
             ",\"held\":" + std::to_string(r.Outros[i].Retidos) +
             ",\"error\":" + Json(r.Outros[i].Erro) + "}";
    }
    j += "],\"sites\":[";
    for (size_t i = 0; i < r.Sites.size(); ++i) {
        const auto& s = r.Sites[i];
        j += std::string(i ? "," : "") + "{\"section\":" + Json(s.Secao) +
             ",\"reachable\":" + (s.Alcancavel ? "true" : "false") + ",\"error\":" + Json(s.Erro) +
             ",\"pending\":{";
        for (size_t k = 0; k < s.Pendentes.size(); ++k) {
            j += std::string(k ? "," : "") + Json(s.Pendentes[k].first) + ":" +
                 std::to_string(s.Pendentes[k].second);
        }
        j += "},\"heartbeat\":";
        j += s.TemSinal ? "{\"last\":" + Json(IsoDoBanco(s.UltimoSinal)) +
                              ",\"count\":" + std::to_string(s.Sinais) + "}"
                        : std::string("null");
        j += ",\"failedEntries\":[";
        for (size_t k = 0; k < s.Falhas.size(); ++k) {
            j += std::string(k ? "," : "") + "{\"time\":" + Json(IsoDoBanco(s.Falhas[k].Data)) +
                 ",\"routine\":" + Json(s.Falhas[k].Rotina) +
                 ",\"error\":" + Json(s.Falhas[k].Erro) + "}";
        }
        j += "],\"errorEntries\":[";
        for (size_t k = 0; k < s.Erros.size(); ++k) {
            j += std::string(k ? "," : "") + "{\"time\":" + Json(IsoDoBanco(s.Erros[k].Data)) +
                 ",\"message\":" + Json(s.Erros[k].Erro) + "}";
        }
        j += "],\"lastCycle\":" + JsonSiteCiclo(s.UltimoCiclo) + "}";
    }
    j += std::string("],\"ok\":") + (r.Estado == Nivel::Ok ? "true" : "false") + "}\n";
    saida << j;
}

// --- text ---------------------------------------------------------------------------------

std::string PrimeiraLinha(Nivel estado, const std::string& resumo, const std::string& desempenho) {
    // The summary is one line; "|" would start the perfdata.
    std::string linha;
    for (char c : resumo) linha += (c == '\r' || c == '\n') ? ' ' : (c == '|' ? '/' : c);
    return std::string("TAV ") + NomeNivel(estado) + " - " + linha +
           (desempenho.empty() ? "" : " | " + desempenho) + "\n";
}

void EscreveTexto(std::ostream& saida, const Relatorio& rel) {
    const ResultadoCiclo* ciclo = rel.Ciclo;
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
            r += "  last heartbeat: " +
                 (s.TemSinal ? s.UltimoSinal + " (" + std::to_string(s.Sinais) + " in all)"
                             : std::string("none")) +
                 "\n";
            if (!s.Falhas.empty()) r += "  newest failed integration-log entries:\n";
            for (const auto& f : s.Falhas)
                r += "    " + f.Data + " " + f.Rotina + ": " + f.Erro + "\n";
            if (!s.Erros.empty()) r += "  newest error entries of the database log:\n";
            for (const auto& f : s.Erros) r += "    " + f.Data + " " + f.Erro + "\n";
        }
        if (s.UltimoCiclo) {
            const auto* c = s.UltimoCiclo;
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
    saida << ToSystemText(r);
}

}  // namespace

int MostraSituacao(TIntegracaoTav& servico, bool json, std::string_view versao,
                   std::ostream& saida) {
    Relatorio r;
    r.Servico = servico.DisplayName();
    r.NomeServico = servico.Name();
    r.Versao = versao;
    r.ArquivoCfg = servico.Config.ArquivoCfg;
    r.ArquivoSituacao = ArquivoSituacao(servico.Config.PastaAplicacao, servico.Config.ServiceName);
    r.Agora = SegundosEpoca(Agora());
    r.Intervalo = servico.Config.IntervaloSegundos;
    r.Limite = servico.Config.LimiteSemAtividade > 0
                   ? static_cast<int64_t>(servico.Config.LimiteSemAtividade) * 60
                   : 2 * std::max<int64_t>(r.Intervalo, 0) + 300;
    r.Dono =
        ConsultaTrava(servico.Name(), servico.Config.PastaAplicacao + servico.Name() + ".lock");

    ResultadoCiclo ciclo;
    bool temCiclo = false;
    try {
        temCiclo = LeSituacao(r.ArquivoSituacao, ciclo);
    } catch (const std::exception&) {
    }
    if (temCiclo) {
        r.Ciclo = &ciclo;
        r.Atividade = EpocaIso(ciclo.Atividade);
        if (!r.Atividade) r.Atividade = EpocaDoCiclo(ciclo.Fim.empty() ? ciclo.Inicio : ciclo.Fim);
    }

    // A file that cannot be read now raises: UNKNOWN, from the caller.
    const ArquivoIni leitor(servico.Config.ArquivoCfg);
    r.Achados = VerificaConfiguracao(leitor, servico.Config);
    const auto secoes = leitor.LeSecoes();
    r.Diario = LeDiario(ArquivoDiario(servico.Config.ArquivoCfg), secoes, leitor);
    r.Outros = OutrosDiarios(servico.Config.PastaAplicacao, r.Diario.Arquivo);

    // Every site's password is masked in the report, whatever echoed it: as
    // the report carries it, in the system's text and in JSON's UTF-8.
    std::vector<std::string> senhas;
    const Segredos segredos([&senhas] { return senhas; });
    // The first section is [Configuracoes], whatever its name, as in a cycle.
    for (std::size_t i = 1; i < secoes.size(); ++i) {
        servico.Filial = CarregaFilial(leitor, secoes[i]);
        senhas.push_back(ToSystemText(servico.Filial.Password));
        senhas.push_back(Cp1252ToUtf8(servico.Filial.Password));
        if (!servico.Filial.Ativo) continue;
        SituacaoSite s;
        s.Secao = secoes[i];
        LeSite(servico, s);
        if (temCiclo) {
            for (const auto& c : ciclo.Sites)
                if (c.Secao == s.Secao) s.UltimoCiclo = &c;
        }
        r.Sites.push_back(std::move(s));
    }

    Julga(r);
    std::ostringstream relatorio;
    if (json) {
        EscreveJson(relatorio, r);
    } else {
        EscreveTexto(relatorio, r);
    }
    saida << segredos.Oculta(relatorio.str());
    return static_cast<int>(r.Estado);
}

int MostraDesconhecido(std::string_view motivo, bool json, std::string_view versao,
                       std::ostream& saida) {
    const std::string texto(motivo);
    if (json) {
        saida << JsonCabecalho(Nivel::Desconhecido, texto, versao, SegundosEpoca(Agora())) +
                     ",\"ok\":false}\n";
    } else {
        saida << ToSystemText(PrimeiraLinha(Nivel::Desconhecido, texto, ""));
    }
    return static_cast<int>(Nivel::Desconhecido);
}

}  // namespace tav
