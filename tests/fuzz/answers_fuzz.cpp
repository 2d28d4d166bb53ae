// A gateway answer body read by the forward reader, by the tree readers and
// by a strict, independent XML parser (expat), and judged as a relay judges
// it. The forward and tree readers must give the same outcome, values and
// error text for both operations; where the strict parser rejects the body,
// the verdict is pending; where it accepts, its reading comes to the same
// verdict (accepted with its values, refused with its line, pending with the
// wait). No token an Autenticar reading took may stay in the masked answer,
// and a secret masked in a SendRest answer changes no verdict and stays in
// none of its texts.
// Neither may crash or run into undefined behaviour.

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gateway/answer_xml.hpp"
#include "gateway/authentication.hpp"
#include "gateway/relay.hpp"
#include "gateway/soap.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/leituras_resposta.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"
#include "text/secrets.hpp"

namespace {

using namespace tav;

// ---- The strict reading ---------------------------------------------------

// A node of the strict reading: an element with its children, a text run or
// a CDATA section. Runs of raw white space are no node, as in the service.
// Flat, linked by index: no depth of nesting costs stack.
struct No {
    enum class Tipo { Elemento, Texto, Cdata } tipo = Tipo::Elemento;
    std::string nome, valor;
    std::vector<size_t> filhos;
};
using Arvore = std::vector<No>;  // [0] is the document (or the fragment's wrapper)

struct Analise {
    XML_Parser parser;
    std::string_view bytes;  // what the parser reads
    std::vector<size_t> pilha;
    Arvore nos = Arvore(1);
    bool emCdata = false;
    bool textoAberto = false, textoSoBranco = true;
    std::string texto;
    bool doctype = false;

    size_t Acrescenta(No n) {
        nos.push_back(std::move(n));
        nos[pilha.back()].filhos.push_back(nos.size() - 1);
        return nos.size() - 1;
    }
    void FechaTexto() {
        if (!textoAberto) return;
        if (!textoSoBranco) {
            No n;
            n.tipo = No::Tipo::Texto;
            n.valor = std::move(texto);
            Acrescenta(std::move(n));
        }
        texto.clear();
        textoAberto = false;
        textoSoBranco = true;
    }
};

void XMLCALL Inicio(void* u, const XML_Char* nome, const XML_Char**) {
    auto* a = static_cast<Analise*>(u);
    a->FechaTexto();
    No n;
    n.nome = nome;
    a->pilha.push_back(a->Acrescenta(std::move(n)));
}
void XMLCALL Fim(void* u, const XML_Char*) {
    auto* a = static_cast<Analise*>(u);
    a->FechaTexto();
    a->pilha.pop_back();
}
void XMLCALL Caracteres(void* u, const XML_Char* s, int n) {
    auto* a = static_cast<Analise*>(u);
    if (a->emCdata) {
        a->nos.back().valor.append(s, static_cast<size_t>(n));
        return;
    }
    a->textoAberto = true;
    a->texto.append(s, static_cast<size_t>(n));
    // White space as written: a reference to a blank is text.
    const XML_Index inicio = XML_GetCurrentByteIndex(a->parser);
    const int bytes = XML_GetCurrentByteCount(a->parser);
    if (inicio < 0 || bytes <= 0) {
        a->textoSoBranco = false;
        return;
    }
    for (size_t i = static_cast<size_t>(inicio);
         i < static_cast<size_t>(inicio) + static_cast<size_t>(bytes) && i < a->bytes.size(); ++i) {
        const char c = a->bytes[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') a->textoSoBranco = false;
    }
}
void XMLCALL InicioCdata(void* u) {
    auto* a = static_cast<Analise*>(u);
    a->FechaTexto();
    No n;
    n.tipo = No::Tipo::Cdata;
    a->Acrescenta(std::move(n));
    a->emCdata = true;
}
void XMLCALL FimCdata(void* u) {
    static_cast<Analise*>(u)->emCdata = false;
}
void XMLCALL Comentario(void* u, const XML_Char*) {
    static_cast<Analise*>(u)->FechaTexto();
}
void XMLCALL Instrucao(void* u, const XML_Char*, const XML_Char*) {
    static_cast<Analise*>(u)->FechaTexto();
}
void XMLCALL Doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Analise*>(u)->doctype = true;
}

// The accented letters' entities the service reads: declared to the strict
// parser as text of their own, so that it reads them as the service does.
std::string ComEntidadesDeAcento(const std::string& texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (size_t i = 0; i < texto.size(); ++i) {
        // Only in text and attribute values: CDATA, comments and
        // instructions keep their bytes.
        static constexpr std::pair<std::string_view, std::string_view> kSecoes[] = {
            {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
        bool pulou = false;
        for (const auto& [abre, fecha] : kSecoes) {
            if (texto[i] != '<') break;
            if (std::string_view(texto).substr(i).starts_with(abre)) {
                const size_t fim = texto.find(fecha, i + abre.size());
                const size_t ate = fim == std::string::npos ? texto.size() : fim + fecha.size();
                saida.append(texto, i, ate - i);
                i = ate - 1;
                pulou = true;
                break;
            }
        }
        if (pulou) continue;
        if (texto[i] == '&') {
            const size_t pv = texto.find(';', i);
            if (pv != std::string::npos && pv - i < 12 &&
                EntidadeDeAcento(std::string_view(texto).substr(i + 1, pv - i - 1))) {
                saida += "&#38;";
                continue;
            }
        }
        saida += texto[i];
    }
    return saida;
}

// Parses bytes with expat as UTF-8; nullopt when it rejects them or they
// hold a document type declaration (a SOAP message has none).
std::optional<Arvore> Estrito(const std::string& bytes) {
    Analise a;
    a.parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(a.parser, &a);
    XML_SetElementHandler(a.parser, Inicio, Fim);
    XML_SetCharacterDataHandler(a.parser, Caracteres);
    XML_SetCdataSectionHandler(a.parser, InicioCdata, FimCdata);
    XML_SetCommentHandler(a.parser, Comentario);
    XML_SetProcessingInstructionHandler(a.parser, Instrucao);
    XML_SetStartDoctypeDeclHandler(a.parser, Doctype);
    a.pilha.push_back(0);
    const std::string texto = ComEntidadesDeAcento(bytes);
    a.bytes = texto;
    const bool ok =
        XML_Parse(a.parser, texto.data(), static_cast<int>(texto.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(a.parser);
    if (!ok || a.doctype) return std::nullopt;
    return std::move(a.nos);
}

bool SemCaixa(const std::string& a, std::string_view b) {
    return SameTextAscii(a, b);
}

// Pre-order below `inicio`, the first node that `casa`; npos if none.
template <class F>
size_t Procura(const Arvore& nos, size_t inicio, F&& casa) {
    std::vector<size_t> pendentes(nos[inicio].filhos.rbegin(), nos[inicio].filhos.rend());
    while (!pendentes.empty()) {
        const size_t i = pendentes.back();
        pendentes.pop_back();
        if (nos[i].tipo != No::Tipo::Elemento) continue;
        if (casa(nos[i])) return i;
        pendentes.insert(pendentes.end(), nos[i].filhos.rbegin(), nos[i].filhos.rend());
    }
    return std::string::npos;
}
size_t ProcuraNome(const Arvore& nos, size_t inicio, std::string_view nome) {
    return Procura(nos, inicio, [nome](const No& n) { return SemCaixa(n.nome, nome); });
}
bool EFalha(const No& n) {
    const size_t dp = n.nome.find(':');
    return n.tipo == No::Tipo::Elemento &&
           (dp == std::string::npos ? n.nome : n.nome.substr(dp + 1)) == "Fault";
}
const No* Filho(const Arvore& nos, const No& n, std::string_view nome) {
    for (const size_t f : n.filhos)
        if (nos[f].tipo == No::Tipo::Elemento && nos[f].nome == nome) return &nos[f];
    return nullptr;
}

// An element's text: "" without children, its only text or CDATA, else
// unreadable (nullopt). In the code page, accents' entities replaced.
struct Campo {
    bool presente = false;
    std::optional<std::string> texto;
};
Campo Texto(const Arvore& nos, const No* n) {
    Campo c;
    if (!n) return c;
    c.presente = true;
    if (n->filhos.empty()) {
        c.texto = "";
    } else if (n->filhos.size() == 1 && nos[n->filhos[0]].tipo != No::Tipo::Elemento) {
        std::string t = Utf8ToCp1252(nos[n->filhos[0]].valor).value_or(std::string());
        DecodificaAcentos(t);
        c.texto = std::move(t);
    }
    return c;
}

// The strict verdict: 'A' accepted, 'R' refused, 'P' pending, with its text
// (accepted: the values; refused: the record's line; pending: the wait).
// "?" when the strict reading cannot tell (a carried document with a
// declaration of its own).
std::string VereditoEstrito(const Arvore& documento) {
    size_t raiz = std::string::npos;
    for (const size_t f : documento[0].filhos)
        if (documento[f].tipo == No::Tipo::Elemento) raiz = f;
    if (raiz == std::string::npos || EFalha(documento[raiz]) ||
        Procura(documento, raiz, EFalha) != std::string::npos)
        return "P";
    const size_t resultado = ProcuraNome(documento, raiz, "SendRestResult");
    if (resultado == std::string::npos) return "P";
    std::optional<Arvore> carregado;
    const Arvore* nos = &documento;
    size_t conteudo = resultado;
    bool documentoCarregado = false;
    const No& r = documento[resultado];
    if (r.filhos.size() == 1 && documento[r.filhos[0]].tipo == No::Tipo::Texto) {
        const std::string& t = documento[r.filhos[0]].valor;
        const size_t c = t.find_first_not_of(" \t\r\n");
        if (c != std::string::npos && t[c] == '<') {
            if (t.starts_with("<?xml")) return "?";
            carregado = Estrito("<w>" + t + "</w>");
            if (!carregado) return "P";
            nos = &*carregado;
            conteudo = (*carregado)[0].filhos.at(0);
            documentoCarregado = true;
        }
    }
    const Arvore& a = *nos;
    const auto ehStatus = [&a](size_t i) {
        return a[i].tipo == No::Tipo::Elemento && SemCaixa(a[i].nome, "StatusResult");
    };
    const No* status = nullptr;
    size_t elementos = 0, unico = 0;
    for (const size_t f : a[conteudo].filhos) {
        if (ehStatus(f)) {
            status = &a[f];
            break;
        }
        if (a[f].tipo == No::Tipo::Elemento && ++elementos == 1) unico = f;
    }
    if (!status && documentoCarregado && elementos == 1) {
        for (const size_t g : a[unico].filhos)
            if (ehStatus(g)) {
                status = &a[g];
                break;
            }
    }
    if (!status) return "P";
    int codigos = 0;
    for (const size_t f : status->filhos)
        if (a[f].tipo == No::Tipo::Elemento && a[f].nome == "StatusCode") ++codigos;
    if (codigos != 1) return "P";
    const Campo codigo = Texto(a, Filho(a, *status, "StatusCode"));
    if (!codigo.texto) return "P";
    int32_t numero = 0;
    try {
        numero = StatusDecimal(*codigo.texto);
    } catch (const Error&) {
        return "P";
    }
    const auto opcional = [](const Campo& c) { return c.texto ? "=" + *c.texto : "-"; };
    if (numero == 200 || numero == 201) {
        return "A" + *codigo.texto + "|" + opcional(Texto(a, Filho(a, *status, "StatusMessage"))) +
               "|" + opcional(Texto(a, Filho(a, *status, "protocolo"))) + "|" +
               opcional(Texto(a, Filho(a, *status, "dtHrTransmissao")));
    }
    const Campo mensagem = Texto(a, Filho(a, *status, "StatusMessage"));
    if (mensagem.presente && !mensagem.texto) return "P";
    std::string detalhe;
    const size_t erros = ProcuraNome(a, conteudo, "Erros");
    if (erros != std::string::npos && !a[erros].filhos.empty()) {
        for (const char* nome : {"atributo", "detalhes"}) {
            const Campo c = Texto(a, Filho(a, a[erros], nome));
            if (c.presente && !c.texto) return "P";
            if (c.presente) detalhe = *c.texto;
        }
    }
    if (numero == 429) {
        const Campo espera = Texto(a, Filho(a, *status, "TempoEspera"));
        if (!espera.texto) return "P";
        try {
            const int32_t s = TextoParaInteiro(*espera.texto);
            return "P" + std::to_string(std::clamp(s, 0, kEsperaMaxima429));
        } catch (const Error&) {
            return "P";
        }
    }
    if (numero >= 500 && numero <= 599) return "P";
    const std::string texto = detalhe.empty() ? mensagem.texto.value_or("") : detalhe;
    return "RErro T: IdEnvio: 1 - " + (detalhe.empty() ? std::to_string(numero) + " - " : "") +
           texto;
}

// ---- The service's verdict ----------------------------------------------

class Registros : public RegistrosGateway {
  public:
    void GravaLogTexto(std::string_view) override {}
    void GravaLog(std::string_view, std::string_view) override {}
    void GravaArquivoXml(const std::string&, const std::string&, std::string_view) override {}
    void GravaLogIntegracao(int, const std::string&, const std::string&, std::string_view,
                            std::u16string) override {}
};

// A secret the service holds, which the seeds echo in their texts.
constexpr std::string_view kSegredo = "Sigilo-9";

// segredos: masked in what the verdict hands out; xmlRet: the integration
// log's answer, when one is given.
std::string VereditoServico(const std::string& corpo, long long& espera,
                            const Segredos& segredos = {}, std::u16string* xmlRet = nullptr) {
    EstadoGateway gateway;
    gateway.Ocultos = segredos;
    espera = -1;
    gateway.Opcoes.Espera = [&espera](long long ms) {
        espera = ms;
        return true;
    };
    Registros registros;
    Veredito v = JulgaRetorno(gateway, registros, corpo, {"u", "{}", "T", "1", "X"});
    if (xmlRet && v.Troca) *xmlRet = std::move(v.Troca->XmlRet);
    const auto opcional = [](const std::optional<std::string>& t) { return t ? "=" + *t : "-"; };
    if (const auto* a = std::get_if<Aceito>(&v.Desfecho))
        return "A" + a->StatusCode + "|" + opcional(a->StatusMessage) + "|" +
               opcional(a->protocolo) + "|" + opcional(a->dtHrTransmissao);
    if (const auto* r = std::get_if<Recusado>(&v.Desfecho)) return "R" + r->Erro;
    return espera >= 0 ? "P" + std::to_string(espera / 1000) : "P";
}

uint64_t entradas = 0, pelaArvore = 0, rejeitadas = 0, incertas = 0;

void Resumo() {
    std::fprintf(
        stderr,
        "answers: %llu inputs, %llu read by the tree (fallback), %llu rejected by the "
        "strict parser, %llu left uncompared\n",
        static_cast<unsigned long long>(entradas), static_cast<unsigned long long>(pelaArvore),
        static_cast<unsigned long long>(rejeitadas), static_cast<unsigned long long>(incertas));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (entradas == 0) std::atexit(Resumo);
    ++entradas;
    const std::string corpo(reinterpret_cast<const char*>(data), size);
    const uint64_t antes = LeiturasPelaArvore();
    const std::string adiante =
        teste::LeituraOuErro([&] { return teste::TextoEnvio(LeStatusEnvioCorpo(corpo)); });
    if (LeiturasPelaArvore() != antes) ++pelaArvore;
    const std::string arvore = teste::LeituraOuErro([&] {
        return teste::TextoEnvio(LeStatusEnvio(RespostaXml::DoCorpo(corpo, "SendRestResult")));
    });
    if (adiante != arvore) fuzz::Diverge("SendRest readings", adiante, arvore);
    const std::string adianteAutenticar =
        teste::LeituraOuErro([&] { return teste::TextoAutenticar(LeAutenticarCorpo(corpo)); });
    const std::string arvoreAutenticar = teste::LeituraOuErro([&] {
        return teste::TextoAutenticar(
            LeAutenticar(RespostaXml::DoCorpo(corpo, "AutenticarResult")));
    });
    if (adianteAutenticar != arvoreAutenticar)
        fuzz::Diverge("Autenticar readings", adianteAutenticar, arvoreAutenticar);

    // The verdict against the strict parser.
    long long espera = -1;
    const std::string servico = VereditoServico(corpo, espera);
    if (!IsValidUtf8(corpo)) {
        if (servico[0] != 'P') fuzz::Diverge("verdict of bytes that are not UTF-8", servico, "P");
    } else if (const std::optional<Arvore> documento = Estrito(corpo)) {
        const std::string estrito = VereditoEstrito(*documento);
        if (estrito == "?")
            ++incertas;
        else if (estrito != servico)
            fuzz::Diverge("verdicts (service, strict)", servico, estrito);
    } else {
        ++rejeitadas;
        if (servico[0] != 'P' || espera >= 0)
            fuzz::Diverge("verdict of an answer the strict parser rejects", servico, "P");
    }

    // Masking the answer's texts changes no verdict, and no text the verdict
    // hands out keeps the secret as written, in any letter case.
    {
        long long esperaOculta = -1;
        std::u16string xmlRet;
        const std::string oculto = VereditoServico(
            corpo, esperaOculta,
            Segredos([] { return std::vector<std::string>{std::string(kSegredo)}; }), &xmlRet);
        if (oculto[0] != servico[0] || esperaOculta != espera)
            fuzz::Diverge("verdict with a secret masked", oculto, servico);
        const auto guarda = [](std::string texto) {
            for (char& c : texto)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return texto.find("sigilo-9") != std::string::npos;
        };
        if (guarda(oculto) || guarda(Utf16ToCp1252(xmlRet)))
            fuzz::Diverge("masked verdict holds the secret", oculto, Utf16ToCp1252(xmlRet));
    }

    // No token the reader took stays in the masked Autenticar answer.
    try {
        const RespostaAutenticar lido = LeAutenticarCorpo(corpo);
        TokensPortal tokens;
        const auto toma = [](const TextoLido& t, std::string& campo) {
            try {
                if (t) campo = t.Texto();
            } catch (const Error&) {
                // Not a single text: no token to look for.
            }
        };
        if (lido.TemResultado) {
            toma(lido.jwt_pucomex, tokens.jwt_pucomex);
            toma(lido.jwt_token, tokens.jwt_token);
            toma(lido.access_token, tokens.access_token);
        }
        const std::string oculto = OcultaRetornoAutenticar(DecodificaRetorno(corpo), tokens);
        for (const std::string* t : {&tokens.jwt_pucomex, &tokens.jwt_token, &tokens.access_token})
            if (t->size() >= Segredos::kMenor && t->find('*') == std::string::npos &&
                oculto.find(*t) != std::string::npos)
                fuzz::Diverge("masked Autenticar answer holds a token", *t, oculto);
    } catch (const Error&) {
        // An unreadable answer is refused as it should be: nothing to compare.
    }
    return 0;
}
