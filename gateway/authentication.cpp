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
// it holds) and keeps every non-empty token in tokens. An answer past the
// memory limit is read whole from its file.
LidoAutenticar LeResposta(RetornoWebService recebido, TokensPortal& tokens) {
    LidoAutenticar saida;
    const RespostaAutenticar lido = recebido.Excedente
                                        ? LeAutenticarExcedente(recebido.Excedente->Bytes())
                                        : LeAutenticarCorpo(std::move(recebido.Corpo));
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

void SelecionaTokens(EstadoGateway& gateway) {
    const auto guardados = gateway.TokensGuardados.find(CredenciaisDe(gateway.Parametros));
    gateway.Tokens =
        guardados != gateway.TokensGuardados.end() ? guardados->second : TokensPortal{};
}

bool OutrasCredenciaisAutenticadas(const EstadoGateway& gateway) {
    const CredenciaisPortal proprias = CredenciaisDe(gateway.Parametros);
    for (const auto& [credenciais, tokens] : gateway.TokensGuardados)
        if (credenciais != proprias && !tokens.jwt_pucomex.empty()) return true;
    return false;
}

ResultadoAutenticacao AutenticaPortal(EstadoGateway& gateway, RegistrosGateway& registros) {
    const std::string envelope = EnvelopeAutenticar(gateway);
    registros.GravaLogTexto("Aviso: Iniciou Autenticacao");
    const std::string envioOculto = OcultaSegredos(envelope);
    registros.GravaArquivoXml("Autent.xml", "Autenticar", envioOculto);

    // What comes back is the outside's: the transport's failure may quote the
    // gateway, and the answer, its copies and what is read from it are masked
    // before they are handed out.
    const Segredos& segredos = gateway.Ocultos;
    RetornoWebService recebido;
    try {
        recebido = ChamaWebServiceRetorno(gateway.Parametros.TavUrlWsTessaline, "Autenticar",
                                          envelope, gateway.Opcoes.Limites);
    } catch (const Error& falha) {
        segredos.Relanca(falha);
    }
    // Of an answer past the memory limit, the copies show the first part.
    const std::string retorno = recebido.Excedente ? DecodificaInicio(std::move(recebido.Corpo),
                                                                      recebido.Excedente->Tamanho())
                                                   : DecodificaRetorno(recebido.Corpo);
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
        // Kept for the sites that sign in as this one, whatever follows.
        const TokensPortal& t = gateway.Tokens;
        if (!t.jwt_pucomex.empty() || !t.jwt_token.empty() || !t.access_token.empty())
            gateway.TokensGuardados[CredenciaisDe(gateway.Parametros)] = t;
    }
    const std::string retornoOculto =
        segredos.Oculta(OcultaRetornoAutenticar(retorno, gateway.Tokens));
    registros.GravaArquivoXml("AutentRet.xml", "Autenticar", retornoOculto);
    registros.GravaLogTexto("Aviso: Finalizou Autenticacao");
    if (falhaLeitura) std::rethrow_exception(falhaLeitura);

    ResultadoAutenticacao resultado;
    if (!retorno.empty()) {
        if (gateway.Tokens.jwt_pucomex.empty())
            registros.GravaLogTexto("Erro: " + lido.statusMessage);
        // Judged on this answer, not on tokens left from an earlier one, so
        // that a refusal is never logged as a clean exchange.
        if (!lido.recebeuAccess || !lido.recebeuPucomex)
            resultado.Erro = lido.statusCode + " - " + lido.statusMessage;
        registros.GravaLogIntegracao(0, "Autenticar", resultado.Erro, envioOculto,
                                     Cp1252ToUtf16(retornoOculto));
    } else {
        resultado.Erro = "RetWs vazio.";
        registros.GravaLogIntegracao(0, "Autenticar", resultado.Erro, envioOculto, u"");
    }
    resultado.Autenticou = resultado.Erro.empty();

    if (lido.statusCode != "0") {
        registros.GravaLogTexto("Erro: " + lido.statusMessage);
        registros.GravaLog(U"Erro na Autenticação: "_cp + lido.statusMessage, "L");
    }
    return resultado;
}

}  // namespace tav
