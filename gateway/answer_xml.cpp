#include "gateway/answer_xml.hpp"

#include <sstream>

#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

char MinusculaAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IguaisSemCaixaAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (MinusculaAscii(a[i]) != MinusculaAscii(b[i])) return false;
    return true;
}

std::string ParaCodePage(const char* utf8) {
    return Utf8ToCp1252(utf8).value_or(std::string());
}

}  // namespace

RespostaXml::RespostaXml(std::string_view texto) : doc_(std::make_unique<pugi::xml_document>()) {
    if (texto.empty()) return;
    // The text is characters already: its own encoding declaration plays no part.
    const std::string utf8 = Cp1252ToUtf8(texto);
    const pugi::xml_parse_result r =
        doc_->load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        throw Error(std::string(r.description()) + " (offset " + std::to_string(r.offset) + ")");
    // The parser is lenient here; a document has one document element.
    int elementos = 0;
    for (pugi::xml_node no = doc_->first_child(); no; no = no.next_sibling())
        if (no.type() == pugi::node_element && ++elementos > 1)
            throw Error("Only one top level element is allowed in an XML document");
}

// Walks the tree through parent and sibling links, so that no depth of
// nesting can exhaust the stack.
pugi::xml_node LocalizaNo(std::string_view nome, pugi::xml_node inicio) {
    if (!inicio) return {};
    const std::string alvo = Cp1252ToUtf8(nome);
    pugi::xml_node no = inicio.first_child();
    while (no) {
        if (no.type() == pugi::node_element && IguaisSemCaixaAscii(no.name(), alvo)) return no;
        if (pugi::xml_node filho = no.first_child()) {
            no = filho;
            continue;
        }
        while (no != inicio && !no.next_sibling()) no = no.parent();
        if (no == inicio) return {};
        no = no.next_sibling();
    }
    return {};
}

pugi::xml_node FilhoDireto(pugi::xml_node no, std::string_view nome) {
    const std::string alvo = Cp1252ToUtf8(nome);
    for (pugi::xml_node filho = no.first_child(); filho; filho = filho.next_sibling())
        if (filho.type() == pugi::node_element && alvo == filho.name()) return filho;
    return {};
}

std::string TextoElemento(pugi::xml_node no) {
    const pugi::xml_node filho = no.first_child();
    if (!filho) return {};
    if (!filho.next_sibling() &&
        (filho.type() == pugi::node_pcdata || filho.type() == pugi::node_cdata))
        return ParaCodePage(filho.value());
    throw Error("Element \"" + ParaCodePage(no.name()) + "\" does not hold a single text node");
}

std::string MarcacaoElemento(pugi::xml_node no) {
    std::ostringstream saida;
    no.print(saida, "", pugi::format_raw, pugi::encoding_utf8);
    return Utf8ToCp1252(saida.str()).value_or(std::string());
}

}  // namespace tav
