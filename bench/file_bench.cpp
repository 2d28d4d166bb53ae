// The cost of writing a whole file durably (GravaArquivoInteiro: temporary
// file, fsync, rename, folder fsync) against the same write left to the
// system's cache, for a file the size of a busy instance's metrics (16 KB)
// and of a fresh journal (68 KB). The metrics are written after every cycle
// and once a minute during a long one; the status file at each of the
// cycle's steps it records. The folder is the benchmark's working folder,
// TAV_BENCH_DIR when set: run it on the disk the service will use.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/durable_file.hpp"
#include "text/codepage.hpp"

namespace {

std::string Pasta() {
    const char* pasta = std::getenv("TAV_BENCH_DIR");
    return pasta != nullptr ? std::string(pasta) : std::filesystem::current_path().string();
}

void BM_GravaArquivoInteiro(benchmark::State& state) {
    const std::string arquivo = Pasta() + "/bench-inteiro.prom";
    const std::string dados(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) tav::GravaArquivoInteiro(arquivo, dados);
    std::remove(arquivo.c_str());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GravaArquivoInteiro)->Arg(16 << 10)->Arg(68 << 10)->UseRealTime();

// What the metrics file was written with before: no flush at all.
void BM_GravaSemSincronizar(benchmark::State& state) {
    const std::string arquivo = Pasta() + "/bench-cache.prom";
    const std::string temporario = arquivo + ".tmp";
    const std::string dados(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::FILE* f = tav::AbreArquivo(temporario, "wb");
        if (f == nullptr) {
            state.SkipWithError("cannot write");
            break;
        }
        std::fwrite(dados.data(), 1, dados.size(), f);
        std::fclose(f);
        std::rename(temporario.c_str(), arquivo.c_str());
    }
    std::remove(arquivo.c_str());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GravaSemSincronizar)->Arg(16 << 10)->Arg(68 << 10)->UseRealTime();

}  // namespace
