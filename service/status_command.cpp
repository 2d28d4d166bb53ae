#include "service/status_command.hpp"

#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "routines/frame.hpp"
#include "service/accept_journal.hpp"
#include "service/cycle_status.hpp"
#include "service/integration_service.hpp"
#include "service/site_session.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

constexpr int kFalhasMostradas = 5;

const rotinas::Rotina* const kRotinas[] = {
    &rotinas::kGeorreferenciamento,  &rotinas::kIndisponibilidade, &rotinas::kCredenciamentoVeiculo,
    &rotinas::kCredenciamentoPessoa, &rotinas::kAcessoPessoa,      &rotinas::kAcessoVeiculo,
    &rotinas::kAgendamentoNavio,     &rotinas::kLiberacaoNavio,    &rotinas::kPesagemVeiculo,
};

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
        for (const auto* rotina : kRotinas) {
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

std::string JsonCiclo(const ResultadoCiclo& c) {
    return "{\"start\":" + Json(c.Inicio) + ",\"end\":" + Json(c.Fim) +
           ",\"completed\":" + (c.Concluido ? "true" : "false") + ",\"error\":" + Json(c.Erro) +
           ",\"journalDamage\":" + Json(c.DiarioDanificado) + "}";
}

// The journals of accepted relays in the program's folder: this instance's
// always, another's only while it holds entries or damage.
struct Diarios {
    std::string Proprio;
    std::vector<DiarioEncontrado> Lista;
    bool Danificado() const {
        for (const auto& d : Lista)
            if (d.Caminho == Proprio && (d.Danificado || !d.Erro.empty())) return true;
        return false;
    }
};

std::string JsonDiarios(const Diarios& d) {
    std::string r = "\"journal\":" + Json(d.Proprio) +
                    ",\"journalDamaged\":" + (d.Danificado() ? "true" : "false") +
                    ",\"journals\":[";
    for (size_t i = 0; i < d.Lista.size(); ++i) {
        const auto& x = d.Lista[i];
        r += std::string(i ? "," : "") + "{\"file\":" + Json(x.Caminho) +
             ",\"own\":" + (x.Caminho == d.Proprio ? "true" : "false") +
             ",\"liveEntries\":" + std::to_string(x.Vivas) +
             ",\"damaged\":" + (x.Danificado ? "true" : "false") +
             ",\"damageOffset\":" + (x.Danificado ? std::to_string(x.Posicao) : "null") +
             ",\"error\":" + Json(x.Erro) + "}";
    }
    return r + "]";
}

std::string TextoDiarios(const Diarios& d) {
    std::string r;
    for (const auto& x : d.Lista) {
        r +=
            "journal " + x.Caminho + (x.Caminho == d.Proprio ? "" : " (another instance's)") + ": ";
        if (!x.Erro.empty()) {
            r += "unreadable: " + x.Erro + "\n";
            continue;
        }
        r += std::to_string(x.Vivas) + " accepted relay(s) awaiting their mark";
        if (x.Danificado) {
            r += "; DAMAGED at byte " + std::to_string(x.Posicao) +
                 ": nothing is relayed until /NEWJOURNAL";
        }
        r += "\n";
    }
    return r;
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

void EscreveJson(std::ostream& saida, const std::string& servico, const std::string& arquivo,
                 const Diarios& diarios, const ResultadoCiclo* ciclo,
                 const std::vector<SituacaoSite>& sites, bool ok) {
    std::string r = "{\"service\":" + Json(servico) + ",\"statusFile\":" + Json(arquivo) + "," +
                    JsonDiarios(diarios) +
                    ",\"lastCycle\":" + (ciclo ? JsonCiclo(*ciclo) : "null") + ",\"sites\":[";
    for (size_t i = 0; i < sites.size(); ++i) {
        const auto& s = sites[i];
        r += std::string(i ? "," : "") + "{\"section\":" + Json(s.Secao) +
             ",\"reachable\":" + (s.Alcancavel ? "true" : "false") + ",\"error\":" + Json(s.Erro) +
             ",\"pending\":{";
        for (size_t j = 0; j < s.Pendentes.size(); ++j) {
            r += std::string(j ? "," : "") + Json(s.Pendentes[j].first) + ":" +
                 std::to_string(s.Pendentes[j].second);
        }
        r += "},\"heartbeat\":";
        r += s.TemSinal ? "{\"last\":" + Json(s.UltimoSinal) +
                              ",\"count\":" + std::to_string(s.Sinais) + "}"
                        : std::string("null");
        r += ",\"failedEntries\":[";
        for (size_t j = 0; j < s.Falhas.size(); ++j) {
            r += std::string(j ? "," : "") + "{\"time\":" + Json(s.Falhas[j].Data) +
                 ",\"routine\":" + Json(s.Falhas[j].Rotina) +
                 ",\"error\":" + Json(s.Falhas[j].Erro) + "}";
        }
        r += "],\"errorEntries\":[";
        for (size_t j = 0; j < s.Erros.size(); ++j) {
            r += std::string(j ? "," : "") + "{\"time\":" + Json(s.Erros[j].Data) +
                 ",\"message\":" + Json(s.Erros[j].Erro) + "}";
        }
        r += "],\"lastCycle\":" + JsonSiteCiclo(s.UltimoCiclo) + "}";
    }
    r += std::string("],\"ok\":") + (ok ? "true" : "false") + "}\n";
    saida << r;
}

// --- text ---------------------------------------------------------------------------------

void EscreveTexto(std::ostream& saida, const std::string& servico, const std::string& arquivo,
                  const Diarios& diarios, const ResultadoCiclo* ciclo,
                  const std::vector<SituacaoSite>& sites, bool ok) {
    std::string r = servico + "\n" + TextoDiarios(diarios);
    if (ciclo == nullptr) {
        r += "last cycle: none recorded (" + arquivo + ")\n";
    } else {
        r += "last cycle: " + ciclo->Inicio + " to " +
             (ciclo->Fim.empty() ? std::string("?") : ciclo->Fim) +
             (ciclo->Concluido ? ", completed" : ", did not complete") +
             (ciclo->Erro.empty() ? "" : ": " + ciclo->Erro) + "; " + TextoTotais(ciclo->Soma()) +
             "\n";
        if (!ciclo->DiarioDanificado.empty())
            r += "last cycle relayed nothing: " + ciclo->DiarioDanificado + "\n";
    }
    if (sites.empty()) r += "no active site in the configuration file\n";
    for (const auto& s : sites) {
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
                 (c->Erro.empty() ? "" : ": " + c->Erro) + "; " +
                 TextoTotais(ResultadoCiclo::Soma(*c)) + "\n";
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
    r += ok ? "status: ok\n" : "status: attention needed\n";
    saida << ToSystemText(r);
}

}  // namespace

int MostraSituacao(TIntegracaoTav& servico, bool json, std::ostream& saida) {
    const std::string arquivo =
        ArquivoSituacao(servico.Config.PastaAplicacao, servico.Config.ServiceName);
    ResultadoCiclo ciclo;
    bool temCiclo = false;
    try {
        temCiclo = LeSituacao(arquivo, ciclo);
    } catch (const std::exception&) {
    }

    std::vector<SituacaoSite> sites;
    // Every site's password is masked in the report, whatever echoed it.
    std::vector<std::string> senhas;
    const Segredos segredos([&senhas] { return senhas; });
    const ArquivoIni leitor(servico.Config.ArquivoCfg);
    const auto secoes = leitor.LeSecoes();
    // The first section is [Configuracoes], whatever its name, as in a cycle.
    for (std::size_t i = 1; i < secoes.size(); ++i) {
        servico.Filial = CarregaFilial(leitor, secoes[i]);
        if (!servico.Filial.Ativo) continue;
        // As the report carries it: in the system's text, and in JSON's UTF-8.
        senhas.push_back(ToSystemText(servico.Filial.Password));
        senhas.push_back(Cp1252ToUtf8(servico.Filial.Password));
        SituacaoSite s;
        s.Secao = secoes[i];
        LeSite(servico, s);
        if (temCiclo) {
            for (const auto& c : ciclo.Sites)
                if (c.Secao == s.Secao) s.UltimoCiclo = &c;
        }
        sites.push_back(std::move(s));
    }

    Diarios diarios;
    diarios.Proprio = ArquivoDiario(servico.Config.ArquivoCfg);
    for (auto& d : DiariosDaPasta(servico.Config.PastaAplicacao)) {
        if (d.Caminho == diarios.Proprio || d.Vivas > 0 || d.Danificado || !d.Erro.empty())
            diarios.Lista.push_back(std::move(d));
    }

    bool ok = temCiclo && !ciclo.AlgumaFalha() && !diarios.Danificado();
    for (const auto& s : sites) ok = ok && s.Alcancavel;
    const ResultadoCiclo* ultimo = temCiclo ? &ciclo : nullptr;
    std::ostringstream relatorio;
    if (json) {
        EscreveJson(relatorio, servico.DisplayName(), arquivo, diarios, ultimo, sites, ok);
    } else {
        EscreveTexto(relatorio, servico.DisplayName(), arquivo, diarios, ultimo, sites, ok);
    }
    saida << segredos.Oculta(relatorio.str());
    return ok ? 0 : 1;
}

}  // namespace tav
