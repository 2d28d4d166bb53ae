// The journal of accepted relays read back from any bytes. Two kinds of
// input, told apart by the first byte:
//
//   even: the rest is a journal file, arbitrary or a damaged copy of a real
//         one (the seed corpus). Reading it must never crash, and the
//         service's two readers (the one /STATUS uses and the one a cycle
//         uses) must agree on its entries and on whether it is damaged.
//   odd:  the rest is a script: a few additions and removals written through
//         the journal, then one byte of the written part changed. Read back,
//         the journal must say it is damaged (the last record too: only a
//         record the file ends inside of is a torn write, and the journal
//         keeps its room of zeros after the last one), unless the changed
//         byte is in the header and every entry still reads as written.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/accept_journal.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

using Entradas = std::vector<LeituraDiario::Entrada>;

constexpr long kTamanhoCabecalho = 8;  // "TAVACEI3"

const ChaveSite kSites[] = {{true, "srv", "base"}, {false, "srv2,1433", "base2"}};

bool Iguais(const Entradas& a, const Entradas& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Site != b[i].Site || !(a[i].Envio == b[i].Envio)) return false;
    }
    return true;
}

// Arbitrary bytes: no crash, and both readers see the same journal.
void LeArquivo(const std::string& bytes) {
    const std::string& caminho = fuzz::ArquivoDeTeste("journal", bytes);
    LeituraDiario leitura;
    bool legivel = true;
    try {
        leitura = LeDiario(caminho);
    } catch (const Error&) {
        legivel = false;
    }
    DiarioAceites diario(caminho);
    try {
        diario.Le();
    } catch (const Error&) {
        if (legivel) fuzz::Diverge("readability", "LeDiario read it", "DiarioAceites::Le did not");
        return;
    }
    if (!legivel) fuzz::Diverge("readability", "DiarioAceites::Le read it", "LeDiario did not");
    if (diario.Danificado() != leitura.Danificado)
        fuzz::Diverge("damage", diario.TextoDano(), leitura.Defeito);
    if (diario.Vivas() != leitura.Entradas.size())
        fuzz::Diverge("live entries", std::to_string(diario.Vivas()),
                      std::to_string(leitura.Entradas.size()));
    for (const auto& e : leitura.Entradas) {
        if (!diario.Contem(e.Site, e.Envio.Rotina, e.Envio.Registro))
            fuzz::Diverge("entry", e.Envio.Registro, "missing from DiarioAceites");
    }
}

// The entries a script leaves, kept by hand in the order they were added.
void Aplica(Entradas& esperadas, bool adiciona, const LeituraDiario::Entrada& e) {
    for (auto it = esperadas.begin(); it != esperadas.end(); ++it) {
        if (it->Site == e.Site && it->Envio.Rotina == e.Envio.Rotina &&
            it->Envio.Registro == e.Envio.Registro) {
            esperadas.erase(it);
            break;
        }
    }
    if (adiciona) esperadas.push_back(e);
}

void Roteiro(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const std::string& caminho = fuzz::ArquivoDeTeste("journal", {});
    std::remove(caminho.c_str());
    // The byte to change comes first: its offset (two bytes) and its new bits.
    const uint16_t alvo = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint8_t bits = data[2] ? data[2] : 1;
    data += 3;
    size -= 3;

    Entradas esperadas;
    uint64_t inicioDoUltimo = 0;
    {
        DiarioAceites diario(caminho);
        diario.Prepara();
        // Two bytes an operation: what and which record; at most 48 of them,
        // far from the size that makes the file anew.
        for (size_t i = 0; i + 1 < size && i < 96; i += 2) {
            LeituraDiario::Entrada e{kSites[data[i] & 1], {}};
            e.Envio.Rotina = (data[i] & 2) ? "Pesagem" : "Acesso";
            e.Envio.Registro = std::to_string(data[i + 1] % 8);
            const bool adiciona = !(data[i] & 4);
            if (!adiciona && !diario.Contem(e.Site, e.Envio.Rotina, e.Envio.Registro)) continue;
            if (adiciona) {
                if (diario.Contem(e.Site, e.Envio.Rotina, e.Envio.Registro)) continue;
                e.Envio.DtIntegracao = "2026-12-17 05:00:0" + std::to_string(i % 10);
                e.Envio.Protocolo = std::string(data[i + 1] % 5, 'P');
                e.Envio.DescrRetorno = "Created";
                e.Envio.StatusCode = "201";
            }
            inicioDoUltimo = diario.Tamanho();
            if (adiciona)
                diario.Guarda(e.Site, e.Envio);
            else
                diario.Esquece(e.Site, e.Envio.Rotina, e.Envio.Registro);
            Aplica(esperadas, adiciona, e);
        }
        if (inicioDoUltimo == 0) return;  // nothing written
        const uint64_t usado = diario.Tamanho();
        std::FILE* f = std::fopen(caminho.c_str(), "r+b");
        if (!f) std::abort();
        const long onde = static_cast<long>(alvo % usado);
        std::fseek(f, onde, SEEK_SET);
        const int antes = std::fgetc(f);
        std::fseek(f, onde, SEEK_SET);
        std::fputc(antes ^ bits, f);
        std::fclose(f);

        LeituraDiario lida;
        try {
            lida = LeDiario(caminho);
        } catch (const Error&) {
            return;  // not read as a journal at all: not whole either
        }
        if (lida.Danificado) return;
        // A changed header may still name a format the reader knows ("TAVACEI1"):
        // harmless while every entry is read as written.
        if (onde < kTamanhoCabecalho && Iguais(lida.Entradas, esperadas)) return;
        fuzz::Diverge("changed journal read as whole",
                      "byte " + std::to_string(onde) + " of " + std::to_string(usado),
                      std::to_string(lida.Entradas.size()) + " entries read, " +
                          std::to_string(esperadas.size()) + " written");
    }
}

}  // namespace
}  // namespace tav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        tav::Roteiro(data + 1, size - 1);
    else
        tav::LeArquivo({reinterpret_cast<const char*>(data) + 1, size - 1});
    return 0;
}
