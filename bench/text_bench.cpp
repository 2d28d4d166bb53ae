// RemoveAcentos and the code-page conversions on a 1 KB text: every text
// value of every event document goes through the first, and every file and
// wire edge through the others. And the reading of one occurrence time, made
// for every accepted record.

#include <benchmark/benchmark.h>

#include <string>

#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/helpers.hpp"
#include "text/occurrence_time.hpp"

namespace {

// 1024 bytes of Windows-1252 with accented letters, as the site data reads.
std::string TextoDe1Kb() {
    const std::string trecho = U"Liberação do contêiner nº 42 no pátio Ñandú, às 14h; "_cp;
    std::string texto;
    while (texto.size() < 1024) texto += trecho;
    texto.resize(1024);
    return texto;
}

void BM_RemoveAcentos(benchmark::State& state) {
    const std::string texto = TextoDe1Kb();
    for (auto _ : state) benchmark::DoNotOptimize(tav::RemoveAcentos(texto));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_RemoveAcentos);

void BM_Cp1252ToUtf8(benchmark::State& state) {
    const std::string texto = TextoDe1Kb();
    for (auto _ : state) benchmark::DoNotOptimize(tav::Cp1252ToUtf8(texto));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_Cp1252ToUtf8);

void BM_Utf8ToCp1252(benchmark::State& state) {
    const std::string utf8 = tav::Cp1252ToUtf8(TextoDe1Kb());
    for (auto _ : state) benchmark::DoNotOptimize(tav::Utf8ToCp1252(utf8));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8ToCp1252);

void BM_Cp1252ToUtf16(benchmark::State& state) {
    const std::string texto = TextoDe1Kb();
    for (auto _ : state) benchmark::DoNotOptimize(tav::Cp1252ToUtf16(texto));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_Cp1252ToUtf16);

void BM_Utf16ToCp1252(benchmark::State& state) {
    const std::u16string wide = tav::Cp1252ToUtf16(TextoDe1Kb());
    for (auto _ : state) benchmark::DoNotOptimize(tav::Utf16ToCp1252(wide));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wide.size()));
}
BENCHMARK(BM_Utf16ToCp1252);

}  // namespace

// One occurrence time, read for every accepted record.
void BM_LeHoraOcorrencia(benchmark::State& state) {
    const std::string texto = "2024-03-05T08:15:00.000-0300";
    for (auto _ : state) benchmark::DoNotOptimize(tav::LeHoraOcorrencia(texto));
}
BENCHMARK(BM_LeHoraOcorrencia);
