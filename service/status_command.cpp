/*
 * Formats the report that MontaRelatorio builds for the /STATUS command, either as a JSON document
 * or as a plugin-style text report, and returns the report's level as the exit code. The JSON side
 * builds a tree of TJSONObject and TJSONArray through the small Poe helpers and ListaJson, handing
 * each child to its parent by unique_ptr. The text side appends lines to one string and converts
 * it to the system's text encoding at the end. Both outputs start from the same header or first
 * line, which lets MostraDesconhecido give an UNKNOWN result without any report.
 */
#include "service/status_command.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "service/status_report.hpp"
#include "text/codepage.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

using namespace situacao;

// --- JSON ---------------------------------------------------------------------------------

void PoeNumero(TJSONObject& objeto, std::string_view chave, int64_t valor) {
    // Written as a JSON number literal, so a consumer reads 5 rather than "5".
    objeto.PutValue(chave, LiteralJson::Numero(valor));
}

void PoeLogico(TJSONObject& objeto, std::string_view chave, bool valor) {
    objeto.PutValue(chave, LiteralJson::Logico(valor));
}

void PoeNulo(TJSONObject& objeto, std::string_view chave) {
    objeto.PutValue(chave, LiteralJson::Nulo());
}

// The object, or null when there is none.
void PoeOuNulo(TJSONObject& objeto, std::string_view chave, std::unique_ptr<TJSONObject> valor) {
    // Ownership moves into the parent; an empty pointer becomes an explicit null, so the key is
    // present either way.
    if (valor) {
        objeto.PutValue(chave, std::move(valor));
    } else {
        PoeNulo(objeto, chave);
    }
}

// An empty text is null.
void PoeTextoOuNulo(TJSONObject& objeto, std::string_view chave, std::string texto) {
    // Absent texts, such as the end of a cycle that has none, become null instead of an empty
    // string.
    if (texto.empty()) {
        PoeNulo(objeto, chave);
    } else {
        objeto.PutText(chave, std::move(texto));
    }
}

// An array of one object per item, each written by escreve(objeto, item).
template <class Itens, class Escreve>
std::unique_ptr<TJSONArray> ListaJson(const Itens& itens, Escreve escreve) {
    // Items are written in the iteration order of itens; each object is filled by escreve before
    // it is moved into the array, which then owns it.
    auto lista = std::make_unique<TJSONArray>();
    for (const auto& item : itens) {
        auto objeto = std::make_unique<TJSONObject>();
        escreve(*objeto, item);
        lista->Add(std::move(objeto));
    }
    return lista;
}

std::unique_ptr<TJSONObject> JsonCiclo(const ResultadoCiclo& c) {
    // The totals are taken once from Soma, and the four counters below all come from that one
    // result.
    const auto t = c.Soma();
    auto j = std::make_unique<TJSONObject>();
    // IsoDoCiclo turns the status file's cycle time into local ISO 8601 and returns the text
    // unchanged when it cannot parse it, so an empty Inicio ends up as null.
    PoeTextoOuNulo(*j, "start", IsoDoCiclo(c.Inicio));
    // A cycle that has not ended has an empty Fim and is reported with a null end.
    PoeTextoOuNulo(*j, "end", c.Fim.empty() ? "" : IsoDoCiclo(c.Fim));
    PoeLogico(*j, "running", c.EmCurso);
    PoeLogico(*j, "completed", c.Concluido);
    // Error and damage are always written as text, empty when there is none, unlike the times,
    // which become null.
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
    // leftPending for each routine comes from Pendentes() rather than from a stored field.
    j->PutText("state", NomeEstado(s.Situacao));
    j->PutText("error", s.Erro);
    j->PutValue("routines", ListaJson(s.Rotinas, [](TJSONObject& r, const auto& x) {
                    r.PutText("routine", x.Rotina);
                    PoeNumero(r, "relayed", x.Enviados);
                    PoeNumero(r, "refused", x.Recusados);
                    PoeNumero(r, "failed", x.Falhas);
                    PoeNumero(r, "leftPending", x.Pendentes());
                    r.PutText("lastError", x.UltimoErro);
                }));
    return j;
}

std::unique_ptr<TJSONObject> JsonDiario(const EstadoDiario& d) {
    auto j = std::make_unique<TJSONObject>();
    j->PutText("file", d.Arquivo);
    PoeLogico(*j, "usable", d.Utilizavel);
    j->PutText("error", d.Erro);
    PoeLogico(*j, "damaged", d.Danificado);
    j->PutText("damage", d.Dano);
    // The journal-wide count from Retidos(); each site below repeats its own share.
    PoeNumero(*j, "held", d.Retidos());
    j->PutValue("sites", ListaJson(d.Sites, [](TJSONObject& site, const auto& s) {
                    // A journal site that matched no configuration section has an empty Secao, so
                    // its section is null and the server and database identify it.
                    PoeTextoOuNulo(site, "section", s.Secao);
                    site.PutText("server", s.Servidor);
                    site.PutText("database", s.Banco);
                    PoeNumero(site, "held", s.Retidos);
                    // oldest appears only when some held entry has a known reception time; entries
                    // without one are counted in heldUnknownAge instead.
                    PoeTextoOuNulo(site, "oldest",
                                   s.MaisAntigoEpoca ? IsoDeEpoca(*s.MaisAntigoEpoca) : "");
                    PoeNumero(site, "heldUnknownAge", s.SemHora);
                }));
    return j;
}

// A list of the site's log entries; with the routine when the log names one.
std::unique_ptr<TJSONArray> JsonEntradas(const std::vector<EntradaLog>& entradas, bool com_rotina) {
    // With com_rotina the entries come from the integration log and their text goes under "error";
    // otherwise they come from the service log and it goes under "message". IsoDoBanco falls back
    // to the stored text when the time is not a date.
    return ListaJson(entradas, [com_rotina](TJSONObject& entrada, const EntradaLog& e) {
        entrada.PutText("time", IsoDoBanco(e.Data));
        if (com_rotina) entrada.PutText("routine", e.Rotina);
        entrada.PutText(com_rotina ? "error" : "message", e.Erro);
    });
}

void JsonSite(TJSONObject& j, const SituacaoSite& s) {
    j.PutText("section", s.Secao);
    PoeLogico(j, "reachable", s.Alcancavel);
    j.PutText("error", s.Erro);
    auto pendentes = std::make_unique<TJSONObject>();
    // One key per routine, in the order LePendentes filled them, each holding its pending count.
    for (const auto& [rotina, n] : s.Pendentes) PoeNumero(*pendentes, rotina, n);
    j.PutValue("pending", std::move(pendentes));
    // The oldest pending event per routine, beside the counts: its time as
    // the site stores it (without an offset, the site's local time) and age.
    auto ocorrencias = std::make_unique<TJSONObject>();
    auto idades = std::make_unique<TJSONObject>();
    auto naoDatas = std::make_unique<TJSONObject>();
    for (const auto& [rotina, a] : s.Atrasos) {
        // A routine whose oldest time is not a date gets that raw text here, null in the ages and
        // the same text in occurrenceNotADate; with neither an age nor such text it is null.
        PoeTextoOuNulo(*ocorrencias, rotina, a.Idade ? a.Ocorrencia : a.NaoData.value_or(""));
        if (a.Idade) {
            PoeNumero(*idades, rotina, *a.Idade);
        } else {
            PoeNulo(*idades, rotina);
        }
        if (a.NaoData) {
            naoDatas->PutText(rotina, *a.NaoData);
        } else {
            PoeNulo(*naoDatas, rotina);
        }
    }
    j.PutValue("oldestPendingOccurrence", std::move(ocorrencias));
    j.PutValue("oldestPendingAgeSeconds", std::move(idades));
    j.PutValue("occurrenceNotADate", std::move(naoDatas));
    std::unique_ptr<TJSONObject> sinal;
    // The heartbeat is null for a site whose heartbeat could not be read.
    if (s.Sinal) {
        sinal = std::make_unique<TJSONObject>();
        sinal->PutText("last", IsoDoBanco(s.Sinal->Ultimo));
        PoeNumero(*sinal, "count", s.Sinal->Quantidade);
    }
    PoeOuNulo(j, "heartbeat", std::move(sinal));
    j.PutValue("failedEntries", JsonEntradas(s.Falhas, true));
    j.PutValue("errorEntries", JsonEntradas(s.Erros, false));
    // This site's entry in the last cycle; null when no cycle is recorded or the site was not in
    // it.
    PoeOuNulo(j, "lastCycle", s.UltimoCiclo ? JsonSiteCiclo(*s.UltimoCiclo) : nullptr);
    if (s.Tls) {  // only a site that sets the keys: the others' report stays as it was
        PoeLogico(j, "encrypted", s.Tls->Criptografada);
        PoeLogico(j, "serverVerified", s.Tls->Verificada);
    }
}

// The version of the JSON layout, written apart from programVersion.
constexpr int kVersaoJson = 3;

void JsonCabecalho(TJSONObject& j, Nivel estado, const std::string& resumo, std::string_view versao,
                   int64_t agora) {
    PoeNumero(j, "version", kVersaoJson);
    j.PutText("programVersion", std::string(versao));
    j.PutText("state", NomeNivel(estado));
    // The level's numeric value is written as exitCode, the same number the command returns.
    PoeNumero(j, "exitCode", static_cast<int>(estado));
    j.PutText("summary", resumo);
    j.PutText("checkedAt", IsoDeEpoca(agora));
}

std::string TextoJson(const Relatorio& r) {
    TJSONObject j;
    JsonCabecalho(j, r.Estado, r.Resumo, r.Versao, r.Agora);
    j.PutValue("reasons", ListaJson(r.Motivos, [](TJSONObject& motivo, const Motivo& m) {
                   motivo.PutText("state", NomeNivel(m.Gravidade));
                   motivo.PutText("text", m.Texto);
               }));
    j.PutText("perfdata", r.Desempenho);
    j.PutText("service", r.Servico);
    j.PutText("serviceName", r.NomeServico);
    PoeLogico(j, "running", r.Dono.Ativo);
    // A non-empty Pausado holds the pause start read from the status file; empty means not paused,
    // and pausedSince is then null.
    const bool pausado = !r.Pausado.empty();
    PoeLogico(j, "paused", pausado);
    if (pausado) {
        j.PutText("pausedSince", r.Pausado);
    } else {
        PoeNulo(j, "pausedSince");
    }
    // A pid is given only for a running instance with a positive process id; otherwise it is null.
    if (r.Dono.Ativo && r.Dono.Pid > 0) {
        PoeNumero(j, "pid", r.Dono.Pid);
    } else {
        PoeNulo(j, "pid");
    }
    auto configuracao = std::make_unique<TJSONObject>();
    configuracao->PutText("file", r.ArquivoCfg);
    PoeNumero(*configuracao, "intervalSeconds", r.Intervalo);
    PoeNumero(*configuracao, "staleLimitSeconds", r.Limite);
    // MontaRelatorio converts the configured minutes to seconds and clamps them at 0, which turns
    // the delay check off.
    PoeNumero(*configuracao, "eventDelayLimitSeconds", r.LimiteAtraso);
    configuracao->PutValue("findings",
                           ListaJson(r.Achados, [](TJSONObject& achado, const Achado& a) {
                               achado.PutText("section", a.Secao);
                               achado.PutText("key", a.Chave);
                               achado.PutText("text", a.Texto);
                           }));
    j.PutValue("configuration", std::move(configuracao));
    j.PutText("statusFile", r.ArquivoSituacao);
    if (r.Atividade) {
        j.PutText("lastActivity", IsoDeEpoca(*r.Atividade));
        // A sign of life stamped ahead of the clock gives an age of 0 here; for example, Agora
        // 1000 and Atividade 1030 give 0, while the text report says "in the future".
        PoeNumero(j, "lastActivityAgeSeconds", std::max<int64_t>(0, r.Agora - *r.Atividade));
    } else {
        PoeNulo(j, "lastActivity");
        PoeNulo(j, "lastActivityAgeSeconds");
    }
    PoeOuNulo(j, "lastCycle", r.Ciclo ? JsonCiclo(*r.Ciclo) : nullptr);
    j.PutValue("journal", JsonDiario(r.Diario));
    j.PutValue("otherJournals", ListaJson(r.Outros, [](TJSONObject& outro, const OutroDiario& o) {
                   outro.PutText("file", o.Arquivo);
                   PoeNumero(outro, "held", o.Retidos);
                   outro.PutText("error", o.Erro);
               }));
    // JsonSite already has the escreve signature that ListaJson expects, so it is passed directly.
    j.PutValue("sites", ListaJson(r.Sites, JsonSite));
    // ok is true only at level Ok, which is exit code 0.
    PoeLogico(j, "ok", r.Estado == Nivel::Ok);
    // JSON is always UTF-8 with a trailing newline, and it is not converted to the system encoding
    // as the text report is.
    return j.ToUtf8Text() + "\n";
}

// --- text ---------------------------------------------------------------------------------

std::string PrimeiraLinha(Nivel estado, const std::string& resumo, const std::string& desempenho) {
    // The summary is one line; "|" would start the perfdata.
    std::string linha;
    // For example, the summary "a|b\nc" becomes "a/b c".
    for (char c : resumo) linha += (c == '\r' || c == '\n') ? ' ' : (c == '|' ? '/' : c);
    // For example: "TAV WARNING - no cycle recorded | relayed=0 refused=0 ...".
    return std::string("TAV ") + NomeNivel(estado) + " - " + linha +
           (desempenho.empty() ? "" : " | " + desempenho) + "\n";
}

std::string TextoRelatorio(const Relatorio& rel) {
    // The optional cycle is held as a pointer, null when none was recorded, so later branches can
    // test it.
    const ResultadoCiclo* ciclo = rel.Ciclo ? &*rel.Ciclo : nullptr;
    std::string r = PrimeiraLinha(rel.Estado, rel.Resumo, rel.Desempenho);
    r += rel.Servico + "\n";
    // This gives, for example, "instance: running (pid 42), paused since ..." or "instance: not
    // running".
    r += "instance: " +
         (rel.Dono.Ativo
              ? "running" +
                    (rel.Dono.Pid > 0 ? " (pid " + std::to_string(rel.Dono.Pid) + ")"
                                      : std::string()) +
                    (!rel.Pausado.empty() ? ", paused since " + rel.Pausado : std::string())
              : std::string("not running")) +
         "\n";
    if (ciclo == nullptr) {
        // The status file's path is named so the reader sees where the cycle was looked for.
        r += "last cycle: none recorded (" + rel.ArquivoSituacao + ")\n";
    } else {
        // EmCurso is tested before Concluido, so a running cycle never reads as "did not
        // complete"; a missing end is shown as "?".
        r += "last cycle: " + IsoDoCiclo(ciclo->Inicio) + " to " +
             (ciclo->Fim.empty() ? std::string("?") : IsoDoCiclo(ciclo->Fim)) +
             (ciclo->EmCurso     ? ", running"
              : ciclo->Concluido ? ", completed"
                                 : ", did not complete") +
             (ciclo->Erro.empty() ? "" : ": " + ciclo->Erro) + "; " + TextoTotais(ciclo->Soma()) +
             "\n";
    }
    if (rel.Atividade) {
        // The age is negative when the sign of life lies ahead; beyond kToleranciaRelogio it is
        // shown as "in the future", and smaller negatives reach Duracao, which shows them as 0s.
        const int64_t idade = rel.Agora - *rel.Atividade;
        r += "last sign of life: " + IsoDeEpoca(*rel.Atividade) + ", " +
             (idade < -kToleranciaRelogio ? Duracao(-idade) + " in the future"
                                          : Duracao(idade) + " ago") +
             " (limit " + Duracao(rel.Limite) + ")\n";
    }
    const auto& d = rel.Diario;
    r += "journal of accepted relays: ";
    if (!d.Utilizavel) {
        // LeDiario leaves the damage and the site list empty for an unusable journal, so only this
        // error line follows.
        r += "unusable: " + d.Erro + "\n";
    } else {
        r += d.Retidos() == 0 ? std::string("none held\n")
                              : std::to_string(d.Retidos()) + " held, not yet marked\n";
    }
    if (d.Danificado) r += "  damaged: " + d.Dano + "\n";
    for (const auto& s : d.Sites) {
        // A site is named by its section when one matched, else by server and database.
        r += "  " + (s.Secao.empty() ? s.Servidor + " " + s.Banco : "[" + s.Secao + "]") + ": " +
             std::to_string(s.Retidos) + " held";
        if (s.MaisAntigoEpoca) {
            r += ", the oldest received " + IsoDeEpoca(*s.MaisAntigoEpoca) + " (" +
                 Duracao(rel.Agora - *s.MaisAntigoEpoca) + " ago)";
        }
        if (s.SemHora > 0) r += ", " + std::to_string(s.SemHora) + " received at an unknown time";
        r += "\n";
    }
    for (const auto& o : rel.Outros) {
        r += "other journal: " + o.Arquivo + ": " +
             (o.Erro.empty() ? std::to_string(o.Retidos) + " held" : o.Erro) + "\n";
    }
    for (const auto& a : rel.Achados) r += "configuration: " + TextoAchado(a) + "\n";
    // Only the active sites are checked, so this line means the configuration has none.
    if (rel.Sites.empty()) r += "no active site in the configuration file\n";
    for (const auto& s : rel.Sites) {
        r += "[" + s.Secao + "] " + (s.Alcancavel ? "reachable" : "unreachable: " + s.Erro) + "\n";
        if (s.Tls) {
            r += std::string("  connection: ") +
                 (s.Tls->Criptografada ? "encrypted" : "not encrypted") +
                 (s.Tls->Verificada ? ", server verified" : ", server not verified") + "\n";
        }
        // Pending counts, heartbeat and log entries are read only after a connection succeeds, so
        // an unreachable site shows none of them.
        if (s.Alcancavel) {
            int total = 0;
            std::string lista;
            std::string naoDatas;
            // Pendentes and Atrasos are filled side by side per routine, so index i names the same
            // routine in both. For example, {A 2, B 0} with A's oldest 90s old gives "pending: 2
            // (A 2 oldest 1m 30s)".
            for (size_t i = 0; i < s.Pendentes.size(); ++i) {
                const auto& [rotina, n] = s.Pendentes[i];
                total += n;
                if (n > 0) lista += (lista.empty() ? "" : ", ") + rotina + " " + std::to_string(n);
                if (i >= s.Atrasos.size()) continue;
                const AtrasoPendente& a = s.Atrasos[i].second;
                if (n > 0 && a.Idade) lista += " oldest " + Duracao(*a.Idade);
                // A non-date occurrence gets its own indented line, whatever the routine's count.
                if (a.NaoData) {
                    naoDatas += "    " + rotina + ": an occurrence time that is not a date: '" +
                                *a.NaoData + "'\n";
                }
            }
            r += "  pending: " + std::to_string(total) + (lista.empty() ? "" : " (" + lista + ")") +
                 "\n" + naoDatas;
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
            // A skipped site gets no totals, only its state and reason.
            if (c->Situacao != ResultadoSite::Estado::Ignorado)
                r += "; " + TextoTotais(ResultadoCiclo::Soma(*c));
            r += "\n";
            for (const auto& x : c->Rotinas) {
                // Routines that read nothing and kept no error are left out of the list.
                if (x.Lidos == 0 && x.UltimoErro.empty()) continue;
                r += "    " + x.Rotina + ": " + std::to_string(x.Enviados) + " relayed, " +
                     std::to_string(x.Recusados) + " refused, " + std::to_string(x.Falhas) +
                     " failed, " + std::to_string(x.Pendentes()) + " left pending" +
                     (x.UltimoErro.empty() ? "" : "; last error: " + x.UltimoErro) + "\n";
            }
        } else if (ciclo) {
            // A cycle was recorded, but this site had no entry in it.
            r += "  last cycle: not in it\n";
        }
    }
    // The closing line follows the level: ok only at Ok.
    r += rel.Estado == Nivel::Ok ? "status: ok\n" : "status: attention needed\n";
    // The text report is converted to the system's encoding as a whole.
    return ToSystemText(r);
}

}  // namespace

int MostraSituacao(const InstanciaSituacao& instancia, bool json, std::string_view versao,
                   std::ostream& saida) {
    // All reading and judging happens in MontaRelatorio; this function only chooses the format.
    const Relatorio r = MontaRelatorio(instancia, versao);
    saida << (json ? TextoJson(r) : TextoRelatorio(r));
    return static_cast<int>(r.Estado);
}

int MostraDesconhecido(std::string_view motivo, bool json, std::string_view versao,
                       std::ostream& saida) {
    const std::string texto(motivo);
    if (json) {
        TJSONObject j;
        // Only the header and ok false are written, with the current time; no site, journal or
        // configuration part exists for a check that could not be made.
        JsonCabecalho(j, Nivel::Desconhecido, texto, versao, AgoraUtc());
        PoeLogico(j, "ok", false);
        saida << j.ToUtf8Text() + "\n";
    } else {
        // The first line has no perfdata, since no counts were gathered.
        saida << ToSystemText(PrimeiraLinha(Nivel::Desconhecido, texto, ""));
    }
    return static_cast<int>(Nivel::Desconhecido);
}

}  // namespace tav
