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
                          const std::string& IdTessaline, THttpVerb Verbo) {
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
    corpo += NomeVerbo(Verbo);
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
                const std::string& Tipo, bool GravaCopia, const Segredos& segredos) {
    troca.recebido = Agora();
    troca.retorno = DecodificaRetorno(recebido);
    segredos.OcultaNoLugar(troca.retorno);
    if (GravaCopia)
        CopiaOpcional(registros, "SendRestRet_" + troca.carimbo + ".xml", Tipo, troca.retorno);

    // Read ahead, so that the body is gone before the answer's text is logged.
    troca.lido = LeStatusEnvioCorpo(std::move(recebido));
    OcultaLido(troca.lido, segredos);
    LiberaFolga(troca.retorno);
}

// The first bytes of an answer, cut back to a character's start: a UTF-8
// sequence cut in two would make the whole copy unreadable.
void CortaEmCaractere(std::string& bytes) {
    size_t inicio = bytes.size();
    while (inicio > 0 && bytes.size() - inicio < 4 &&
           (static_cast<unsigned char>(bytes[inicio - 1]) & 0xC0) == 0x80)
        --inicio;
    if (inicio == 0) return;
    const auto primeiro = static_cast<unsigned char>(bytes[inicio - 1]);
    const size_t comprimento = primeiro >= 0xF0   ? 4
                               : primeiro >= 0xE0 ? 3
                               : primeiro >= 0xC0 ? 2
                                                  : 1;
    if (inicio - 1 + comprimento > bytes.size()) bytes.resize(inicio - 1);
}

// An answer past the memory limit: the dump and the integration log get its
// first bytes and say it was cut; the verdict is read from the whole answer.
void LeRecebido(Troca& troca, RetornoWebService recebido, RegistrosGateway& registros,
                const std::string& Tipo, bool GravaCopia, const Segredos& segredos) {
    if (!recebido.Excedente) {
        LeRecebido(troca, std::move(recebido.Corpo), registros, Tipo, GravaCopia, segredos);
        return;
    }
    troca.recebido = Agora();
    CortaEmCaractere(recebido.Corpo);
    troca.retorno = DecodificaRetorno(recebido.Corpo);
    segredos.OcultaNoLugar(troca.retorno);
    troca.retorno += "\r\n[Retorno cortado: primeiros " + std::to_string(recebido.Corpo.size()) +
                     " de " + std::to_string(recebido.Excedente->Tamanho()) + " bytes]";
    recebido.Corpo = std::string();
    if (GravaCopia)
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
                 const std::string& envelope, const std::string& Tipo, bool GravaCopia) {
    Troca troca;
    troca.carimbo = CarimboEnvio();
    troca.envioOculto = OcultaSegredos(envelope);
    if (GravaCopia)
        CopiaOpcional(registros, "SendRest_" + troca.carimbo + ".xml", Tipo, troca.envioOculto);

    if (!Espera(gateway.Opcoes, gateway.Opcoes.PausaEnvio)) throw Interrupcao{};

    LeRecebido(troca,
               ChamaWebServiceRetorno(gateway.Parametros.TavUrlWsTessaline, "SendRest", envelope,
                                      gateway.Opcoes.Limites),
               registros, Tipo, GravaCopia, gateway.Ocultos);
    return troca;
}

// "Erro: " and the cause as a refusal records it: without acute accents and
// backquotes, at most 300 characters (read from the cause only as far as
// needed, since a message may be megabytes long).
std::string DescricaoFalha(std::string_view causa) {
    constexpr size_t kMaximo = 300;
    std::string descricao = "Erro: ";
    for (const char c : causa) {
        if (descricao.size() >= kMaximo) break;
        if (c != '\xB4' && c != '`') descricao += c;
    }
    return descricao;
}

// Judges the answer. The decoded answer goes to the integration log's entry
// (as UTF-16, converted piece by piece as it is given up), and a refusal's
// message is made of the detail once the answer is gone: a long answer is
// held in as few copies as possible.
Veredito JulgaEnvio(const EstadoGateway& gateway, RegistrosGateway& registros, Troca& troca,
                    const PedidoEnvio& pedido) {
    const std::string& Tipo = pedido.Tipo;
    StatusEnvio& lido = troca.lido;
    Veredito veredito;
    veredito.Troca = TrocaRegistrada{std::move(troca.envioOculto), {}};
    const auto entrega = [&] { veredito.Troca->XmlRet = MoveToUtf16(std::move(troca.retorno)); };

    const std::string prefixo =
        "Erro " + Tipo + ": " + "IdEnvio: " + Trim(pedido.IdTessaline) + " - ";
    const auto pendente = [&](std::string motivo) {
        entrega();
        veredito.Desfecho = Pendente{std::move(motivo)};
        return std::move(veredito);
    };
    if (!lido.TemStatusResult) {
        // Only a conforming answer may mark the record; anything else, a SOAP
        // fault above all, leaves it pending for the next cycle.
        const std::string falha = lido.TextoFalha ? lido.TextoFalha.Texto() : std::string();
        return pendente(prefixo + (falha.empty() ? "Retorno sem StatusResult" : falha));
    }
    int32_t status = 0;
    try {
        if (!lido.StatusCode) throw Error("StatusResult sem StatusCode");
        status = StatusDecimal(lido.StatusCode.Texto());
    } catch (const Error& e) {
        return pendente(prefixo + gateway.Ocultos.Oculta(e.what()));
    }

    if (static_cast<uint32_t>(status) - 200u < 2u) {
        entrega();
        veredito.Desfecho =
            Aceito{lido.StatusCode.Texto(), Opcional(lido.StatusMessage), Opcional(lido.protocolo),
                   Opcional(lido.dtHrTransmissao), troca.recebido};
        return veredito;
    }

    // Referred to, not copied: a message may be most of a large answer.
    static const std::string kVazio;
    const std::string* mensagem = &kVazio;
    const std::string* detalhe = &kVazio;
    try {
        if (lido.StatusMessage) mensagem = &lido.StatusMessage.Texto();
        if (lido.TemErros) {
            if (pedido.GravaCopia)
                CopiaOpcional(registros, "SendRestTeste_" + troca.carimbo + ".xml", Tipo,
                              lido.MarcacaoErros);
            if (lido.atributo) detalhe = &lido.atributo.Texto();
            if (lido.detalhes) detalhe = &lido.detalhes.Texto();
        }
    } catch (const Error& e) {
        return pendente(e.what());
    }

    if (status == 429) {
        // A wait that cannot be read is the longest one, and the record's
        // line says why.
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
        if (!detalhe->empty()) return pendente(*detalhe);
        // Without a detail the line still says what happened.
        return pendente(prefixo + "Status 429 recebido" +
                        (mensagem->empty() ? std::string() : " (" + *mensagem + ")") +
                        (inutilizavel.empty()
                             ? std::string()
                             : U" com TempoEspera inutilizável: "_cp + inutilizavel) +
                        (completa ? "; aguardados " + std::to_string(segundos) + " s"
                                  : "; espera de " + std::to_string(segundos) + " s interrompida"));
    }

    // The line is made straight from the detail or the message, which are
    // then let go, all before the answer becomes UTF-16: a long message is
    // held once beside the answer's two forms, never twice.
    const std::string numero = detalhe->empty() ? std::to_string(status) + " - " : std::string();
    const std::string_view texto = !detalhe->empty() ? *detalhe : *mensagem;
    std::string linha;
    linha.reserve(prefixo.size() + numero.size() + texto.size());
    linha.append(prefixo).append(numero).append(texto);
    lido = StatusEnvio();  // the message is in the line now
    const std::string_view causa = std::string_view(linha).substr(prefixo.size());
    // A portal failing on its own side has not judged the record: it is
    // relayed again next cycle, as after a 429.
    if (status >= 500 && status <= 599) {
        entrega();
        veredito.Desfecho = Pendente{std::move(linha)};
        return veredito;
    }
    std::string descricao = DescricaoFalha(causa);
    entrega();
    veredito.Desfecho = Recusado{pedido.Tabela, std::move(descricao), std::move(linha)};
    return veredito;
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
        troca = TrocaEnvio(gateway, registros,
                           EnvelopeEnvio(gateway, pedido.UrlApi, pedido.PostData, pedido.Tipo,
                                         pedido.IdTessaline, pedido.Verbo),
                           pedido.Tipo, pedido.GravaCopia);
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
        LeRecebido(troca, std::move(corpo), registros, pedido.Tipo, pedido.GravaCopia,
                   gateway.Ocultos);
    } catch (const Error& falha) {
        return NaoLido(pedido, falha, gateway.Ocultos);
    }
    return JulgaEnvio(gateway, registros, troca, pedido);
}

}  // namespace tav
