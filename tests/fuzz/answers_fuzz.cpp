// A gateway answer body read by the forward reader and by the tree readers:
// both must give the same outcome, the same values and the same error text,
// for both operations, and neither may crash or run into undefined
// behaviour.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/answer_xml.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/leituras_resposta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    const std::string corpo(reinterpret_cast<const char*>(data), size);
    const std::string adiante =
        teste::LeituraOuErro([&] { return teste::TextoEnvio(LeStatusEnvioCorpo(corpo)); });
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
    return 0;
}
