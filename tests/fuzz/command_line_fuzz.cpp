// The command line: the input split at zero bytes into arguments.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "service/command_line.hpp"
#include "text/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> argumentos;
    for (size_t inicio = 0; inicio <= texto.size();) {
        const size_t fim = std::min(texto.find('\0', inicio), texto.size());
        argumentos.push_back(texto.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    try {
        (void)InterpretaLinhaComando(argumentos);
    } catch (const Error&) {
        // A refused command line is a result: only a crash or a hang is a finding.
    }
    (void)TextoAjuda(texto.substr(0, 64));
    return 0;
}
