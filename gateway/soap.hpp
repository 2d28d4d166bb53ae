#pragma once

// The SOAP side shared by both gateway operations: the envelope frame, the
// transport call and the text conversions of what goes and comes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/http_client.hpp"
#include "gateway/settings.hpp"

namespace tav {

// The request envelope: declaration, soap:Envelope and soap:Body around the
// operation element (xmlns = namespaceWs) holding corpo. One line, values as
// they stand.
std::string MontaEnvelope(std::string_view operacao, std::string_view corpo,
                          std::string_view namespaceWs);

// The configured namespace, or the built-in one when none is configured.
inline std::string_view NamespaceEfetivo(const OpcoesGateway& opcoes) {
    return opcoes.NamespaceWs.empty() ? std::string_view(kNamespaceWsPadrao)
                                      : std::string_view(opcoes.NamespaceWs);
}

// Posts the envelope (code page) to Url as UTF-8, with SOAPAction
// "SoapAction", and gives the answer body as received (UTF-8 bytes), for the
// caller to read by its structure. Raises Error with the transport's text on
// any failure.
std::string ChamaWebServiceCorpo(const std::string& Url, const std::string& SoapAction,
                                 const std::string& Envelope, const LimitesHttp& limites = {});

// An answer body as received: whole in Corpo, or, past limites.MaxResposta,
// whole in Excedente with its first kInicioExcedente bytes in Corpo.
struct RetornoWebService {
    std::string Corpo;
    std::unique_ptr<CorpoExcedente> Excedente;
};

// ChamaWebServiceCorpo, where an answer past the limit is given whole out of
// memory instead of failing the call.
RetornoWebService ChamaWebServiceRetorno(const std::string& Url, const std::string& SoapAction,
                                         const std::string& Envelope,
                                         const LimitesHttp& limites = {});

// ConverteEntidadesXml(corpo, Decodifica), built in one copy of the body:
// the answer's text as the logs and dump files show it.
std::string DecodificaRetorno(std::string_view corpo);

// What the logs and dump files show of an answer past the memory limit: its
// first bytes (RetornoWebService::Corpo) cut back to the last tag or
// reference that starts in them, so that no value is kept in part (a token's
// first half would escape its masking), decoded, and a line saying how much
// of the answer's total bytes that is. With segredos, the answer's part is
// masked before that line is added.
std::string DecodificaInicio(std::string inicio, uint64_t total,
                             const Segredos* segredos = nullptr);

// The entities of the accented letters replaced by the letters, in place:
// what a value read from an answer gets, its markup having been read by the
// parser.
void DecodificaAcentos(std::string& texto);

// Whether "&nome;" is one of the accented letters' entities DecodificaAcentos
// replaces: the portal's texts use them, so an answer may hold them as
// references.
bool EntidadeDeAcento(std::string_view nome);

enum class DirecaoEntidades { Decodifica, Codifica };

// Decodifica: UTF-8 bytes to the code page ("" when not UTF-8), then the
// entities replaced pass by pass. Codifica: the five markup characters
// escaped, non-breaking spaces removed, then UTF-8 bytes.
std::string ConverteEntidadesXml(std::string_view texto, DirecaoEntidades direcao);

// A copy of texto with the content of every element named in nomes masked
// (Segredos::kMascara, text/secrets.hpp).
std::string OcultaSegredos(std::string_view texto, const std::vector<std::string>& nomes);
// The same over every element that carries a secret (kElementosSegredo): what
// each copy of an envelope or an answer gets.
std::string OcultaSegredos(std::string_view texto);

}  // namespace tav
