#include "gateway/relay.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

void Espera(const OpcoesGateway& opcoes, long long milissegundos) {
    if (opcoes.Espera) {
        opcoes.Espera(milissegundos);
    } else {
        Aguarda(static_cast<int32_t>(std::min<long long>(milissegundos, INT32_MAX)));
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

void Envia(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
           const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
           THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio* RetornoLido) {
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
    const std::string envelope = MontaEnvelope("SendRest", corpo, NamespaceEfetivo(gateway.Opcoes));

    const std::string carimbo = CarimboEnvio();
    const std::string envioOculto =
        OcultaSegredos(envelope, {"jwt_pucomex", "access_token", "jwt_token"});
    if (GravaCopia) registros.GravaArquivoXml("SendRest_" + carimbo + ".xml", Tipo, envioOculto);

    Espera(gateway.Opcoes, gateway.Opcoes.PausaEnvio);

    std::string recebido = ChamaWebServiceCorpo(gateway.Parametros.TavUrlWsTessaline, "SendRest",
                                                envelope, gateway.Opcoes.Limites);
    std::string retorno = DecodificaRetorno(recebido);
    if (GravaCopia) registros.GravaArquivoXml("SendRestRet_" + carimbo + ".xml", Tipo, retorno);

    // Read ahead, so that the parsed answer is gone before its text is logged.
    StatusEnvio lido = LeStatusEnvio(RespostaXml::DoCorpo(std::move(recebido), "SendRestResult"));
    registros.GravaLogIntegracao(TextoParaInteiro(IdTessaline), Tipo, "Envio", envioOculto,
                                 retorno);

    const std::string prefixo = "Erro " + Tipo + ": " + "IdEnvio: " + Trim(IdTessaline) + " - ";
    if (!lido.TemStatusResult) {
        // Only a conforming answer may mark the record; anything else, a SOAP
        // fault above all, leaves it pending for the next cycle.
        const std::string falha = lido.TextoFalha ? lido.TextoFalha.Texto() : std::string();
        throw Error(prefixo + (falha.empty() ? "Retorno sem StatusResult" : falha));
    }

    const int32_t status = InteiroDoFilho(lido.StatusCode, "StatusCode");
    const std::string mensagem = lido.StatusMessage ? lido.StatusMessage.Texto() : std::string();

    std::string detalhe;
    if (lido.TemErros) {
        if (GravaCopia)
            registros.GravaArquivoXml("SendRestTeste_" + carimbo + ".xml", Tipo,
                                      lido.MarcacaoErros);
        if (lido.atributo) detalhe = lido.atributo.Texto();
        if (lido.detalhes) detalhe = lido.detalhes.Texto();
    }

    if (status == 429) {
        const int32_t segundos = InteiroDoFilho(lido.TempoEspera, "TempoEspera");
        if (segundos > 0) Espera(gateway.Opcoes, static_cast<long long>(segundos) * 1000);
        throw Error(detalhe);
    }

    if (static_cast<uint32_t>(status) - 200u >= 2u) {
        const std::string causa =
            !detalhe.empty() ? detalhe : std::to_string(status) + " - " + mensagem;
        std::string descricao = "Erro: " + causa;
        std::erase(descricao, '\xB4');
        std::erase(descricao, '`');
        if (descricao.size() > 300) descricao.resize(300);
        registros.GravaFalha(TabelaFalha(Tipo), IdTessaline, descricao);
        throw Error(prefixo + causa);
    }

    Retorno = std::move(retorno);
    if (RetornoLido) *RetornoLido = std::move(lido);
}

}  // namespace

void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno) {
    Envia(gateway, registros, UrlApi, PostData, Tipo, IdTessaline, Verbo, GravaCopia, Retorno,
          nullptr);
}

void EnviaRest(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
               const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno, StatusEnvio& RetornoLido) {
    Envia(gateway, registros, UrlApi, PostData, Tipo, IdTessaline, Verbo, GravaCopia, Retorno,
          &RetornoLido);
}

}  // namespace tav
