// One EnviaRest round trip against the in-process gateway simulator, pause 0.
// The reported CPU time is the calling thread's: the simulator's threads are
// not counted.

#include <benchmark/benchmark.h>

#include "gateway/relay.hpp"
#include "tests/support/gateway_registros.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace tav {
namespace {

// A document the size of a vehicle access.
std::string Documento() {
    std::string json = "{";
    for (int i = 0; i < 27; ++i)
        json += "\"campo" + std::to_string(i) + "\":\"valor do campo " + std::to_string(i) + "\",";
    json += "\"listaNfe\":[{\"chave\":\"35240312345678000190550010000012341000012345\"}]}";
    return json;
}

void BM_EnviaRest(benchmark::State& state) {
    teste::SimuladorGateway sim;
    EstadoGateway gateway;
    gateway.Parametros.TavUrlWsTessaline = sim.Url();
    gateway.Parametros.TavSerialCert = "0A1B2C";
    gateway.Tokens = {std::string(900, 'p'), std::string(900, 'j'), std::string(1200, 'a')};
    gateway.Opcoes.PausaEnvio = 0;
    const std::string documento = Documento();
    for (auto _ : state) {
        teste::RegistrosGravados registros;
        Veredito veredito =
            EnviaRest(gateway, registros,
                      {"https://portal/ext/acesso-veiculos", documento, "AcessoVeiculo", "123"});
        benchmark::DoNotOptimize(veredito.Troca->XmlRet.data());
    }
}
BENCHMARK(BM_EnviaRest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tav
