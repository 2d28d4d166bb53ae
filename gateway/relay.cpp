#include "gateway/relay.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "gateway/answer_xml.hpp"
#include "gateway/dump_files.hpp"
#include "gateway/soap.hpp"
#include "text/codepage.hpp"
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
    const DataHora t = Agora();
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04d%02d%02d_%02d%02d%02d%03d", t.Ano, t.Mes, t.Dia, t.Hora,
                  t.Minuto, t.Segundo, t.Milissegundo);
    return texto;
}

std::string TabelaFalha(const std::string& Tipo) {
    if (Tipo == "Georreferenciamento") return "GeorreferenciamentoEnv";
    if (Tipo == "Indisponibilidade") return "IndisponibilidadeEquipamento";
    return Tipo;
}

int32_t InteiroDoFilho(const TextoLido& filho, const char* nome) {
    if (!filho) throw Error(std::string("StatusResult sem ") + nome);
    return TextoParaInteiro(filho.Texto());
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
};

// Dumps the request, pauses, calls, dumps the answer and reads it. Raises
// EnvioInterrompido when a stop cuts the pause short.
Troca TrocaEnvio(const EstadoGateway& gateway, RegistrosGateway& registros,
                 const std::string& envelope, const std::string& Tipo, bool GravaCopia) {
    Troca troca;
    troca.carimbo = CarimboEnvio();
    troca.envioOculto = OcultaSegredos(envelope, {"jwt_pucomex", "access_token", "jwt_token"});
    if (GravaCopia)
        CopiaOpcional(registros, "SendRest_" + troca.carimbo + ".xml", Tipo, troca.envioOculto);

    if (!Espera(gateway.Opcoes, gateway.Opcoes.PausaEnvio))
        throw EnvioInterrompido("Envio interrompido pela parada do serviço");

    std::string recebido = ChamaWebServiceCorpo(gateway.Parametros.TavUrlWsTessaline, "SendRest",
                                                envelope, gateway.Opcoes.Limites);
    troca.retorno = DecodificaRetorno(recebido);
    if (GravaCopia)
        CopiaOpcional(registros, "SendRestRet_" + troca.carimbo + ".xml", Tipo, troca.retorno);

    // Read ahead, so that the body is gone before the answer's text is logged.
    troca.lido = LeStatusEnvioCorpo(std::move(recebido));
    LiberaFolga(troca.retorno);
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

// Judges the answer: hands an acceptance to `aceito`, writes the integration
// log entry, and raises Error for anything but an acceptance (a refusal is
// recorded through GravaFalha first; a 429 waits the time asked for first).
// Anything but an acceptance takes the decoded answer for the log entry, and
// the message once the error is made of it: a long answer is held in as few
// copies as possible.
void JulgaEnvio(const EstadoGateway& gateway, RegistrosGateway& registros, Troca& troca,
                const std::string& Tipo, const std::string& IdTessaline, bool GravaCopia,
                const AoAceitar& aceito) {
    StatusEnvio& lido = troca.lido;
    // The status is judged before the integration log entry, so that an
    // acceptance reaches the caller's memory before anything that may fail on
    // the site database; a failure to read it still comes after the entry.
    std::exception_ptr falhaStatus;
    int32_t status = 0;
    if (lido.TemStatusResult) {
        try {
            status = InteiroDoFilho(lido.StatusCode, "StatusCode");
        } catch (...) {
            falhaStatus = std::current_exception();
        }
    }
    const bool aceite =
        lido.TemStatusResult && !falhaStatus && static_cast<uint32_t>(status) - 200u < 2u;
    if (aceite && aceito) aceito(lido);

    // An acceptance hands the decoded answer back to the caller.
    registros.GravaLogIntegracao(
        TextoParaInteiro(IdTessaline), Tipo, "Envio", troca.envioOculto,
        aceite ? Cp1252ToUtf16(troca.retorno) : MoveToUtf16(std::move(troca.retorno)));

    const std::string prefixo = "Erro " + Tipo + ": " + "IdEnvio: " + Trim(IdTessaline) + " - ";
    if (!lido.TemStatusResult) {
        // Only a conforming answer may mark the record; anything else, a SOAP
        // fault above all, leaves it pending for the next cycle.
        const std::string falha = lido.TextoFalha ? lido.TextoFalha.Texto() : std::string();
        throw Error(prefixo + (falha.empty() ? "Retorno sem StatusResult" : falha));
    }

    if (falhaStatus) std::rethrow_exception(falhaStatus);
    // Referred to, not copied: a message may be most of a large answer.
    static const std::string kVazio;
    const std::string& mensagem = lido.StatusMessage ? lido.StatusMessage.Texto() : kVazio;

    const std::string* detalhe = &kVazio;
    if (lido.TemErros) {
        if (GravaCopia)
            CopiaOpcional(registros, "SendRestTeste_" + troca.carimbo + ".xml", Tipo,
                          lido.MarcacaoErros);
        if (lido.atributo) detalhe = &lido.atributo.Texto();
        if (lido.detalhes) detalhe = &lido.detalhes.Texto();
    }

    if (status == 429) {
        const int32_t pedidos = InteiroDoFilho(lido.TempoEspera, "TempoEspera");
        const int32_t segundos = std::clamp(pedidos, 0, kEsperaMaxima429);
        const bool completa =
            segundos == 0 || Espera(gateway.Opcoes, static_cast<long long>(segundos) * 1000);
        if (!detalhe->empty()) throw Error(*detalhe);
        // Without a detail the line still says what happened.
        throw Error(prefixo + "Status 429 recebido" +
                    (mensagem.empty() ? std::string() : " (" + mensagem + ")") +
                    (completa ? "; aguardados " + std::to_string(segundos) + " s"
                              : "; espera de " + std::to_string(segundos) + " s interrompida"));
    }

    if (!aceite) {
        std::string causa =
            !detalhe->empty() ? *detalhe : std::to_string(status) + " - " + mensagem;
        lido = StatusEnvio();  // the message is in causa now
        registros.GravaFalha(TabelaFalha(Tipo), IdTessaline, DescricaoFalha(causa));
        std::string linha = prefixo;
        linha.reserve(prefixo.size() + causa.size());
        linha += causa;
        std::string().swap(causa);
        throw Error(linha);
    }
}

void Envia(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
           const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
           THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio* RetornoLido,
           const AoAceitar& aceito) {
    Troca troca = TrocaEnvio(gateway, registros,
                             EnvelopeEnvio(gateway, UrlApi, PostData, Tipo, IdTessaline, Verbo),
                             Tipo, GravaCopia);
    JulgaEnvio(gateway, registros, troca, Tipo, IdTessaline, GravaCopia, aceito);
    Retorno = std::move(troca.retorno);
    if (RetornoLido) *RetornoLido = std::move(troca.lido);
}

}  // namespace

void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno) {
    Envia(gateway, registros, UrlApi, PostData, Tipo, IdTessaline, Verbo, GravaCopia, Retorno,
          nullptr, {});
}

void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio& RetornoLido,
               const AoAceitar& aceito) {
    Envia(gateway, registros, UrlApi, PostData, Tipo, IdTessaline, Verbo, GravaCopia, Retorno,
          &RetornoLido, aceito);
}

}  // namespace tav
