// A gateway answer body read by the forward reader and by the tree readers:
// both must give the same outcome, the same values and the same error text,
// for both operations, and neither may crash or run into undefined
// behaviour.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/answer_xml.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

std::string Mostra(const TextoLido& t) {
    if (!t) return "(absent)";
    try {
        return "=" + t.Texto();
    } catch (const Error& e) {
        return std::string("!") + e.what();
    }
}

std::string Envio(const StatusEnvio& s) {
    std::string r = s.Falha ? "fault" : "-";
    r += Mostra(s.TextoFalha);
    r += s.TemStatusResult ? " status" : " -";
    for (const TextoLido* t : {&s.StatusCode, &s.StatusMessage, &s.TempoEspera, &s.protocolo,
                               &s.dtHrTransmissao, &s.atributo, &s.detalhes}) {
        r += '|';
        r += Mostra(*t);
    }
    r += s.TemErros ? " erros[" : " -[";
    return r + s.MarcacaoErros + "]";
}

std::string Autenticar(const RespostaAutenticar& a) {
    std::string r = a.TemResultado ? "result" : "-";
    for (const TextoLido* t : {&a.jwt_pucomex, &a.jwt_token, &a.access_token, &a.StatusCode,
                               &a.StatusMessage, &a.MensagemAvulsa}) {
        r += '|';
        r += Mostra(*t);
    }
    return r;
}

template <class F>
std::string Captura(F&& leitura) {
    try {
        return leitura();
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    const std::string corpo(reinterpret_cast<const char*>(data), size);
    const std::string adiante = Captura([&] { return Envio(LeStatusEnvioCorpo(corpo)); });
    const std::string arvore = Captura(
        [&] { return Envio(LeStatusEnvio(RespostaXml::DoCorpo(corpo, "SendRestResult"))); });
    if (adiante != arvore) fuzz::Diverge("SendRest readings", adiante, arvore);
    const std::string adianteAutenticar =
        Captura([&] { return Autenticar(LeAutenticarCorpo(corpo)); });
    const std::string arvoreAutenticar = Captura(
        [&] { return Autenticar(LeAutenticar(RespostaXml::DoCorpo(corpo, "AutenticarResult"))); });
    if (adianteAutenticar != arvoreAutenticar)
        fuzz::Diverge("Autenticar readings", adianteAutenticar, arvoreAutenticar);
    return 0;
}
