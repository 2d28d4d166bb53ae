#include "gateway/authentication.hpp"

#include <exception>
#include <vector>

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/secrets.hpp"

namespace tav {

namespace {

// The Autenticar envelope, the credentials in clear: they are hidden only
// where the envelope is written down.
std::string EnvelopeAutenticar(const EstadoGateway& gateway) {
    const ParametrosGateway& p = gateway.Parametros;
    std::string corpo;
    corpo += "      <req>";
    corpo += "        <URL>" + p.TavUrlWsAutenticar + "</URL>";
    corpo += "        <SerialNumber>" + p.TavSerialCert + "</SerialNumber>";
    corpo += "        <ConsumerKey>" + p.TavConsumerKey + "</ConsumerKey>";
    corpo += "        <ConsumerSecret>" + p.TavConsumerSecret + "</ConsumerSecret>";
    corpo += "        <Perfil>" + p.TavPerfil + "</Perfil>";
    corpo += "      </req>";
    return MontaEnvelope("Autenticar", corpo, NamespaceEfetivo(gateway.Opcoes));
}

// What an answer says, for the logs.
struct LidoAutenticar {
    std::string statusCode, statusMessage;
    bool recebeuPucomex = false, recebeuAccess = false;
};

// Reads an answer by its structure (a SOAP fault brings no tokens, whatever
// it holds) and keeps every non-empty token in tokens.
LidoAutenticar LeResposta(std::string recebido, TokensPortal& tokens) {
    LidoAutenticar saida;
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
        saida.recebeuPucomex = guarda(lido.jwt_pucomex, tokens.jwt_pucomex);
        guarda(lido.jwt_token, tokens.jwt_token);
        saida.recebeuAccess = guarda(lido.access_token, tokens.access_token);
        guarda(lido.StatusCode, saida.statusCode);
        guarda(lido.StatusMessage, saida.statusMessage);
    } else if (lido.MensagemAvulsa) {
        saida.statusMessage = lido.MensagemAvulsa.Texto();
    }
    return saida;
}

}  // namespace

std::string OcultaRetornoAutenticar(std::string_view retorno, const TokensPortal& tokens) {
    const Segredos valores([&tokens] {
        return std::vector<std::string>{tokens.jwt_pucomex, tokens.jwt_token, tokens.access_token};
    });
    return valores.Oculta(OcultaSegredos(retorno));
}

void AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros) {
    const std::string envelope = EnvelopeAutenticar(gateway);
    registros.GravaLogTexto("Aviso: Iniciou Autenticacao");
    const std::string envioOculto = OcultaSegredos(envelope);
    registros.GravaArquivoXml("Autent.xml", "Autenticar", envioOculto);

    // What comes back is the outside's: the transport's failure may quote the
    // gateway, and the answer, its copies and what is read from it are masked
    // before they are handed out.
    const Segredos& segredos = gateway.Ocultos;
    std::string recebido;
    try {
        recebido = ChamaWebServiceCorpo(gateway.Parametros.TavUrlWsTessaline, "Autenticar",
                                        envelope, gateway.Opcoes.Limites);
    } catch (const Error& falha) {
        segredos.Relanca(falha);
    }
    const std::string retorno = DecodificaRetorno(recebido);
    // Read before the answer is written down, so that what the reader took
    // is masked by value as well: the masking by name does not read the
    // answer as the reader does (a carried document, an odd tag).
    LidoAutenticar lido;
    std::exception_ptr falhaLeitura;
    if (!retorno.empty()) {
        try {
            lido = LeResposta(std::move(recebido), gateway.Tokens);
            segredos.OcultaNoLugar(lido.statusCode);
            segredos.OcultaNoLugar(lido.statusMessage);
        } catch (const Error& falha) {
            try {
                segredos.Relanca(falha);
            } catch (const Error&) {
                falhaLeitura = std::current_exception();
            }
        }
    }
    const std::string retornoOculto =
        segredos.Oculta(OcultaRetornoAutenticar(retorno, gateway.Tokens));
    registros.GravaArquivoXml("AutentRet.xml", "Autenticar", retornoOculto);
    registros.GravaLogTexto("Aviso: Finalizou Autenticacao");
    if (falhaLeitura) std::rethrow_exception(falhaLeitura);

    if (!retorno.empty()) {
        if (gateway.Tokens.jwt_pucomex.empty())
            registros.GravaLogTexto("Erro: " + lido.statusMessage);
        // Judged on this answer, not on tokens left from an earlier one, so
        // that a refusal is never logged as a clean exchange.
        const std::string erro = lido.recebeuAccess && lido.recebeuPucomex
                                     ? std::string()
                                     : lido.statusCode + " - " + lido.statusMessage;
        registros.GravaLogIntegracao(0, "Autenticar", erro, envioOculto,
                                     Cp1252ToUtf16(retornoOculto));
    } else {
        registros.GravaLogIntegracao(0, "Autenticar", "RetWs vazio.", envioOculto, u"");
    }

    if (lido.statusCode != "0") {
        registros.GravaLogTexto("Erro: " + lido.statusMessage);
        registros.GravaLog(U"Erro na Autenticação: "_cp + lido.statusMessage, "L");
    }
}

}  // namespace tav
