#include "gateway/authentication.hpp"

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

void AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros) {
    const ParametrosGateway& p = gateway.Parametros;
    TokensPortal& tokens = gateway.Tokens;

    std::string corpo;
    corpo += "      <req>";
    corpo += "        <URL>" + p.TavUrlWsAutenticar + "</URL>";
    corpo += "        <SerialNumber>" + p.TavSerialCert + "</SerialNumber>";
    corpo += "        <ConsumerKey>" + p.TavConsumerKey + "</ConsumerKey>";
    corpo += "        <ConsumerSecret>" + p.TavConsumerSecret + "</ConsumerSecret>";
    corpo += "        <Perfil>" + p.TavPerfil + "</Perfil>";
    corpo += "      </req>";
    const std::string envelope =
        MontaEnvelope("Autenticar", corpo, NamespaceEfetivo(gateway.Opcoes));

    registros.GravaLogTexto("Aviso: Iniciou Autenticacao");
    const std::string envioOculto = OcultaSegredos(envelope, {"ConsumerKey", "ConsumerSecret"});
    registros.GravaArquivoXml("Autent.xml", "Autenticar", envioOculto);

    std::string recebido =
        ChamaWebServiceCorpo(p.TavUrlWsTessaline, "Autenticar", envelope, gateway.Opcoes.Limites);
    const std::string retorno = DecodificaRetorno(recebido);

    const std::string retornoOculto =
        OcultaSegredos(retorno, {"jwt_pucomex", "jwt_token", "access_token"});
    registros.GravaArquivoXml("AutentRet.xml", "Autenticar", retornoOculto);
    registros.GravaLogTexto("Aviso: Finalizou Autenticacao");

    std::string statusCode;
    std::string statusMessage;
    bool recebeuPucomex = false;
    bool recebeuAccess = false;
    if (!retorno.empty()) {
        // Read by structure: a SOAP fault brings no tokens, whatever it holds.
        const RespostaAutenticar lido = LeAutenticarCorpo(std::move(recebido));
        if (lido.TemResultado) {
            const auto guarda = [](const TextoLido& no, std::string& campo) {
                if (no) {
                    std::string valor = no.Texto();
                    if (!valor.empty()) {
                        campo = std::move(valor);
                        return true;
                    }
                }
                return false;
            };
            recebeuPucomex = guarda(lido.jwt_pucomex, tokens.jwt_pucomex);
            guarda(lido.jwt_token, tokens.jwt_token);
            recebeuAccess = guarda(lido.access_token, tokens.access_token);
            guarda(lido.StatusCode, statusCode);
            guarda(lido.StatusMessage, statusMessage);
        } else if (lido.MensagemAvulsa) {
            statusMessage = lido.MensagemAvulsa.Texto();
        }
        if (tokens.jwt_pucomex.empty()) registros.GravaLogTexto("Erro: " + statusMessage);
        // Judged on this answer, not on tokens left from an earlier one, so
        // that a refusal is never logged as a clean exchange.
        const std::string erro =
            recebeuAccess && recebeuPucomex ? std::string() : statusCode + " - " + statusMessage;
        registros.GravaLogIntegracao(0, "Autenticar", erro, envioOculto,
                                     Cp1252ToUtf16(retornoOculto));
    } else {
        registros.GravaLogIntegracao(0, "Autenticar", "RetWs vazio.", envioOculto, u"");
    }

    if (statusCode != "0") {
        registros.GravaLogTexto("Erro: " + statusMessage);
        registros.GravaLog(U"Erro na Autenticação: "_cp + statusMessage, "L");
    }
}

}  // namespace tav
