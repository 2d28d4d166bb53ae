// Peak memory of one 30 MB gateway answer through the answer path: decoding
// for the logs, parsing, reading what the relay reads, and the UTF-16 text the
// integration log binds. Each run happens in a forked child, with the memory
// settings the service makes at its start, so that the figure is that child's
// own high-water mark (VmHWM) above what it held before the answer existed;
// the answer body itself is counted, since the call holds it. What the whole
// process costs for such an answer (the transport, the logs, the binding)
// is measured by bench/e2e/run.py.
//
// "antigo" replays the reading the service used before answers were read by
// their structure: the whole answer decoded, then converted back to UTF-8 and
// copied into the parser, the tree kept while the log text is built.
// "arvore" is the path that parsed the answer in place into a tree (the outer
// envelope, then the carried document as a tree of its own). "atual" is the
// relay's path: the forward reader, which keeps only the values it reads, and
// the decoded answer given up, a piece at a time, for its UTF-16 form when the
// answer is not an acceptance.
//
// Counters: pico_mb (MB above the start), vezes (peak / answer size).
//
// 30 MB answer, peak above the start (forked child; 2-core x86-64 Linux,
// release build):
//
//   | form                                | antigo       | arvore       | atual       |
//   |-------------------------------------|--------------|--------------|-------------|
//   | one long StatusMessage (400)        | 143 MB, 4.8x | 111 MB, 3.7x | 85 MB, 2.8x |
//   | many Erros children                 | 191 MB, 6.4x | 175 MB, 5.8x | 81 MB, 2.7x |
//   | 201 plus many small unread elements | 210 MB, 7.0x | 168 MB, 5.6x | 60 MB, 2.0x |
//
// For the long message, the decoded answer (1x) and the message read (1x)
// are held while the UTF-16 text (2x) is made; giving the decoded answer up
// a piece at a time as it is converted keeps the three under 3x together.
//
// BM_LeituraCurta: the CPU of reading one ordinary 201 answer (the
// simulator's form), tree against forward reader: about 1.9 us against
// 1.1 us here; under callgrind 21,400 against 15,800 instructions.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "gateway/answer_xml.hpp"
#include "gateway/soap.hpp"
#include "platform/memory.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

constexpr size_t kTamanho = 30u << 20;

long long CampoStatusKb(const char* campo) {
    std::ifstream status("/proc/self/status");
    std::string linha;
    const size_t n = std::strlen(campo);
    while (std::getline(status, linha))
        if (linha.compare(0, n, campo) == 0) return std::atoll(linha.c_str() + n + 1);
    return -1;
}

// The markup of the document the gateway carries, escaped once more for the
// SOAP body, appended straight into corpo (no temporary copy of the bulk).
void AcrescentaEscapado(std::string& corpo, std::string_view markup) {
    for (char c : markup) {
        switch (c) {
            case '<':
                corpo += "&lt;";
                break;
            case '>':
                corpo += "&gt;";
                break;
            case '&':
                corpo += "&amp;";
                break;
            default:
                corpo += c;
        }
    }
}

enum class Forma { Mensagem, Erros, Eco };

// A SendRest answer of about kTamanho bytes, UTF-8, in the form the gateway
// sends: the portal's answer as escaped text inside SendRestResult.
//  Mensagem: a refusal whose StatusMessage is the bulk (one long text).
//  Erros: a refusal with many "atributo"/"detalhes" pairs under Erros.
//  Eco: an acceptance followed by many small elements nobody reads.
std::string Resposta(Forma forma) {
    std::string corpo;
    corpo.reserve(kTamanho + 4096);
    corpo +=
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<SendRestResponse xmlns=\"http://tempuri.org/\"><SendRestResult>";
    const std::string fim = "</SendRestResult></SendRestResponse></soap:Body></soap:Envelope>";
    const size_t limite = kTamanho - fim.size() - 256;
    AcrescentaEscapado(corpo, "<Retorno><StatusResult>");
    if (forma == Forma::Eco) {
        AcrescentaEscapado(corpo,
                           "<StatusCode>201</StatusCode><StatusMessage>Created</StatusMessage>"
                           "<protocolo>PRT1</protocolo><dtHrTransmissao>2024-03-05T09:07:02Z"
                           "</dtHrTransmissao></StatusResult><Dados>");
        while (corpo.size() < limite)
            AcrescentaEscapado(corpo, "<item><placa>ABC1D23</placa><peso>12345</peso></item>");
        AcrescentaEscapado(corpo, "</Dados>");
    } else {
        AcrescentaEscapado(corpo, "<StatusCode>400</StatusCode><StatusMessage>");
        if (forma == Forma::Mensagem) {
            // UTF-8 accents and an escaped ampersand, as portal texts hold.
            const std::string trecho = Cp1252ToUtf8(U"Placa inválida no pátio & portão; "_cp);
            while (corpo.size() < limite) corpo += trecho;
        }
        AcrescentaEscapado(corpo, "</StatusMessage></StatusResult>");
        if (forma == Forma::Erros) {
            AcrescentaEscapado(corpo, "<Erros>");
            while (corpo.size() < limite)
                AcrescentaEscapado(corpo,
                                   "<atributo>placa</atributo><detalhes>Placa inv&#225;lida "
                                   "no registro</detalhes>");
            AcrescentaEscapado(corpo, "</Erros>");
        }
    }
    AcrescentaEscapado(corpo, "</Retorno>");
    corpo += fim;
    return corpo;
}

// The path as it was: see the file comment.
size_t CaminhoAntigo(std::string corpo) {
    std::string retorno = ConverteEntidadesXml(corpo, DirecaoEntidades::Decodifica);
    corpo = std::string();  // the transport's body ended with the call
    pugi::xml_document doc;
    {
        const std::string utf8 = Cp1252ToUtf8(retorno);
        doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    }
    size_t lido = 0;
    const pugi::xml_node raiz = doc.document_element();
    if (const pugi::xml_node s = LocalizaNo("StatusResult", raiz)) {
        for (const char* nome : {"StatusCode", "StatusMessage", "protocolo", "dtHrTransmissao"})
            if (const pugi::xml_node no = FilhoDireto(s, nome)) lido += TextoElemento(no).size();
    }
    const pugi::xml_node erros = LocalizaNo("Erros", raiz);
    if (erros && erros.first_child()) {
        lido += MarcacaoElemento(erros).size();
        if (const pugi::xml_node no = FilhoDireto(erros, "detalhes"))
            lido += TextoElemento(no).size();
    }
    const std::u16string log = Cp1252ToUtf16(retorno);
    return lido + log.size();
}

size_t Soma(const StatusEnvio& s, const std::string& retorno) {
    size_t lido = 0;
    for (const TextoLido* t :
         {&s.StatusCode, &s.StatusMessage, &s.protocolo, &s.dtHrTransmissao, &s.detalhes})
        if (*t) lido += t->Texto().size();
    lido += s.MarcacaoErros.size();
    const std::u16string log = Cp1252ToUtf16(retorno);
    return lido + log.size();
}

// The answer parsed into trees.
size_t CaminhoArvore(std::string corpo) {
    const std::string retorno = DecodificaRetorno(corpo);
    // The tree and the body go with the statement, before the log text.
    const StatusEnvio s = LeStatusEnvio(RespostaXml::DoCorpo(std::move(corpo), "SendRestResult"));
    return Soma(s, retorno);
}

// The relay's path: anything but an acceptance gives the decoded answer up
// for its UTF-16 form.
size_t CaminhoAtual(std::string corpo) {
    std::string retorno = DecodificaRetorno(corpo);
    const StatusEnvio s = LeStatusEnvioCorpo(std::move(corpo));  // the body goes here
    if (retorno.capacity() - retorno.size() > retorno.size() / 8 + 4096)
        retorno.shrink_to_fit();  // as the relay does
    if (s.StatusCode && (s.StatusCode.Texto() == "200" || s.StatusCode.Texto() == "201"))
        return Soma(s, retorno);
    size_t lido = 0;
    for (const TextoLido* t :
         {&s.StatusCode, &s.StatusMessage, &s.protocolo, &s.dtHrTransmissao, &s.detalhes})
        if (*t) lido += t->Texto().size();
    lido += s.MarcacaoErros.size();
    const std::u16string log = MoveToUtf16(std::move(retorno));
    return lido + log.size();
}

// Runs one path in a child; gives its peak in kB above its start and the
// answer's size in bytes.
bool MedeNoFilho(Forma forma, int caminho, double& picoKb, double& tamanho) {
    int canal[2];
    if (pipe(canal) != 0) return false;
    const pid_t filho = fork();
    if (filho < 0) return false;
    if (filho == 0) {
        close(canal[0]);
        AjustaMemoriaProcesso();  // as the service does at its start
        const long long inicio = CampoStatusKb("VmRSS:");
        std::string corpo = Resposta(forma);
        const double bytes = static_cast<double>(corpo.size());
        const size_t lido = caminho == 2   ? CaminhoAtual(std::move(corpo))
                            : caminho == 1 ? CaminhoArvore(std::move(corpo))
                                           : CaminhoAntigo(std::move(corpo));
        benchmark::DoNotOptimize(lido);
        const double medida[2] = {static_cast<double>(CampoStatusKb("VmHWM:") - inicio), bytes};
        const ssize_t escrito = write(canal[1], medida, sizeof medida);
        _exit(escrito == sizeof medida && lido > 0 ? 0 : 1);
    }
    close(canal[1]);
    double medida[2] = {0, 0};
    const ssize_t lido = read(canal[0], medida, sizeof medida);
    close(canal[0]);
    int estado = 0;
    waitpid(filho, &estado, 0);
    picoKb = medida[0];
    tamanho = medida[1];
    return lido == sizeof medida && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

void BM_Resposta30Mb(benchmark::State& state) {
    const auto forma = static_cast<Forma>(state.range(0));
    const int caminho = static_cast<int>(state.range(1));
    state.SetLabel(std::string(forma == Forma::Mensagem ? "mensagem"
                               : forma == Forma::Erros  ? "erros"
                                                        : "eco") +
                   (caminho == 2   ? " atual"
                    : caminho == 1 ? " arvore"
                                   : " antigo"));
    double picoKb = 0, tamanho = 0;
    for (auto _ : state) {
        if (!MedeNoFilho(forma, caminho, picoKb, tamanho)) {
            state.SkipWithError("the measuring child failed");
            return;
        }
    }
    state.counters["pico_mb"] = picoKb / 1024.0;
    state.counters["vezes"] = picoKb * 1024.0 / tamanho;
}
BENCHMARK(BM_Resposta30Mb)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One ordinary acceptance, as the gateway simulator answers it.
void BM_LeituraCurta(benchmark::State& state) {
    const bool arvore = state.range(0) == 0;
    state.SetLabel(arvore ? "arvore" : "atual");
    const std::string corpo =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<SendRestResponse xmlns=\"http://tempuri.org/\"><SendRestResult>&lt;Retorno&gt;"
        "&lt;StatusResult&gt;&lt;StatusCode&gt;201&lt;/StatusCode&gt;&lt;StatusMessage&gt;"
        "Created&lt;/StatusMessage&gt;&lt;protocolo&gt;PRT-000123&lt;/protocolo&gt;"
        "&lt;dtHrTransmissao&gt;2024-03-05T09:07:02.045Z&lt;/dtHrTransmissao&gt;"
        "&lt;/StatusResult&gt;&lt;/Retorno&gt;</SendRestResult></SendRestResponse>"
        "</soap:Body></soap:Envelope>";
    for (auto _ : state) {
        const StatusEnvio s = arvore ? LeStatusEnvio(RespostaXml::DoCorpo(corpo, "SendRestResult"))
                                     : LeStatusEnvioCorpo(corpo);
        benchmark::DoNotOptimize(s.protocolo.Texto().data());
    }
}
BENCHMARK(BM_LeituraCurta)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tav
