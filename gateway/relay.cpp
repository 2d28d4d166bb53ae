#include "gateway/relay.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "gateway/answer_xml.hpp"
#include "gateway/dump_files.hpp"
#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

// False when a stop cut the wait short.
bool Espera(const OpcoesGateway& opcoes, long long milissegundos) {
    if (opcoes.Espera) return opcoes.Espera(milissegundos);
    Aguarda(static_cast<int32_t>(std::min<long long>(milissegundos, INT32_MAX)));
    return true;
}

// A dump is a diagnosis: once the request may be on its way, its failure must
// not decide the record's outcome. The line names the file; a text log that
// fails as well (a full disk) loses only the line.
void CopiaOpcional(RegistrosGateway& registros, const std::string& nome, const std::string& pasta,
                   std::string_view conteudo) {
    try {
        registros.GravaArquivoXml(nome, pasta, conteudo);
    } catch (const std::exception& falha) {
        const auto* arquivo = dynamic_cast<const ErroArquivoXml*>(&falha);
        const std::string caminho = arquivo ? arquivo->Caminho : pasta + "/" + nome;
        try {
            registros.GravaLogTexto("Erro ao Gravar o Arquivo " + caminho + ": " + falha.what());
        } catch (const std::exception&) {
            // Only the diagnosis is lost: the record's outcome does not
            // depend on it, and the relay goes on.
        }
    }
}

// "YYYYMMDD_HHNNSSZZZ", local time: names every dump file of one relay.
std::string CarimboEnvio() {
    return CarimboArquivo(Agora());
}

int32_t InteiroDoFilho(const TextoLido& filho, const char* nome) {
    if (!filho) throw Error(std::string("StatusResult sem ") + nome);
    return TextoParaInteiro(filho.Texto());
}

// A text the answer may lack: absent when missing or not a single text.
std::optional<std::string> Opcional(const TextoLido& lido) {
    if (!lido) return std::nullopt;
    try {
        return lido.Texto();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The SendRest envelope around one request to the portal.
std::string EnvelopeEnvio(const EstadoGateway& gateway, const std::string& UrlApi,
                          const std::string& PostData, const std::string& Tipo,
                          const std::string& IdTessaline) {
    const TokensPortal& t = gateway.Tokens;
    std::string corpo;
    corpo.reserve(PostData.size() + UrlApi.size() + t.jwt_pucomex.size() + t.jwt_token.size() +
                  t.access_token.size() + 512);
    corpo += "      <xml>";
    corpo += "        <Request>";
    corpo += "          <UrlApi>" + UrlApi + "</UrlApi> ";
    corpo += "          <PostData><![CDATA[";
    corpo += PostData;
    corpo += "]]></PostData> ";
    corpo += "          <HtppVerb>";
    corpo += NomeVerbo(THttpVerb::POST);
    corpo += "</HtppVerb> ";
    corpo += "          <jwt_pucomex>" + t.jwt_pucomex + "</jwt_pucomex> ";
    corpo += "          <access_token>" + t.access_token + "</access_token> ";
    corpo += "          <jwt_token>" + t.jwt_token + "</jwt_token> ";
    corpo += "          <Tipo>" + Tipo + "</Tipo> ";
    corpo += "          <IdTessaline>" + IdTessaline + "</IdTessaline> ";
    corpo += "          <SerialNumber>" + gateway.Parametros.TavSerialCert + "</SerialNumber>";
    corpo += "        </Request>";
    corpo += "      </xml>";
    return MontaEnvelope("SendRest", corpo, NamespaceEfetivo(gateway.Opcoes));
}

// The decoded answer is made in room for the whole body and shrinks as its
// entities are replaced; it is kept until the log entry is written, so room
// well beyond it is given back (once the body is gone, which the copy would
// otherwise join at the peak).
void LiberaFolga(std::string& texto) {
    if (texto.capacity() - texto.size() > texto.size() / 8 + 4096) texto.shrink_to_fit();
}

// What one exchange leaves for the judgement.
struct Troca {
    std::string carimbo;      // names the dump files of this relay
    std::string envioOculto;  // the envelope as logged: secrets hidden
    std::string retorno;      // the decoded answer
    StatusEnvio lido;
    DataHora recebido;  // local time the answer came in
};

// A stop cut the pause before the post short.
struct Interrupcao {};

// What the answer says is the outside's: every value read is masked, but the
// status, which the verdict is made of (and whose reading's failure is masked
// where it is told).
void OcultaLido(StatusEnvio& lido, const Segredos& segredos) {
    lido.TextoFalha.Oculta(segredos);
    for (const auto& c : kCamposStatusResult)
        if (c.campo != &StatusEnvio::StatusCode) (lido.*c.campo).Oculta(segredos);
    for (const auto& c : kCamposErros) (lido.*c.campo).Oculta(segredos);
    segredos.OcultaNoLugar(lido.MarcacaoErros);
}

// Dumps the answer and reads it; raises Error when it is unreadable.
void LeRecebido(Troca& troca, std::string recebido, RegistrosGateway& registros,
                const std::string& Tipo, const Segredos& segredos) {
    troca.recebido = Agora();
    troca.retorno = DecodificaRetorno(recebido);
    segredos.OcultaNoLugar(troca.retorno);
    CopiaOpcional(registros, "SendRestRet_" + troca.carimbo + ".xml", Tipo, troca.retorno);

    // Read ahead, so that the body is gone before the answer's text is logged.
    troca.lido = LeStatusEnvioCorpo(std::move(recebido));
    OcultaLido(troca.lido, segredos);
    LiberaFolga(troca.retorno);
}

// An answer past the memory limit: the dump and the integration log get its
// first bytes and say it was cut; the verdict is read from the whole answer.
void LeRecebido(Troca& troca, RetornoWebService recebido, RegistrosGateway& registros,
                const std::string& Tipo, const Segredos& segredos) {
    if (!recebido.Excedente) {
        LeRecebido(troca, std::move(recebido.Corpo), registros, Tipo, segredos);
        return;
    }
    troca.recebido = Agora();
    troca.retorno =
        DecodificaInicio(std::move(recebido.Corpo), recebido.Excedente->Tamanho(), &segredos);
    CopiaOpcional(registros, "SendRestRet_" + troca.carimbo + ".xml", Tipo, troca.retorno);
    troca.lido = LeStatusEnvioExcedente(recebido.Excedente->Bytes());
    OcultaLido(troca.lido, segredos);
}

// The record's line of a failure before the answer was read; the failure's
// text may quote the gateway (a status line, an answer's bytes).
Veredito NaoLido(const PedidoEnvio& pedido, const Error& falha, const Segredos& segredos) {
    // Nothing was read, nothing is logged but the record's line, which names
    // the routine and the record.
    return {Pendente{"Erro " + pedido.Tipo + ": IdEnvio: " + Trim(pedido.IdTessaline) + " - " +
                     segredos.Oculta(falha.what())},
            std::nullopt};
}

// Dumps the request, pauses, calls, dumps the answer and reads it. Raises
// Interrupcao when a stop cuts the pause short.
Troca TrocaEnvio(const EstadoGateway& gateway, RegistrosGateway& registros,
                 const std::string& envelope, const std::string& Tipo) {
    Troca troca;
    troca.carimbo = CarimboEnvio();
    troca.envioOculto = OcultaSegredos(envelope);
    CopiaOpcional(registros, "SendRest_" + troca.carimbo + ".xml", Tipo, troca.envioOculto);

    if (!Espera(gateway.Opcoes, gateway.Opcoes.PausaEnvio)) throw Interrupcao{};

    LeRecebido(troca,
               ChamaWebServiceRetorno(gateway.Parametros.TavUrlWsTessaline, "SendRest", envelope,
                                      gateway.Opcoes.Limites),
               registros, Tipo, gateway.Ocultos);
    return troca;
}

// What the portal's status calls for.
enum class Classe { Aceite, Espera, FalhaDoPortal, Recusa };

// 200 and 201 accept; 429 asks for a wait; 500 to 599 are the portal
// failing on its own side, which has not judged the record (relayed again
// next cycle, as after a 429); any other refuses.
Classe ClassificaStatus(int32_t status) {
    if (status == 200 || status == 201) return Classe::Aceite;
    if (status == 429) return Classe::Espera;
    if (status >= 500 && status <= 599) return Classe::FalhaDoPortal;
    return Classe::Recusa;
}

// The portal's status; none when the answer has none that can be read, and
// the record's line in motivo. Only a conforming answer may mark the record;
// anything else, a SOAP fault above all, leaves it pending for the next
// cycle.
std::optional<int32_t> LeStatus(const StatusEnvio& lido, const std::string& prefixo,
                                const Segredos& segredos, std::string& motivo) {
    if (!lido.TemStatusResult) {
        const std::string falha = lido.TextoFalha ? lido.TextoFalha.Texto() : std::string();
        motivo = prefixo + (falha.empty() ? "Retorno sem StatusResult" : falha);
        return std::nullopt;
    }
    try {
        if (!lido.StatusCode) throw Error("StatusResult sem StatusCode");
        return StatusDecimal(lido.StatusCode.Texto());
    } catch (const Error& e) {
        motivo = prefixo + segredos.Oculta(e.what());
        return std::nullopt;
    }
}

// What a status other than an acceptance is told with. Referred to, not
// copied: a message may be most of a large answer.
struct TextosStatus {
    const std::string* Mensagem;
    const std::string* Detalhe;  // the errors' detail, or their attribute
};

// Raises Error when one of them is not a single text. The errors' markup is
// dumped.
TextosStatus LeTextosStatus(RegistrosGateway& registros, const Troca& troca,
                            const std::string& Tipo) {
    static const std::string kVazio;
    const StatusEnvio& lido = troca.lido;
    TextosStatus textos{&kVazio, &kVazio};
    if (lido.StatusMessage) textos.Mensagem = &lido.StatusMessage.Texto();
    if (lido.TemErros) {
        CopiaOpcional(registros, "SendRestTeste_" + troca.carimbo + ".xml", Tipo,
                      lido.MarcacaoErros);
        if (lido.atributo) textos.Detalhe = &lido.atributo.Texto();
        if (lido.detalhes) textos.Detalhe = &lido.detalhes.Texto();
    }
    return textos;
}

// Waits as a 429 asks, TempoEspera seconds (kEsperaMaxima429 at most; a wait
// that cannot be read is the longest one), and gives the record's line: the
// detail, or what happened.
std::string Espera429(const EstadoGateway& gateway, const StatusEnvio& lido,
                      const TextosStatus& textos, const std::string& prefixo) {
    int32_t pedidos = kEsperaMaxima429;
    std::string inutilizavel;
    try {
        pedidos = InteiroDoFilho(lido.TempoEspera, "TempoEspera");
    } catch (const Error& e) {
        inutilizavel = e.what();
    }
    const int32_t segundos = std::clamp(pedidos, 0, kEsperaMaxima429);
    const bool completa =
        segundos == 0 || Espera(gateway.Opcoes, static_cast<long long>(segundos) * 1000);
    if (!textos.Detalhe->empty()) return *textos.Detalhe;
    const std::string& mensagem = *textos.Mensagem;
    return prefixo + "Status 429 recebido" +
           (mensagem.empty() ? std::string() : " (" + mensagem + ")") +
           (inutilizavel.empty() ? std::string()
                                 : U" com TempoEspera inutilizável: "_cp + inutilizavel) +
           (completa ? "; aguardados " + std::to_string(segundos) + " s"
                     : "; espera de " + std::to_string(segundos) + " s interrompida");
}

// The record's line of any other status, made straight from the detail or
// the message, which are then let go with the rest of the reading: a long
// message is held once beside the answer's two forms, never twice.
std::string LinhaStatus(StatusEnvio& lido, const TextosStatus& textos, int32_t status,
                        const std::string& prefixo) {
    const std::string numero =
        textos.Detalhe->empty() ? std::to_string(status) + " - " : std::string();
    const std::string_view texto = !textos.Detalhe->empty() ? *textos.Detalhe : *textos.Mensagem;
    std::string linha;
    linha.reserve(prefixo.size() + numero.size() + texto.size());
    linha.append(prefixo).append(numero).append(texto);
    lido = StatusEnvio();  // the message is in the line now
    return linha;
}

// Judges the answer. The decoded answer goes to the integration log's entry
// (as UTF-16, converted piece by piece as it is given up) once the verdict
// has taken what it needs of the reading: a long answer is held in as few
// copies as possible.
Veredito JulgaEnvio(const EstadoGateway& gateway, RegistrosGateway& registros, Troca& troca,
                    const PedidoEnvio& pedido) {
    StatusEnvio& lido = troca.lido;
    Veredito veredito;
    veredito.Troca = TrocaRegistrada{std::move(troca.envioOculto), {}};
    const auto conclui = [&](auto desfecho) {
        veredito.Troca->XmlRet = MoveToUtf16(std::move(troca.retorno));
        veredito.Desfecho = std::move(desfecho);
        return std::move(veredito);
    };
    const std::string prefixo =
        "Erro " + pedido.Tipo + ": " + "IdEnvio: " + Trim(pedido.IdTessaline) + " - ";

    std::string motivo;
    const std::optional<int32_t> status = LeStatus(lido, prefixo, gateway.Ocultos, motivo);
    if (!status) return conclui(Pendente{std::move(motivo)});
    const Classe classe = ClassificaStatus(*status);
    if (classe == Classe::Aceite) {
        return conclui(Aceito{lido.StatusCode.Texto(), Opcional(lido.StatusMessage),
                              Opcional(lido.protocolo), Opcional(lido.dtHrTransmissao),
                              troca.recebido});
    }
    TextosStatus textos;
    try {
        textos = LeTextosStatus(registros, troca, pedido.Tipo);
    } catch (const Error& e) {
        return conclui(Pendente{e.what()});
    }
    if (classe == Classe::Espera)
        return conclui(Pendente{Espera429(gateway, lido, textos, prefixo)});
    std::string linha = LinhaStatus(lido, textos, *status, prefixo);
    if (classe == Classe::FalhaDoPortal) return conclui(Pendente{std::move(linha)});
    // "Erro: " and the cause, as the refusal's mark records it.
    std::string descricao =
        TextoDescrRetorno(std::string_view(linha).substr(prefixo.size()), "Erro: ");
    return conclui(Recusado{pedido.Tabela, std::move(descricao), std::move(linha)});
}

}  // namespace

int32_t StatusDecimal(std::string_view texto) {
    // XML white space around the number: a pretty-printed answer's status.
    const auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string_view numero = texto;
    while (!numero.empty() && branco(numero.front())) numero.remove_prefix(1);
    while (!numero.empty() && branco(numero.back())) numero.remove_suffix(1);
    try {
        return TextoParaInteiroDecimal(numero);
    } catch (const Error&) {
        // Told with the text as the answer gave it, blanks and all.
    }
    throw Error("'" + std::string(texto) + "' is not a valid integer value");
}

Veredito EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros,
                   const PedidoEnvio& pedido) {
    Troca troca;
    try {
        troca = TrocaEnvio(
            gateway, registros,
            EnvelopeEnvio(gateway, pedido.UrlApi, pedido.PostData, pedido.Tipo, pedido.IdTessaline),
            pedido.Tipo);
    } catch (const Interrupcao&) {
        return {Pendente{U"Envio interrompido pela parada do serviço"_cp, true}, std::nullopt};
    } catch (const Error& falha) {
        return NaoLido(pedido, falha, gateway.Ocultos);  // the transport or the parser
    }
    return JulgaEnvio(gateway, registros, troca, pedido);
}

Veredito JulgaRetorno(const EstadoGateway& gateway, RegistrosGateway& registros, std::string corpo,
                      const PedidoEnvio& pedido) {
    Troca troca;
    troca.carimbo = CarimboEnvio();
    try {
        LeRecebido(troca, std::move(corpo), registros, pedido.Tipo, gateway.Ocultos);
    } catch (const Error& falha) {
        return NaoLido(pedido, falha, gateway.Ocultos);
    }
    return JulgaEnvio(gateway, registros, troca, pedido);
}

}  // namespace tav
