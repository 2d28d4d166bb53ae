// The configuration file's reader, over bytes in each encoding it takes:
// the first byte chooses whether the rest is read as it is (the system's
// encoding, or a byte-order mark of its own), behind a UTF-8 byte-order mark,
// or as UTF-16LE behind its byte-order mark.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/config.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    if (size == 0) return 0;
    const std::string resto(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes;
    switch (data[0] % 3) {
        case 0:
            bytes = resto;
            break;
        case 1:
            bytes = "\xEF\xBB\xBF" + resto;
            break;
        default: {
            bytes = "\xFF\xFE";
            for (const char16_t c : Cp1252ToUtf16(resto)) {
                bytes += static_cast<char>(c & 0xFF);
                bytes += static_cast<char>(c >> 8);
            }
        }
    }
    try {
        const ArquivoIni ini = ArquivoIni::DoConteudo(bytes);
        const auto secoes = ini.LeSecoes();
        for (size_t i = 0; i < secoes.size() && i < 8; ++i) {
            for (const std::string_view chave : ChavesConfiguracoes()) {
                (void)ini.LeTexto(secoes[i], chave, "");
                (void)ini.LeInteiro(secoes[i], chave, -1);
            }
            (void)CarregaFilial(ini, secoes[i]);
        }
    } catch (const Error&) {
        // A file over the size limit is refused, as documented.
    }
    return 0;
}
