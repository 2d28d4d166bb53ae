#include "routines/frame.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "database/ado.hpp"
#include "database/bookkeeping.hpp"
#include "gateway/portal_datetime.hpp"
#include "gateway/registros.hpp"
#include "gateway/relay.hpp"
#include "gateway/settings.hpp"
#include "json/json.hpp"
#include "logging/journal.hpp"
#include "logging/text_log.hpp"
#include "routines/accepted_relays.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav::rotinas {

namespace {

// The record number: Registro's text when it is a plain decimal integer that
// fits 32 bits. Anything else (NULL, blanks, a sign, hexadecimal, a number
// that overflows) would relay one record under another's number or mark
// another record than the one relayed.
std::optional<int32_t> NumeroRegistro(std::string_view texto) {
    const auto valor = NaturalDecimal(texto, INT32_MAX);
    if (!valor) return std::nullopt;
    return static_cast<int32_t>(*valor);
}

// An error line that must not be lost with the database log: the text log
// takes it when the database cannot, and the system's log (the standard
// error, the journal under systemd; the alerts' destination) when neither
// can. The text log mirrors its lines there before writing its file, so the
// line may show there twice: better than an acceptance nobody can trace.
void GravaErro(ContextoRotina& contexto, const std::string& linha) {
    try {
        contexto.Registros.GravaLog(linha, "E");
    } catch (const std::exception&) {
        try {
            contexto.Registros.GravaLogTexto(linha);
        } catch (const std::exception&) {
            try {
                EspelhaNoJournal(linha, Gravidade::Erro);
            } catch (...) {
                // Out of memory, or no standard error: nowhere is left to
                // write to, and the record's outcome is written as it stands.
            }
        }
    }
}

// Lets the memory know, loudly when it cannot keep the acceptance: the mark
// is still tried, and relaying stops with the next record.
void GuardaAceite(ContextoRotina& contexto, const EnvioAceito& envio) {
    try {
        contexto.Aceites->Guarda(envio);
    } catch (const std::exception& falha) {
        GravaErro(contexto, "Erro: Envio aceito (" + envio.Rotina + " " + envio.Registro +
                                ", Protocolo " + envio.Protocolo +
                                U") sem registro no diário: "_cp + falha.what());
    }
}

// The mark an acceptance writes. An acceptance is one whatever its answer
// lacks: an empty protocol or message, and for a missing transmission time
// the local time the answer came in (this machine's wall time, in the
// portal's compact form); a warning line names what was missing.
EnvioAceito MarcaDoAceite(ContextoRotina& contexto, const Rotina& rotina, const std::string& id,
                          const Aceito& aceito) {
    EnvioAceito envio{std::string(rotina.TipoRetorno),
                      id,
                      aceito.dtHrTransmissao ? FormataDataHora(*aceito.dtHrTransmissao)
                                             : TextoCompacto(aceito.Recebido),
                      aceito.protocolo.value_or(std::string()),
                      aceito.StatusMessage.value_or(std::string()),
                      aceito.StatusCode};
    // The journal's ages are measured from this, the service's own clock.
    envio.RecebidoEm = AgoraUtc();
    std::string faltas;
    for (const auto& [nome, valor] : {std::pair{"StatusMessage", &aceito.StatusMessage},
                                      std::pair{"protocolo", &aceito.protocolo},
                                      std::pair{"dtHrTransmissao", &aceito.dtHrTransmissao}}) {
        if (!*valor) faltas += std::string(faltas.empty() ? "" : ", ") + nome;
    }
    if (!faltas.empty()) {
        contexto.Registros.GravaLogTexto("Aviso: Envio aceito sem " + faltas + " - " +
                                         std::string(rotina.Tipo) + " Registro " + id +
                                         "; marcado com o que o retorno traz");
    }
    return envio;
}

// How one record ended, for the loop.
struct Fim {
    enum class Tipo { Feito, Recusado, Falhou, Interrompido } Tipo = Tipo::Feito;
    std::string Erro;  // Recusado, Falhou: the record's error line
};

// The one place a record's outcome is written, in this order: the journal
// (an acceptance), the integration log's entry, the mark or the refusal.
// A mark or refusal that updates no row is not one: an error line says so,
// and an acceptance stays in the journal, which keeps the record from being
// relayed again.
Fim RegistraDesfecho(ContextoRotina& contexto, const Rotina& rotina, const std::string& id,
                     Veredito veredito, std::string impressao) {
    const std::string tipo(rotina.Tipo);
    std::optional<EnvioAceito> aceite;
    if (const Aceito* aceito = std::get_if<Aceito>(&veredito.Desfecho)) {
        aceite = MarcaDoAceite(contexto, rotina, id, *aceito);
        aceite->Impressao = std::move(impressao);
        if (contexto.Aceites) GuardaAceite(contexto, *aceite);
    }
    if (veredito.Troca) {
        contexto.Registros.GravaLogIntegracao(TextoParaInteiro(id), tipo, "Envio",
                                              veredito.Troca->XmlEnv,
                                              std::move(veredito.Troca->XmlRet));
        veredito.Troca.reset();
    }
    const std::string prefixo = "Erro " + tipo + ": IdEnvio: " + id + " - ";
    if (aceite) {
        const std::optional<int64_t> linhas =
            MarcaAceite(contexto.qryAtualiza, contexto.Log, TabelaEventos(rotina), id, *aceite);
        if (linhas && *linhas == 0) {
            return {Fim::Tipo::Falhou, prefixo + "Envio aceito (Protocolo " + aceite->Protocolo +
                                           U") não marcado: nenhum registro atualizado"_cp};
        }
        // A mark that failed stays remembered, and is written at the next start.
        // More rows than one were marked all the same: the error line is
        // MarcaAceite's.
        if (linhas && contexto.Aceites) contexto.Aceites->Esquece(aceite->Rotina, id);
        if (contexto.Contagem) contexto.Contagem->Aceito(rotina.Tipo);
        return {};
    }
    if (Recusado* recusa = std::get_if<Recusado>(&veredito.Desfecho)) {
        const std::string tabela = TabelaEventos(rotina);
        const int64_t linhas = GravaFalha(contexto.qryAtualiza, tabela, id, recusa->Descricao);
        if (linhas == 0) {
            return {Fim::Tipo::Falhou, std::move(recusa->Erro) +
                                           U" (recusa não marcada: nenhum registro atualizado)"_cp};
        }
        if (linhas > 1) {
            GravaErro(contexto, prefixo + TextoLinhasMarca(tabela, id, linhas));
        }
        return {Fim::Tipo::Recusado, std::move(recusa->Erro)};
    }
    Pendente& pendente = std::get<Pendente>(veredito.Desfecho);
    if (pendente.Interrompido) return {Fim::Tipo::Interrompido, {}};
    return {Fim::Tipo::Falhou, std::move(pendente.Motivo)};
}

// An acceptance the journal holds for this very event: the record gets the
// held mark instead of a second relay.
Fim MarcaAceiteGuardado(ContextoRotina& contexto, const Rotina& rotina, const std::string& id,
                        const EnvioAceito& guardado) {
    contexto.Registros.GravaLogTexto("Registro " + id + " de " + std::string(rotina.Tipo) +
                                     U" já aceito pelo portal (Protocolo "_cp + guardado.Protocolo +
                                     U"), não enviado: marcado com o aceite guardado"_cp);
    const std::optional<int64_t> linhas =
        MarcaAceite(contexto.qryAtualiza, contexto.Log, TabelaEventos(rotina), id, guardado);
    if (linhas && *linhas == 0) {
        return {Fim::Tipo::Falhou, "Erro " + std::string(rotina.Tipo) + ": IdEnvio: " + id +
                                       " - Envio aceito (Protocolo " + guardado.Protocolo +
                                       U") não marcado: nenhum registro atualizado"_cp};
    }
    if (linhas) contexto.Aceites->EsqueceEvento(guardado);
    return {};
}

// One record: its number, its document, the relay, and its outcome written.
// A record accepted or refused earlier in this run (a view listing it twice,
// a streamed read giving the row again) is not relayed again.
Fim IntegraRegistro(ContextoRotina& contexto, const Rotina& rotina, const std::string& url,
                    TJSONObject& documento, std::unordered_set<int32_t>& julgados) {
    const TField& campo = contexto.qryRegistros.FieldByName("Registro");
    const std::string registroTexto = campo.IsNull() ? std::string() : campo.AsString();
    const std::optional<int32_t> lido =
        campo.IsNull() ? std::nullopt : NumeroRegistro(registroTexto);
    if (!lido) {
        return {Fim::Tipo::Falhou, "Erro " + std::string(rotina.Tipo) + ": Registro " +
                                       (campo.IsNull() ? std::string("nulo")
                                                       : U"inválido '"_cp + registroTexto + "'") +
                                       U", não enviado"_cp};
    }
    const int32_t numero = *lido;
    const std::string id = std::to_string(numero);

    if (julgados.contains(numero)) {
        contexto.Registros.GravaLogTexto("Registro " + id + " de " + std::string(rotina.Tipo) +
                                         U" repetido na leitura, já enviado neste ciclo: não "_cp
                                         "enviado de novo");
        return {};
    }
    MemoriaAceites* const aceites = contexto.Aceites;
    if (aceites && !aceites->Disponivel()) throw AceitesIndisponiveis(aceites->Motivo());
    if (aceites && aceites->Contem(rotina.TipoRetorno, id)) {
        // Accepted already; its mark waits for the next start of the site.
        contexto.Registros.GravaLogTexto("Registro " + id + " de " + std::string(rotina.Tipo) +
                                         U" já aceito pelo portal, não enviado"_cp);
        return {};
    }

    MontaDocumento(rotina, contexto.qryRegistros, contexto.qrPedidoItem, numero, documento);
    std::string texto = documento.ToText();

    // The event itself, whatever names its acceptance was kept under (another
    // server name after a failover, another configuration or program).
    std::string impressao;
    if (aceites) {
        impressao = ImpressaoEvento(documento, texto);
        if (std::optional<EnvioAceito> guardado =
                aceites->ProcuraEvento(rotina.TipoRetorno, id, impressao)) {
            julgados.insert(numero);
            return MarcaAceiteGuardado(contexto, rotina, id, *guardado);
        }
    }

    if (!rotina.LinhaEnvio.empty()) contexto.Registros.GravaLogTexto(rotina.LinhaEnvio);
    Veredito veredito = EnviaRest(contexto.Gateway, contexto.Registros,
                                  {.UrlApi = url,
                                   .PostData = std::move(texto),
                                   .Tipo = std::string(rotina.Tipo),
                                   .IdTessaline = id,
                                   .Tabela = std::string(rotina.Tabela)});
    if (!std::holds_alternative<Pendente>(veredito.Desfecho)) julgados.insert(numero);
    return RegistraDesfecho(contexto, rotina, id, std::move(veredito), std::move(impressao));
}

// The pending records, one relay each. The caller owns the
// document (none when every record gets its own).
void IntegraRegistros(ContextoRotina& contexto, const Rotina& rotina, TJSONObject* documento) {
    RegistrosGateway& log = contexto.Registros;
    const std::string url =
        contexto.Gateway.Parametros.TavUrlWsPortal + std::string(rotina.Caminho);

    TADOQuery& registros = contexto.qryRegistros;
    registros.Close();
    registros.SQL.Clear();
    registros.SQL.Add("select * ");
    registros.SQL.Add("from   " + std::string(rotina.View) + " G (nolock)");
    // Read as the loop goes: a site's backlog must not be held whole.
    registros.CursorLocation = TCursorLocation::clUseServer;
    registros.Open();
    if (contexto.Contagem) contexto.Contagem->Lidos(rotina.Tipo, registros.RecordCount());

    if (!rotina.RotuloContagem.empty() && registros.RecordCount() > 0) {
        log.GravaLogTexto(std::string(rotina.RotuloContagem) + " - Existem " +
                          std::to_string(registros.RecordCount()) + " para ser integrado.");
    }

    std::unordered_set<int32_t> julgados;
    while (!registros.Eof()) {
        std::unique_ptr<TJSONObject> documentoRegistro;
        Fim fim;
        try {
            TJSONObject* atual = documento;
            if (!atual) {
                documentoRegistro = std::make_unique<TJSONObject>();
                atual = documentoRegistro.get();
            } else {
                atual->Clear();
            }
            fim = IntegraRegistro(contexto, rotina, url, *atual, julgados);
        } catch (const AceitesIndisponiveis&) {
            throw;  // nothing more is relayed without the memory
        } catch (const std::exception& erro) {
            fim = {Fim::Tipo::Falhou, erro.what()};
        }
        // A stop cut the pause before the post: nothing was sent, and the
        // record stays pending.
        if (fim.Tipo == Fim::Tipo::Interrompido) break;
        if (fim.Tipo == Fim::Tipo::Recusado || fim.Tipo == Fim::Tipo::Falhou) {
            if (contexto.Contagem) {
                if (fim.Tipo == Fim::Tipo::Recusado) {
                    contexto.Contagem->Recusado(rotina.Tipo, fim.Erro);
                } else {
                    contexto.Contagem->Falhou(rotina.Tipo, fim.Erro);
                }
            }
            // A failure of the database log itself leaves the loop.
            log.GravaLog(std::string(rotina.PrefixoErroRegistro) + fim.Erro, "E");
        }
        documentoRegistro.reset();
        // A stop ends the loop once the current record's outcome is written.
        if (contexto.Parando && contexto.Parando()) break;
        registros.Next();
    }
}

}  // namespace

std::optional<int64_t> MarcaAceite(TADOQuery& qryAtualiza, const LogTexto& log,
                                   std::string_view Tabela, std::string_view Registro,
                                   const EnvioAceito& envio) {
    try {
        const int64_t linhas = RegistraRetorno(qryAtualiza, Tabela, Registro, envio.DtIntegracao,
                                               envio.Protocolo, envio.DescrRetorno);
        if (linhas > 1) {
            log.GravaLogTexto("Erro de Rotina - " + envio.Rotina + ": " +
                              TextoLinhasMarca(Tabela, Registro, linhas));
        }
        return linhas;
    } catch (const std::exception& e) {
        log.GravaLogTexto("Erro de Rotina - " + envio.Rotina + ": " + e.what());
        return std::nullopt;
    }
}

std::string ImpressaoEvento(const TJSONObject& documento, std::string_view texto) {
    // Version 1: the members' texts, each after its length, so that no value
    // can pass for another's.
    std::string r = "1";
    const auto membro = [&](std::string_view chave) {
        const TZAbstractObject* valor = documento.Get(chave);
        const std::string t = valor ? valor->ToString() : std::string();
        r += '|' + std::to_string(t.size()) + ':' + t;
        return t;
    };
    membro("codigoRecinto");
    const bool semId = membro("idEvento").empty();
    membro("tipoOperacao");
    membro("dataHoraOcorrencia");
    if (semId) {
        // FNV-1a (64 bits) of the document as sent, with its length.
        uint64_t h = 0xcbf29ce484222325ull;
        for (const unsigned char c : texto) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        char resumo[40];
        std::snprintf(resumo, sizeof resumo, "|#%zu-%016llx", texto.size(),
                      static_cast<unsigned long long>(h));
        r += resumo;
    }
    return r;
}

void ExecutaRotina(ContextoRotina& contexto, const Rotina& rotina) {
    RegistrosGateway& log = contexto.Registros;
    try {
        log.GravaLogTexto(U"Início de Rotina - "_cp + std::string(rotina.Rotulo));
        std::unique_ptr<TJSONObject> documento;
        if (!rotina.DocumentoPorRegistro) documento = std::make_unique<TJSONObject>();
        // The release runs whether the loop ends normally or not; a failure
        // of the trim's own log line replaces the loop's.
        auto libera = [&] {
            if (rotina.ChamaLiberaMemoria && contexto.LiberaMemoria) contexto.LiberaMemoria();
            documento.reset();
        };
        try {
            IntegraRegistros(contexto, rotina, documento.get());
        } catch (...) {
            libera();
            throw;
        }
        libera();
        log.GravaLogTexto("Final de Rotina - " + std::string(rotina.RotuloFinal.empty()
                                                                 ? rotina.Rotulo
                                                                 : rotina.RotuloFinal));
    } catch (const std::exception& erro) {
        if (contexto.Contagem) contexto.Contagem->ErroRotina(rotina.Tipo, erro.what());
        try {
            log.GravaLogTexto("Erro de Rotina - " + std::string(rotina.RotuloErro) + ": " +
                              erro.what());
        } catch (const std::exception&) {
            // The text log itself failed: nothing is left to report to, and
            // the cycle goes on with the next routine.
        }
    }
}

}  // namespace tav::rotinas
