// Serialisation of a vehicle-access document (27 members, the driver object,
// the semitrailer, invoice and camera arrays) by our writer and, for scale, by
// nlohmann::json's dump() of the same document.

#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "text/codepage.hpp"

namespace {

using Membros = std::vector<std::pair<std::string, std::string>>;

// Column texts as the routine writes them: trimmed, accents folded.
const Membros kCabeca = {
    {"tipoOperacao", "I"},
    {"idEvento", "AV-2024-000123457"},
    {"dataHoraOcorrencia", "2024-03-05T09:07:02.045-03:00"},
    {"dataHoraRegistro", "2024-03-05T09:07:05.310-03:00"},
    {"cpfOperadorOcorrencia", "12345678909"},
    {"cpfOperadorRegistro", "98765432100"},
    {"protocoloEventoRetificadoOuExcluido", "f3b2c1d0-8e7a-4c5b-9a1f-0e2d3c4b5a69"},
    {"contingencia", "false"},
    {"codigoRecinto", "8931356"},
    {"operacao", "E"},
    {"direcao", "E"},
    {"protocoloAgenda", "AG-20240305-0042"},
    {"dtHrAgenda", "2024-03-05T08:30:00.000-03:00"},
    {"tipoGranel", "01"},
    {"placa", "ABC1D23"},
    {"ocrPlaca", "ABC1D23"},
    {"oogDimensao", "false"},
    {"oogPeso", "false"},
    {"cnpjTransportador", "12345678000195"},
    {"nomeTransportador", "TRANSPORTES RODOVIARIOS SAO JOAO LTDA"},
};
// The driver object's three members, placed under "motorista".
const Membros kMotorista = {{"protocoloCredenciamento", "CR-2023-0099812"},
                            {"cpf", "11122233344"},
                            {"nome", "JOSE DA SILVA"}};
// These three members are added after listaSemirreboque, so in insertion order they come between
// the two lists.
const Membros kCauda = {
    {"codigoRecintoDestino", "8931357"}, {"modal", "R"}, {"gate", "GATE 03 - ENTRADA"}};
// Two semitrailer elements of three text members each; the tare stays text with a comma decimal.
const std::vector<Membros> kSemirreboques = {
    {{"idElemento", "1"}, {"placa", "DEF4G56"}, {"tara", "7500,00"}},
    {{"idElemento", "2"}, {"placa", "HIJ7K89"}, {"tara", "6800,50"}}};
// Three invoice elements, each with an element number and a 44-digit key as text.
const std::vector<Membros> kNotas = {
    {{"idElemento", "1"}, {"chaveNfe", "35240312345678000195550010000123451000123459"}},
    {{"idElemento", "2"}, {"chaveNfe", "35240312345678000195550010000123461000123464"}},
    {{"idElemento", "3"}, {"chaveNfe", "35240312345678000195550010000123471000123470"}}};
const std::vector<Membros> kCameras = {{{"idElemento", "1"}, {"protocoloCamera", "CAM-03-A"}},
                                       {{"idElemento", "2"}, {"protocoloCamera", "CAM-03-B"}}};

// Every pair is written as text in the vector's order. The object is returned owned so it can be
// moved into PutValue or Add.
std::unique_ptr<tav::TJSONObject> Objeto(const Membros& membros) {
    auto obj = std::make_unique<tav::TJSONObject>();
    for (const auto& [chave, valor] : membros) obj->PutText(chave, valor);
    return obj;
}

// One object per element, in order, each handed to the array by Add.
std::unique_ptr<tav::TJSONArray> Lista(const std::vector<Membros>& itens) {
    auto lista = std::make_unique<tav::TJSONArray>();
    for (const auto& item : itens) lista->Add(Objeto(item));
    return lista;
}

// The order of calls sets the member order: 20 header members, motorista, listaSemirreboque, 3
// tail members, listaNfe and listaCameras, which makes 20 + 1 + 1 + 3 + 2 = 27.
std::unique_ptr<tav::TJSONObject> Documento() {
    auto doc = Objeto(kCabeca);
    doc->PutValue("motorista", Objeto(kMotorista));
    doc->PutValue("listaSemirreboque", Lista(kSemirreboques));
    for (const auto& [chave, valor] : kCauda) doc->PutText(chave, valor);
    doc->PutValue("listaNfe", Lista(kNotas));
    doc->PutValue("listaCameras", Lista(kCameras));
    return doc;
}

// nlohmann::json expects UTF-8 strings, and dump() with its default error handler throws on
// invalid UTF-8, so keys and values are converted first.
template <class Json>
Json ObjetoN(const Membros& membros) {
    Json obj = Json::object();
    for (const auto& [chave, valor] : membros)
        obj[tav::Cp1252ToUtf8(chave)] = tav::Cp1252ToUtf8(valor);
    return obj;
}

template <class Json>
Json ListaN(const std::vector<Membros>& itens) {
    Json lista = Json::array();
    for (const auto& item : itens) lista.push_back(ObjetoN<Json>(item));
    return lista;
}

// The same calls in the same order. nlohmann::json keeps its keys sorted, while ordered_json keeps
// this insertion order, as our writer does.
template <class Json>
Json DocumentoN() {
    Json doc = ObjetoN<Json>(kCabeca);
    doc["motorista"] = ObjetoN<Json>(kMotorista);
    doc["listaSemirreboque"] = ListaN<Json>(kSemirreboques);
    for (const auto& [chave, valor] : kCauda) doc[chave] = valor;
    doc["listaNfe"] = ListaN<Json>(kNotas);
    doc["listaCameras"] = ListaN<Json>(kCameras);
    return doc;
}

void TJSONObject_ToText(benchmark::State& state) {
    // The document is built once, outside the timed loop, so only ToText is measured.
    const auto doc = Documento();
    // The 27 is the count traced in Documento. Calling SkipWithError before the loop makes the
    // benchmark library skip the loop body and report the error.
    if (doc->Count() != 27) state.SkipWithError("document must hold 27 members");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string texto = doc->ToText();
        // The summed lengths feed SetBytesProcessed, so the report shows serialisation throughput.
        bytes += texto.size();
        benchmark::DoNotOptimize(texto);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // One extra serialisation, outside the timed loop, reports the document's length in
    // characters.
    state.counters["chars"] = static_cast<double>(doc->ToText().size());
}
BENCHMARK(TJSONObject_ToText);

template <class Json>
void Nlohmann_dump(benchmark::State& state) {
    const Json doc = DocumentoN<Json>();
    // For an object, size() is the number of top-level members.
    if (doc.size() != 27) state.SkipWithError("document must hold 27 members");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string texto = doc.dump();
        bytes += texto.size();
        benchmark::DoNotOptimize(texto);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["chars"] = static_cast<double>(doc.dump().size());
}
// Both nlohmann variants are measured, so the cost of key ordering is visible next to our writer.
BENCHMARK(Nlohmann_dump<nlohmann::json>)->Name("nlohmann_json_dump");
BENCHMARK(Nlohmann_dump<nlohmann::ordered_json>)->Name("nlohmann_ordered_json_dump");

// What a routine pays per record: build the document, then serialise it.
void TJSONObject_MontaEToText(benchmark::State& state) {
    // Here each iteration also builds the document, so allocation and member insertion are timed
    // along with ToText.
    for (auto _ : state) {
        const auto doc = Documento();
        benchmark::DoNotOptimize(doc->ToText());
    }
}
BENCHMARK(TJSONObject_MontaEToText);

template <class Json>
void Nlohmann_MontaEDump(benchmark::State& state) {
    // Only ordered_json is registered for this run, since its member order matches the document
    // our writer produces.
    for (auto _ : state) {
        const Json doc = DocumentoN<Json>();
        benchmark::DoNotOptimize(doc.dump());
    }
}
BENCHMARK(Nlohmann_MontaEDump<nlohmann::ordered_json>)
    ->Name("nlohmann_ordered_json_build_and_dump");

}  // namespace
