// The LiberacaoNavio routine: releases of cargo for loading onto or unloading
// from a ship, with ports, final destinations and the cameras of the crane.

#include "json/json.hpp"
#include "routines/frame.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

using namespace rotinas;

// Each row of the two port lists becomes an object of idElemento (from column item) and porto.
// Both use the default SeNaoVazio rule, so a blank column drops its key.
constexpr Membro kPorto[] = {
    {"idElemento", "item"},
    {"porto", "porto"},
};

// Same shape as kPorto, but the pais key takes its text from the destino column.
constexpr Membro kPais[] = {
    {"idElemento", "item"},
    {"pais", "destino"},
};

// The column tested and the column sent differ.
void EmbarqueDesembarque(const Registro& linha, TJSONObject& documento) {
    // Only whether embarqueDesembarque has trimmed text decides. The value written is
    // tipoEvento's, and it is written even when tipoEvento is blank.
    if (!linha.Aparado("embarqueDesembarque").empty())
        documento.PutText("embarqueDesembarque", linha.Valor("tipoEvento"));
}

// Entries are appended in this order after the header. The hook runs first, so embarqueDesembarque
// precedes numConteiner. Port and country lists with no detail rows are left out.
constexpr Elemento kCorpo[] = {
    CodigoProprio(EmbarqueDesembarque),
    Texto("numConteiner", "numConteiner", Regra::SeNaoVazio),
    Texto("taraConteiner", "taraConteiner", Regra::SeNaoVazio),
    Texto("tipoGranel", "tipoGranel", Regra::SeNaoVazio),
    Texto("numLote", "numLote", Regra::SeNaoVazio),
    Texto("pesoBrutoManifesto", "pesoBrutoManifesto", Regra::SeNaoVazio),
    Texto("pesoBrutoBalanca", "pesoBrutoBalanca", Regra::SeNaoVazio),
    Navio(),
    Texto("viagem", "viagem", Regra::SeNaoVazio),
    Texto("escala", "escala", Regra::SeNaoVazio),
    Texto("placa", "placa", Regra::SeNaoVazio),
    Texto("posicaoNavio", "posicaoNavio", Regra::SeNaoVazio),
    Texto("proximoNavio", "proximoNavio", Regra::SeNaoVazio),
    Texto("portainer", "portainer", Regra::SeNaoVazio),
    Lista("listaPortoCarregamento", "TavLiberacaoNavioPorto", kPorto),
    Lista("listaPortoDescarregamento", "TavLiberacaoNavioPortoDest", kPorto),
    Lista("listaPaisDestinoFinalCarga", "TavLiberacaoNavioDestino", kPais),
    Cameras("portainer"),
};

}  // namespace

namespace rotinas {
// With no RotuloFinal, the end line reuses Rotulo. DocumentoPorRegistro is off, so one document is
// cleared and reused for every record.
const Rotina kLiberacaoNavio = {
    .Tipo = "LiberacaoNavio",
    .TipoRetorno = "LiberacaoNavio",
    .Tabela = "LiberacaoNavio",
    .View = "TavLiberacaoNavioView",
    .Caminho = CaminhoApi(Api::EmbarqueDesembarqueNavios),
    .Rotulo = U"Liberação Navio"_cp,
    .RotuloContagem = U"Liberação Navio"_cp,
    .RotuloErro = U"Liberação Navio"_cp,
    .LinhaEnvio = U"Início de Rotina - Liberação Navio - Envio"_cp,
    .ChamaLiberaMemoria = true,
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
