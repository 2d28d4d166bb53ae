// The status file's reader, over any bytes in the file, and the totals the
// status command shows from what it read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/cycle_status.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "text/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    const std::string& arquivo =
        fuzz::ArquivoDeTeste("status", {reinterpret_cast<const char*>(data), size});
    ResultadoCiclo ciclo;
    try {
        if (!LeSituacao(arquivo, ciclo)) return 0;
    } catch (const Error&) {
        return 0;
    }
    (void)TextoTotais(ciclo.Soma());
    (void)ciclo.AlgumaFalha();
    for (const auto& site : ciclo.Sites) (void)NomeEstado(site.Situacao);
    return 0;
}
