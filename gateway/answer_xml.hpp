#pragma once

// Reading the gateway's answers: parsing, the depth-first search LocalizaNo
// and the strict rule for an element's text.

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>

#include "text/secrets.hpp"

namespace tav {

// A parsed answer, read by its structure. Texts out are the service's code
// page.
//
// A SOAP fault is a failure whatever it holds: its content is never searched.
// Where the operation's result element holds an XML document as escaped text,
// that text is parsed as a document of its own and the readers search it.
class RespostaXml {
  public:
    // Parses texto, a text in the code page; raises Error with the parser's
    // message when it does not parse (the parser's own leniency stands). An empty text gives a
    // document without a document element.
    explicit RespostaXml(std::string_view texto);

    // The gateway's answer body as received (UTF-8 bytes), parsed in place.
    // resultado names the operation's result element ("SendRestResult"). A
    // body that is not UTF-8 reads as an empty answer.
    static RespostaXml DoCorpo(std::string corpo, std::string_view resultado);

    // A document an operation's result carried, as text already decoded: the
    // result and what the readers search.
    static RespostaXml DoDocumentoCarregado(std::string texto);

    RespostaXml(RespostaXml&&) noexcept;
    RespostaXml& operator=(RespostaXml&&) noexcept;
    ~RespostaXml();

    // Null when the document has no document element.
    pugi::xml_node DocumentElement() const { return doc_->document_element(); }

    // Where the readers search: the document the result carries, or the
    // document element; null for a SOAP fault or an empty answer.
    pugi::xml_node Conteudo() const { return conteudo_; }

    // The operation's result: the document it carries, or the result element
    // itself; null when there is none or the answer is a SOAP fault.
    pugi::xml_node Resultado() const { return resultado_; }

    // The SOAP fault element; null when the answer is not a fault.
    pugi::xml_node Falha() const { return falha_; }

  private:
    RespostaXml() = default;
    // confere: only a well-formed document is read (a body as received).
    void Le(std::string_view resultado, bool confere);

    // The parsed bytes: the nodes point into them, so they never move.
    std::unique_ptr<std::string> texto_;
    std::unique_ptr<pugi::xml_document> doc_, interno_;
    pugi::xml_node conteudo_, resultado_, falha_;
};

// The first element below inicio (never inicio itself), pre-order in document
// order, whose name as written equals nome, ASCII case ignored. Null if none.
pugi::xml_node LocalizaNo(std::string_view nome, pugi::xml_node inicio);

// The first direct child element named exactly nome; null if none.
pugi::xml_node FilhoDireto(pugi::xml_node no, std::string_view nome);

// The element's text: its only child when that is text or CDATA, "" when it
// has no child; raises Error for any other content. The accented letters'
// entities are replaced by the letters.
std::string TextoElemento(pugi::xml_node no);

// The element and its content as XML text, without added whitespace.
std::string MarcacaoElemento(pugi::xml_node no);

// An element's text read ahead of its use, so that the parsed answer can go
// before its text is logged: absent, its text, or the error its reading
// raised, raised again when the text is asked for.
class TextoLido {
  public:
    TextoLido() = default;
    explicit TextoLido(pugi::xml_node no);
    // Present with its text, or with the error asking for it raises.
    static TextoLido Lido(std::string texto);
    static TextoLido Falho(std::string erro);
    explicit operator bool() const { return presente_; }
    const std::string& Texto() const;
    // The text read with the secrets masked: what the answer says is the
    // outside's. An error's text is the reader's own, and stays.
    void Oculta(const Segredos& segredos) { segredos.OcultaNoLugar(texto_); }

  private:
    bool presente_ = false;
    std::string texto_, erro_;
};

// Raises Error, naming the first fault, when utf8 is not a well-formed XML
// document (fragmento: well-formed content, as a carried document may be
// several elements): one document element with only white space, comments
// and processing instructions around it, the declaration only at the start,
// no document type declaration (a SOAP message has none), unique
// attributes, references only to the five named entities, the accented
// letters' entities and characters XML allows. One pass, memory bounded by
// the depth of nesting.
void ConfereXml(std::string_view utf8, bool fragmento);

// The reasons an answer with a StatusResult is unreadable.
inline constexpr std::string_view kStatusResultForaDoLugar =
    "StatusResult fora do resultado da operacao";
inline constexpr std::string_view kStatusCodeRepetido = "StatusResult com mais de um StatusCode";

// What a SendRest answer says.
struct StatusEnvio {
    bool Falha = false;    // a SOAP fault
    TextoLido TextoFalha;  // its faultstring
    bool TemStatusResult = false;
    TextoLido StatusCode, StatusMessage, TempoEspera, protocolo, dtHrTransmissao;
    bool TemErros = false;  // an "Erros" element with content
    std::string MarcacaoErros;
    TextoLido atributo, detalhes;
};

StatusEnvio LeStatusEnvio(const RespostaXml& resposta);

// What an Autenticar answer says: the result's direct children or, when
// there is no result, the first "StatusMessage" anywhere.
struct RespostaAutenticar {
    bool TemResultado = false;
    TextoLido jwt_pucomex, jwt_token, access_token, StatusCode, StatusMessage;
    TextoLido MensagemAvulsa;
};

RespostaAutenticar LeAutenticar(const RespostaXml& resposta);

// The direct children each reading takes as text, and the field each fills;
// both readers read from these.
template <class Lido>
struct CampoLido {
    std::string_view nome;
    TextoLido Lido::*campo;
};
inline constexpr CampoLido<StatusEnvio> kCamposStatusResult[] = {
    {"StatusCode", &StatusEnvio::StatusCode},
    {"StatusMessage", &StatusEnvio::StatusMessage},
    {"TempoEspera", &StatusEnvio::TempoEspera},
    {"protocolo", &StatusEnvio::protocolo},
    {"dtHrTransmissao", &StatusEnvio::dtHrTransmissao}};
inline constexpr CampoLido<StatusEnvio> kCamposErros[] = {{"atributo", &StatusEnvio::atributo},
                                                          {"detalhes", &StatusEnvio::detalhes}};
inline constexpr CampoLido<RespostaAutenticar> kCamposAutenticar[] = {
    {"jwt_pucomex", &RespostaAutenticar::jwt_pucomex},
    {"jwt_token", &RespostaAutenticar::jwt_token},
    {"access_token", &RespostaAutenticar::access_token},
    {"StatusCode", &RespostaAutenticar::StatusCode},
    {"StatusMessage", &RespostaAutenticar::StatusMessage}};

// The same readings straight from an answer body as received (UTF-8 bytes),
// read forward without building its tree: the body and the values read are
// what it costs. Outcomes, values and errors are those of the readings above
// over RespostaXml::DoCorpo; an answer the forward reader cannot vouch for is
// read that way. The body's bytes are used up.
StatusEnvio LeStatusEnvioCorpo(std::string corpo);
RespostaAutenticar LeAutenticarCorpo(std::string corpo);

// LeStatusEnvioCorpo and LeAutenticarCorpo over an answer too large to hold
// as a tree (kept out of memory, its bytes changed in place): the forward
// reader alone, so that the memory is the values read. Where that reader
// would hand the answer to the tree readers, it is unreadable (Error), as one
// that is not well-formed.
StatusEnvio LeStatusEnvioExcedente(std::span<char> corpo);
RespostaAutenticar LeAutenticarExcedente(std::span<char> corpo);

// How many answers (or carried documents) these two handed to the tree
// readers since the start: for tests and diagnosis.
uint64_t LeiturasPelaArvore();

}  // namespace tav
