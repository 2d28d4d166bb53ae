#pragma once

// The answer script of the gateway simulator program: a small JSON file of
// rules, each naming the calls it applies to (operation, routine word,
// record number) and the answer to give them. The file is read again
// whenever it changes, so a test can rewrite it between two runs of the
// service.
//
//   {"rules": [
//     {"tipo": "AcessoVeiculo", "id": "3", "status": "400",
//      "message": "Rejeitado", "atributo": "placa", "detalhes": "Placa inválida"},
//     {"tipo": "PesagemVeiculo", "times": 1, "status": "429", "tempoEspera": "1"},
//     {"operation": "Autenticar", "status": "1", "message": "Certificado vencido"},
//     {"id": "7", "body": "<html>gateway em manutenção</html>", "contentType": "text/html"}
//   ]}
//
// The first rule that matches and is not used up gives the answer; a call no
// rule takes gets the contract's success.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gateway_sim/simulator.hpp"

namespace tav::teste {

// What the simulator reads from one call to pick its answer. UTF-8.
struct Chamada {
    std::string Operacao;     // "Autenticar" or "SendRest"
    std::string Tipo;         // SendRest: the routine word
    std::string IdTessaline;  // SendRest: the record number
    std::string PostData;     // SendRest: the JSON document
};

// Reads Tipo, IdTessaline and PostData from an envelope (UTF-8), by local
// element name; a part that is missing, or an envelope that does not parse,
// gives empty texts.
Chamada LeChamada(const std::string& operacao, std::string_view envelope);

struct Regra {
    std::optional<std::string> Operacao, Tipo, IdTessaline;  // unset: any
    int Pula = 0;    // matching calls let through before the rule fires
    int Vezes = -1;  // how often it fires; -1: always
    RespostaSimulada Resposta;

    int vistas = 0, usadas = 0;
};

// Parses a script; raises std::runtime_error naming what is wrong (unknown
// keys included, so that a misspelt rule never passes silently).
std::vector<Regra> InterpretaRoteiro(std::string_view json);

class RoteiroArquivo {
  public:
    // An empty path: no rules at all. Raises when the file is there but wrong.
    explicit RoteiroArquivo(std::filesystem::path arquivo);

    // The answer for this call, when a rule takes it. A script that has
    // become unreadable keeps the previous rules (and says so on stderr).
    std::optional<RespostaSimulada> Escolhe(const Chamada& chamada);

  private:
    void Recarrega();

    std::filesystem::path arquivo_;
    std::filesystem::file_time_type lido_{};
    std::uintmax_t tamanho_ = 0;
    std::vector<Regra> regras_;
    std::mutex mutex_;
};

}  // namespace tav::teste
