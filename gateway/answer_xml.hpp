#pragma once

// Reading the gateway's answers: parsing, the depth-first search LocalizaNo
// and the strict rule for an element's text.

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace tav {

// A parsed answer. Texts in and out are the service's code page.
class RespostaXml {
  public:
    // Parses texto; raises Error with the parser's message when it is not
    // well-formed. An empty text gives a document without a document element.
    explicit RespostaXml(std::string_view texto);

    // Null when the document has no document element.
    pugi::xml_node DocumentElement() const { return doc_->document_element(); }

  private:
    std::unique_ptr<pugi::xml_document> doc_;
};

// The first element below inicio (never inicio itself), pre-order in document
// order, whose name as written equals nome, ASCII case ignored. Null if none.
pugi::xml_node LocalizaNo(std::string_view nome, pugi::xml_node inicio);

// The first direct child element named exactly nome; null if none.
pugi::xml_node FilhoDireto(pugi::xml_node no, std::string_view nome);

// The element's text: its only child when that is text or CDATA, "" when it
// has no child; raises Error for any other content.
std::string TextoElemento(pugi::xml_node no);

// The element and its content as XML text, without added whitespace.
std::string MarcacaoElemento(pugi::xml_node no);

}  // namespace tav
