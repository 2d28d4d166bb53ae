// The decoding of an answer's text: UTF-8 to the code page and the entities
// replaced. The one-copy decoding of a body must give what the general one
// gives; the encoding and the accents' replacement must not crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/soap.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    const std::string texto(reinterpret_cast<const char*>(data), size);
    const std::string geral = ConverteEntidadesXml(texto, DirecaoEntidades::Decodifica);
    const std::string retorno = DecodificaRetorno(texto);
    if (geral != retorno)
        fuzz::Diverge("DecodificaRetorno and ConverteEntidadesXml", retorno, geral);
    std::string acentos = texto;
    DecodificaAcentos(acentos);
    (void)ConverteEntidadesXml(texto, DirecaoEntidades::Codifica);
    return 0;
}
