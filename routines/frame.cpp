#include "routines/frame.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/ado.hpp"
#include "gateway/answer_xml.hpp"
#include "gateway/endpoints.hpp"
#include "gateway/portal_datetime.hpp"
#include "gateway/registros.hpp"
#include "gateway/relay.hpp"
#include "gateway/settings.hpp"
#include "json/json.hpp"
#include "routines/accepted_relays.hpp"
#include "text/error.hpp"

namespace tav::rotinas {

namespace {

// The four values of the gateway's answer, found under "StatusResult".
struct Resposta {
    std::string StatusCode, StatusMessage, protocolo, dtHrTransmissao;
};

Resposta LeResposta(const StatusEnvio& lido, const Rotina& rotina, const std::string& id) {
    Resposta resposta;
    if (!lido.TemStatusResult) return resposta;
    std::string* destinos[] = {&resposta.StatusCode, &resposta.StatusMessage, &resposta.protocolo,
                               &resposta.dtHrTransmissao};
    const TextoLido* campos[] = {&lido.StatusCode, &lido.StatusMessage, &lido.protocolo,
                                 &lido.dtHrTransmissao};
    const char* nomes[] = {"StatusCode", "StatusMessage", "protocolo", "dtHrTransmissao"};
    for (int i = 0; i < 4; ++i) {
        if (!*campos[i]) {
            throw Error("Erro " + std::string(rotina.Tipo) + ": IdEnvio: " + id +
                        " - Retorno sem " + nomes[i]);
        }
        *destinos[i] = campos[i]->Texto();
    }
    resposta.dtHrTransmissao = FormataDataHora(resposta.dtHrTransmissao);
    return resposta;
}

// The record number: Registro's text when it is a plain decimal integer that
// fits 32 bits. Anything else (NULL, blanks, a sign, hexadecimal, a number
// that overflows) would relay one record under another's number or mark
// another record than the one relayed.
std::optional<int32_t> NumeroRegistro(std::string_view texto) {
    if (texto.empty()) return std::nullopt;
    int64_t valor = 0;
    for (const char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        valor = valor * 10 + (c - '0');
        if (valor > INT32_MAX) return std::nullopt;
    }
    return static_cast<int32_t>(valor);
}

// Lets the memory know, loudly when it cannot keep the acceptance: the mark
// is still tried, and relaying stops with the next record.
void GuardaAceite(ContextoRotina& contexto, const EnvioAceito& envio) {
    try {
        contexto.Aceites->Guarda(envio);
    } catch (const std::exception& falha) {
        const std::string linha = "Erro: Envio aceito (" + envio.Rotina + " " + envio.Registro +
                                  ", Protocolo " + envio.Protocolo +
                                  ") sem registro no diário: " + falha.what();
        try {
            contexto.Registros.GravaLog(linha, "E");
        } catch (const std::exception&) {
            try {
                contexto.Registros.GravaLogTexto(linha);
            } catch (const std::exception&) {
            }
        }
    }
}

// One record: its number, its document, the relay, the answer, the outcome.
void IntegraRegistro(ContextoRotina& contexto, const Rotina& rotina, const std::string& url,
                     TJSONObject& documento) {
    const TField& campo = contexto.qryRegistros.FieldByName("Registro");
    const std::string registro_texto = campo.IsNull() ? std::string() : campo.AsString();
    const std::optional<int32_t> lido =
        campo.IsNull() ? std::nullopt : NumeroRegistro(registro_texto);
    if (!lido) {
        throw Error("Erro " + std::string(rotina.Tipo) + ": Registro " +
                    (campo.IsNull() ? std::string("nulo") : "inválido '" + registro_texto + "'") +
                    ", não enviado");
    }
    const int32_t numero = *lido;
    const std::string id = std::to_string(numero);
    const std::string tipo_retorno(rotina.TipoRetorno);

    MemoriaAceites* const aceites = contexto.Aceites;
    if (aceites && !aceites->Disponivel()) throw AceitesIndisponiveis(aceites->Motivo());
    if (aceites && aceites->Contem(tipo_retorno, id)) {
        // Accepted already; its mark waits for the next start of the site.
        contexto.Registros.GravaLogTexto("Registro " + id + " de " + std::string(rotina.Tipo) +
                                         " já aceito pelo portal, não enviado");
        return;
    }

    MontaDocumento(rotina, contexto.qryRegistros, contexto.qrPedidoItem, numero, documento);

    if (!rotina.LinhaEnvio.empty()) contexto.Registros.GravaLogTexto(rotina.LinhaEnvio);
    std::string retorno;
    StatusEnvio retornoLido;
    // The answer is read as soon as the portal accepted, and the acceptance
    // kept, before the integration log entry and the mark can fail.
    Resposta resposta;
    std::exception_ptr falha_resposta;
    const auto aceito = [&](const StatusEnvio& status) {
        try {
            resposta = LeResposta(status, rotina, id);
        } catch (...) {
            falha_resposta = std::current_exception();
            return;
        }
        if (aceites) {
            GuardaAceite(contexto, {tipo_retorno, id, resposta.dtHrTransmissao, resposta.protocolo,
                                    resposta.StatusMessage, resposta.StatusCode});
        }
    };
    EnviaRest(contexto.Gateway, contexto.Registros, url, documento.ToText(),
              std::string(rotina.Tipo), id, THttpVerb::POST, true, retorno, retornoLido, aceito);
    if (falha_resposta) std::rethrow_exception(falha_resposta);

    const bool marcado = contexto.Registros.RegistraRetorno(
        tipo_retorno, resposta.dtHrTransmissao, resposta.protocolo, resposta.StatusMessage, id,
        resposta.StatusCode);
    // A mark that failed stays remembered, and is written at the next start.
    if (marcado && aceites) aceites->Esquece(tipo_retorno, id);
    if (contexto.Contagem) contexto.Contagem->Aceito(rotina.Tipo);
}

// The pending records, one relay each. The caller owns the
// document (none when every record gets its own).
void IntegraRegistros(ContextoRotina& contexto, const Rotina& rotina, TJSONObject* documento) {
    RegistrosGateway& log = contexto.Registros;
    const std::string url =
        contexto.Gateway.Parametros.TavUrlWsPortal + std::string(CaminhosApi[rotina.Caminho]);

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

    while (!registros.Eof()) {
        std::unique_ptr<TJSONObject> documento_registro;
        try {
            TJSONObject* atual = documento;
            if (!atual) {
                documento_registro = std::make_unique<TJSONObject>();
                atual = documento_registro.get();
            } else {
                atual->Clear();
            }
            IntegraRegistro(contexto, rotina, url, *atual);
        } catch (const AceitesIndisponiveis&) {
            throw;  // nothing more is relayed without the memory
        } catch (const EnvioInterrompido&) {
            // A stop cut the pause before the post: nothing was sent, and the
            // record stays pending.
            break;
        } catch (const std::exception& erro) {
            // A failure of the database log itself leaves the loop.
            if (contexto.Contagem) contexto.Contagem->Falhou(rotina.Tipo, erro.what());
            log.GravaLog(std::string(rotina.PrefixoErroRegistro) + erro.what(), "E");
        }
        documento_registro.reset();
        // A stop ends the loop once the current record's outcome is written.
        if (contexto.Parando && contexto.Parando()) break;
        registros.Next();
    }
}

}  // namespace

void ExecutaRotina(ContextoRotina& contexto, const Rotina& rotina) {
    RegistrosGateway& log = contexto.Registros;
    try {
        log.GravaLogTexto("Início de Rotina - " + std::string(rotina.Rotulo));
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
