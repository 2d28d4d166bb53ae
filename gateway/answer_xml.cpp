#include "gateway/answer_xml.hpp"

#include <cstddef>
#include <cstring>

#include "gateway/soap.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

std::string ParaCodePage(const char* utf8) {
    return Utf8ToCp1252(utf8).value_or(std::string());
}

void Carrega(pugi::xml_document& doc, char* dados, size_t tamanho, unsigned opcoes) {
    const pugi::xml_parse_result r =
        doc.load_buffer_inplace(dados, tamanho, opcoes, pugi::encoding_utf8);
    if (!r)
        throw Error(std::string(r.description()) + " (offset " + std::to_string(r.offset) + ")");
}

bool EFalha(pugi::xml_node no) {
    if (no.type() != pugi::node_element) return false;
    const std::string_view nome = no.name();
    const size_t dp = nome.find(':');
    return (dp == std::string_view::npos ? nome : nome.substr(dp + 1)) == "Fault";
}

// The first element named "Fault" in any namespace, the start included.
// find_node walks through links, bounded in stack whatever the depth.
pugi::xml_node ProcuraFalha(pugi::xml_node raiz) {
    return EFalha(raiz) ? raiz : raiz.find_node(EFalha);
}

// The text of an element when it is all the element holds and reads as
// markup: a document carried as escaped text. (CDATA stays text, as it
// always has.)
char* DocumentoCarregado(pugi::xml_node elemento) {
    const pugi::xml_node filho = elemento.first_child();
    if (!filho || filho.next_sibling() || filho.type() != pugi::node_pcdata) return nullptr;
    char* texto = const_cast<char*>(filho.value());
    const char* p = texto;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return *p == '<' ? texto : nullptr;
}

// Reads the direct children of `no` named in `campos` into their fields.
template <class Lido, size_t N>
void LeFilhos(pugi::xml_node no, Lido& lido, const CampoLido<Lido> (&campos)[N]) {
    for (const CampoLido<Lido>& c : campos) lido.*c.campo = TextoLido(FilhoDireto(no, c.nome));
}

}  // namespace

RespostaXml::RespostaXml(RespostaXml&&) noexcept = default;
RespostaXml& RespostaXml::operator=(RespostaXml&&) noexcept = default;
RespostaXml::~RespostaXml() = default;

RespostaXml::RespostaXml(std::string_view texto)
    : texto_(std::make_unique<std::string>(Cp1252ToUtf8(texto))),
      doc_(std::make_unique<pugi::xml_document>()) {
    Le("");
}

RespostaXml RespostaXml::DoCorpo(std::string corpo, std::string_view resultado) {
    RespostaXml r;
    r.doc_ = std::make_unique<pugi::xml_document>();
    r.texto_ = std::make_unique<std::string>(IsValidUtf8(corpo) ? std::move(corpo) : std::string());
    r.Le(resultado);
    return r;
}

RespostaXml RespostaXml::DoDocumentoCarregado(std::string texto) {
    RespostaXml r;
    r.texto_ = std::make_unique<std::string>(std::move(texto));
    r.doc_ = std::make_unique<pugi::xml_document>();
    r.interno_ = std::make_unique<pugi::xml_document>();
    Carrega(*r.interno_, r.texto_->data(), r.texto_->size(),
            pugi::parse_default | pugi::parse_fragment);
    r.conteudo_ = r.resultado_ = *r.interno_;
    return r;
}

void RespostaXml::Le(std::string_view resultado) {
    if (texto_->empty()) return;
    // The text is characters already: its own encoding declaration plays no
    // part. Parsed in place, so that the answer is not copied again.
    Carrega(*doc_, texto_->data(), texto_->size(), pugi::parse_default);
    // The parser is lenient here; a document has one document element.
    int elementos = 0;
    for (pugi::xml_node no = doc_->first_child(); no; no = no.next_sibling())
        if (no.type() == pugi::node_element && ++elementos > 1)
            throw Error("Only one top level element is allowed in an XML document");

    const pugi::xml_node raiz = doc_->document_element();
    if ((falha_ = ProcuraFalha(raiz))) return;
    conteudo_ = raiz;
    if (resultado.empty()) return;
    resultado_ = LocalizaNo(resultado, raiz);
    if (!resultado_) return;
    if (char* carregado = DocumentoCarregado(resultado_)) {
        // The text is parsed where it lies, inside the answer's own bytes.
        interno_ = std::make_unique<pugi::xml_document>();
        Carrega(*interno_, carregado, std::strlen(carregado),
                pugi::parse_default | pugi::parse_fragment);
        conteudo_ = resultado_ = *interno_;
    }
}

// find_node walks the tree in pre-order through parent and sibling links,
// leaving out the start, so that no depth of nesting can exhaust the stack.
pugi::xml_node LocalizaNo(std::string_view nome, pugi::xml_node inicio) {
    const std::string alvo = Cp1252ToUtf8(nome);
    return inicio.find_node([&alvo](pugi::xml_node no) {
        return no.type() == pugi::node_element && SameTextAscii(no.name(), alvo);
    });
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
        (filho.type() == pugi::node_pcdata || filho.type() == pugi::node_cdata)) {
        std::string texto = ParaCodePage(filho.value());
        DecodificaAcentos(texto);
        return texto;
    }
    throw Error("Element \"" + ParaCodePage(no.name()) + "\" does not hold a single text node");
}

std::string MarcacaoElemento(pugi::xml_node no) {
    // Straight into one string: an element may be most of a large answer.
    struct Escritor : pugi::xml_writer {
        std::string texto;
        void write(const void* dados, size_t tamanho) override {
            texto.append(static_cast<const char*>(dados), tamanho);
        }
    } saida;
    no.print(saida, "", pugi::format_raw, pugi::encoding_utf8);
    return Utf8ToCp1252(saida.texto).value_or(std::string());
}

TextoLido::TextoLido(pugi::xml_node no) : presente_(static_cast<bool>(no)) {
    if (!no) return;
    try {
        texto_ = TextoElemento(no);
    } catch (const Error& e) {
        erro_ = e.what();
    }
}

const std::string& TextoLido::Texto() const {
    if (!erro_.empty()) throw Error(erro_);
    return texto_;
}

StatusEnvio LeStatusEnvio(const RespostaXml& resposta) {
    StatusEnvio lido;
    if (const pugi::xml_node falha = resposta.Falha()) {
        lido.Falha = true;
        lido.TextoFalha = TextoLido(FilhoDireto(falha, "faultstring"));
    }
    // Only the operation's result speaks for the portal: an element of the
    // same name in a header or beside the result is not its answer.
    const pugi::xml_node conteudo = resposta.Resultado();
    if (const pugi::xml_node status = LocalizaNo("StatusResult", conteudo)) {
        lido.TemStatusResult = true;
        LeFilhos(status, lido, kCamposStatusResult);
    }
    const pugi::xml_node erros = LocalizaNo("Erros", conteudo);
    if (erros && erros.first_child()) {
        lido.TemErros = true;
        lido.MarcacaoErros = MarcacaoElemento(erros);
        LeFilhos(erros, lido, kCamposErros);
    }
    return lido;
}

RespostaAutenticar LeAutenticar(const RespostaXml& resposta) {
    RespostaAutenticar lido;
    if (const pugi::xml_node resultado = resposta.Resultado()) {
        lido.TemResultado = true;
        LeFilhos(resultado, lido, kCamposAutenticar);
    } else {
        lido.MensagemAvulsa = TextoLido(LocalizaNo("StatusMessage", resposta.Conteudo()));
    }
    return lido;
}

}  // namespace tav
