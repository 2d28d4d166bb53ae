#include "gateway/authentication.hpp"

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"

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
    const std::string envelope = MontaEnvelope("Autenticar", corpo, gateway.Opcoes.NamespaceWs);

    registros.GravaLogTexto("Aviso: Iniciou Autenticacao");
    const std::string envioOculto = OcultaSegredos(envelope, {"ConsumerKey", "ConsumerSecret"});
    registros.GravaArquivoXml("Autent.xml", "Autenticar", envioOculto);

    std::string retorno;
    ChamaWebService(p.TavUrlWsTessaline, "Autenticar", envelope, true, retorno,
                    gateway.Opcoes.Limites);

    const std::string retornoOculto =
        OcultaSegredos(retorno, {"jwt_pucomex", "jwt_token", "access_token"});
    registros.GravaArquivoXml("AutentRet.xml", "Autenticar", retornoOculto);
    registros.GravaLogTexto("Aviso: Finalizou Autenticacao");

    std::string statusCode;
    std::string statusMessage;
    if (!retorno.empty()) {
        const RespostaXml resposta(retorno);
        const pugi::xml_node raiz = resposta.DocumentElement();
        if (const pugi::xml_node resultado = LocalizaNo("AutenticarResult", raiz)) {
            const auto guarda = [&resultado](const char* nome, std::string& campo) {
                if (const pugi::xml_node no = FilhoDireto(resultado, nome)) {
                    std::string valor = TextoElemento(no);
                    if (!valor.empty()) campo = std::move(valor);
                }
            };
            guarda("jwt_pucomex", tokens.jwt_pucomex);
            guarda("jwt_token", tokens.jwt_token);
            guarda("access_token", tokens.access_token);
            guarda("StatusCode", statusCode);
            guarda("StatusMessage", statusMessage);
        } else if (const pugi::xml_node mensagem = LocalizaNo("StatusMessage", raiz)) {
            statusMessage = TextoElemento(mensagem);
        }
        if (tokens.jwt_pucomex.empty()) registros.GravaLogTexto("Erro: " + statusMessage);
        const std::string erro = !tokens.access_token.empty() && !tokens.jwt_pucomex.empty()
                                     ? std::string()
                                     : statusCode + " - " + statusMessage;
        registros.GravaLogIntegracao(0, "Autenticar", erro, envioOculto, retornoOculto);
    } else {
        registros.GravaLogIntegracao(0, "Autenticar", "RetWs vazio.", envioOculto, "");
    }

    if (statusCode != "0") {
        registros.GravaLogTexto("Erro: " + statusMessage);
        registros.GravaLog("Erro na Autenticação: " + statusMessage, "L");
    }
}

}  // namespace tav
