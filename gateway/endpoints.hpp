#pragma once

// The portal's REST verbs and endpoint paths.

#include <array>
#include <cstddef>
#include <string_view>

namespace tav {

// A platform header may define DELETE as a macro; the member keeps its name.
#pragma push_macro("DELETE")
#undef DELETE
enum class THttpVerb { GET = 0, POST = 1, PUT = 2, DELETE = 3 };
#pragma pop_macro("DELETE")

// The member's name, as sent to the gateway in "HtppVerb".
std::string_view NomeVerbo(THttpVerb verbo);

// Paths below TavUrlWsPortal, by index.
inline constexpr std::array<std::string_view, 11> CaminhosApi = {
    "/autenticacao/token/",                 // 0: no routine
    "/ext/credenciamento-veiculos",         // 1
    "/ext/credenciamento-pessoas",          // 2
    "/ext/acesso-veiculos",                 // 3
    "/ext/acesso-pessoas",                  // 4
    "/ext/pesagem-veiculos-cargas",         // 5
    "/ext/atribuicao-troca-navio",          // 6: no routine
    "/ext/embarque-desembarque-navios",     // 7
    "/ext/evento-georreferenciamento",      // 8
    "/ext/indisponibilidade-equipamentos",  // 9
    "/ext/agenda-navios-aeronaves",         // 10
};

// The rows of CaminhosApi by name, in the table's order.
enum class Api {
    Autenticacao,
    CredenciamentoVeiculos,
    CredenciamentoPessoas,
    AcessoVeiculos,
    AcessoPessoas,
    PesagemVeiculosCargas,
    AtribuicaoTrocaNavio,
    EmbarqueDesembarqueNavios,
    EventoGeorreferenciamento,
    IndisponibilidadeEquipamentos,
    AgendaNaviosAeronaves,
};
static_assert(static_cast<std::size_t>(Api::AgendaNaviosAeronaves) + 1 == CaminhosApi.size());

// The path of a row.
constexpr std::string_view CaminhoApi(Api api) {
    return CaminhosApi[static_cast<std::size_t>(api)];
}

}  // namespace tav
