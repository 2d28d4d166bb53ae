#include "gateway/relay.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "gateway/answer_xml.hpp"
#include "gateway/dump_files.hpp"
#include "gateway/soap.hpp"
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

// The SOAP fault's faultstring, when the answer is a fault; "" otherwise.
std::string TextoFalhaSoap(pugi::xml_node raiz) {
    for (pugi::xml_node no = raiz; no;) {
        const std::string_view nome = no.name();
        const size_t dp = nome.find(':');
        if (no.type() == pugi::node_element &&
            (dp == std::string_view::npos ? nome : nome.substr(dp + 1)) == "Fault") {
            const pugi::xml_node texto = FilhoDireto(no, "faultstring");
            return texto ? TextoElemento(texto) : std::string();
        }
        // Pre-order walk through links, bounded in stack whatever the depth.
        if (no.first_child()) {
            no = no.first_child();
            continue;
        }
        while (no != raiz && !no.next_sibling()) no = no.parent();
        if (no == raiz) break;
        no = no.next_sibling();
    }
    return {};
}

std::string TabelaFalha(const std::string& Tipo) {
    if (Tipo == "Georreferenciamento") return "GeorreferenciamentoEnv";
    if (Tipo == "Indisponibilidade") return "IndisponibilidadeEquipamento";
    return Tipo;
}

int32_t InteiroDoFilho(pugi::xml_node pai, const char* nome) {
    const pugi::xml_node no = FilhoDireto(pai, nome);
    if (!no) throw Error(std::string("StatusResult sem ") + nome);
    return TextoParaInteiro(TextoElemento(no));
}

void Envia(const EstadoGateway& gateway, RegistrosGateway& registros, const std::string& UrlApi,
           const std::string& PostData, const std::string& Tipo, const std::string& IdTessaline,
           THttpVerb Verbo, bool GravaCopia, std::string& Retorno, RespostaXml* RetornoXml,
           const AoAceitar& aceito) {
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
    if (GravaCopia) CopiaOpcional(registros, "SendRest_" + carimbo + ".xml", Tipo, envioOculto);

    if (!Espera(gateway.Opcoes, gateway.Opcoes.PausaEnvio))
        throw EnvioInterrompido("Envio interrompido pela parada do serviço");

    std::string retorno;
    ChamaWebService(gateway.Parametros.TavUrlWsTessaline, "SendRest", envelope, true, retorno,
                    gateway.Opcoes.Limites);
    if (GravaCopia) CopiaOpcional(registros, "SendRestRet_" + carimbo + ".xml", Tipo, retorno);

    RespostaXml resposta(retorno);
    const pugi::xml_node raiz = resposta.DocumentElement();

    // The status is judged before the integration log entry, so that an
    // acceptance reaches the caller's memory before anything that may fail on
    // the site database; a failure to read it still comes after the entry.
    const pugi::xml_node resultado = LocalizaNo("StatusResult", raiz);
    std::exception_ptr falhaStatus;
    int32_t status = 0;
    if (resultado) {
        try {
            status = InteiroDoFilho(resultado, "StatusCode");
        } catch (...) {
            falhaStatus = std::current_exception();
        }
    }
    if (resultado && !falhaStatus && static_cast<uint32_t>(status) - 200u < 2u && aceito)
        aceito(resposta);

    registros.GravaLogIntegracao(TextoParaInteiro(IdTessaline), Tipo, "Envio", envioOculto,
                                 retorno);

    const std::string prefixo = "Erro " + Tipo + ": " + "IdEnvio: " + Trim(IdTessaline) + " - ";
    if (!resultado) {
        // Only a conforming answer may mark the record; anything else leaves
        // it pending for the next cycle.
        const std::string falha = TextoFalhaSoap(raiz);
        throw Error(prefixo + (falha.empty() ? "Retorno sem StatusResult" : falha));
    }
    if (falhaStatus) std::rethrow_exception(falhaStatus);

    const pugi::xml_node noMensagem = FilhoDireto(resultado, "StatusMessage");
    const std::string mensagem = noMensagem ? TextoElemento(noMensagem) : std::string();

    std::string detalhe;
    const pugi::xml_node erros = LocalizaNo("Erros", raiz);
    if (erros && erros.first_child()) {
        if (GravaCopia)
            CopiaOpcional(registros, "SendRestTeste_" + carimbo + ".xml", Tipo,
                          MarcacaoElemento(erros));
        if (const pugi::xml_node no = FilhoDireto(erros, "atributo")) detalhe = TextoElemento(no);
        if (const pugi::xml_node no = FilhoDireto(erros, "detalhes")) detalhe = TextoElemento(no);
    }

    if (status == 429) {
        const int32_t pedidos = InteiroDoFilho(resultado, "TempoEspera");
        const int32_t segundos = std::clamp(pedidos, 0, kEsperaMaxima429);
        const bool completa =
            segundos == 0 || Espera(gateway.Opcoes, static_cast<long long>(segundos) * 1000);
        if (!detalhe.empty()) throw Error(detalhe);
        // Without a detail the line still says what happened.
        throw Error(prefixo + "Status 429 recebido" +
                    (mensagem.empty() ? std::string() : " (" + mensagem + ")") +
                    (completa ? "; aguardados " + std::to_string(segundos) + " s"
                              : "; espera de " + std::to_string(segundos) + " s interrompida"));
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
    if (RetornoXml) *RetornoXml = std::move(resposta);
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
               THttpVerb Verbo, bool GravaCopia, std::string& Retorno, RespostaXml& RetornoXml,
               const AoAceitar& aceito) {
    Envia(gateway, registros, UrlApi, PostData, Tipo, IdTessaline, Verbo, GravaCopia, Retorno,
          &RetornoXml, aceito);
}

}  // namespace tav
