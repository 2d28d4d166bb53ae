#pragma once

// The frame that the nine event routines share. A routine is data: its
// constants, its log labels and the table of the members that its document
// carries after the common header. One loop (ExecutaRotina) reads the
// pending records, builds each document from the table, relays it and
// records the outcome; code of a routine's own appears only as a hook in
// its table, where the routine really departs from the common rules.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gateway/endpoints.hpp"
#include "routines/routines.hpp"

namespace tav {

class TJSONObject;
struct EnvioAceito;

namespace rotinas {

// How a text member is written.
enum class Regra {
    Sempre,      // always, the empty string when the trimmed text is empty
    SeNaoVazio,  // only when the column's trimmed text is not empty
    Coordenada,  // when not empty, the column's number as "##0.000000" with a point
};

// One text member of an object: key, source column, rule.
struct Membro {
    std::string_view Chave{};
    std::string_view Coluna{};
    rotinas::Regra Regra = rotinas::Regra::SeNaoVazio;
};

// When a nested object is written.
enum class Condicao {
    Sempre,            // always, an empty object too
    SeColunaNaoVazia,  // only when the trimmed text of ColunaCondicao is not empty
    SeColunaIgualS,    // only when the trimmed text of ColunaCondicao is exactly "S"
};

// What selects the rows of a detail list.
enum class ChaveDetalhe {
    NumeroRegistro,  // where Registro = the record number in decimal
    ColunaCitada,    // where Registro = the untrimmed text of a column, quoted
};

// When a detail list is written.
enum class Escrita {
    Sempre,       // always, an empty array too
    SeTemLinhas,  // only when the detail query returned at least one row
};

class Registro;

// Plain code of a routine for the few members that follow no table rule.
using Codigo = void (*)(const Registro& linha, TJSONObject& documento);

// One entry of a routine's body table.
struct Elemento {
    enum class Natureza { Texto, Objeto, Lista, Codigo };
    Natureza Tipo;
    std::string_view Chave{};
    // Texto: the source column and rule.
    std::string_view Coluna{};
    Regra RegraTexto = Regra::SeNaoVazio;
    // Objeto and Lista: the members of the object (of each row's object).
    std::span<const Membro> Membros{};
    // Objeto.
    Condicao CondicaoObjeto = Condicao::Sempre;
    std::string_view ColunaCondicao{};
    // Lista: the detail source, how it is keyed, when it is written.
    std::string_view Fonte{};
    ChaveDetalhe Chaveamento = ChaveDetalhe::NumeroRegistro;
    std::string_view ColunaChave{};
    Escrita EscritaLista = Escrita::SeTemLinhas;
    // Codigo.
    rotinas::Codigo Funcao = nullptr;
};

constexpr Elemento Texto(std::string_view chave, std::string_view coluna, Regra regra) {
    return {
        .Tipo = Elemento::Natureza::Texto, .Chave = chave, .Coluna = coluna, .RegraTexto = regra};
}

constexpr Elemento Objeto(std::string_view chave, std::span<const Membro> membros,
                          Condicao condicao = Condicao::Sempre,
                          std::string_view colunaCondicao = {}) {
    return {.Tipo = Elemento::Natureza::Objeto,
            .Chave = chave,
            .Membros = membros,
            .CondicaoObjeto = condicao,
            .ColunaCondicao = colunaCondicao};
}

// A detail list keyed by the record number.
constexpr Elemento Lista(std::string_view chave, std::string_view fonte,
                         std::span<const Membro> membros, Escrita escrita = Escrita::SeTemLinhas) {
    return {.Tipo = Elemento::Natureza::Lista,
            .Chave = chave,
            .Membros = membros,
            .Fonte = fonte,
            .Chaveamento = ChaveDetalhe::NumeroRegistro,
            .EscritaLista = escrita};
}

extern const Membro kMembrosCamera[2];
extern const Membro kMembrosNavio[2];

// "listaCameras": the cameras of the location column (gate, turnstile,
// scale or crane) of the record.
constexpr Elemento Cameras(std::string_view colunaLocal) {
    return {.Tipo = Elemento::Natureza::Lista,
            .Chave = "listaCameras",
            .Membros = kMembrosCamera,
            .Fonte = "TavListaCameraView",
            .Chaveamento = ChaveDetalhe::ColunaCitada,
            .ColunaChave = colunaLocal,
            .EscritaLista = Escrita::SeTemLinhas};
}

// "navio": the ship's IMO number and name.
constexpr Elemento Navio() {
    return Objeto("navio", kMembrosNavio);
}

constexpr Elemento CodigoProprio(rotinas::Codigo funcao) {
    return {.Tipo = Elemento::Natureza::Codigo, .Funcao = funcao};
}

// Everything that tells one routine from another.
struct Rotina {
    std::string_view Tipo{};                 // to EnviaRest, and the dump folder's word
    std::string_view TipoRetorno{};          // the word of the success mark and the journal
    std::string_view Tabela{};               // the event table, after "Tav": both marks update it
    std::string_view View{};                 // pending records
    std::string_view Caminho{};              // the endpoint path, after TavUrlWsPortal
    std::string_view Rotulo{};               // "Início de Rotina - " + this
    std::string_view RotuloFinal{};          // "Final de Rotina - " + this; empty: Rotulo
    std::string_view RotuloContagem{};       // count line label; empty: no count line
    std::string_view RotuloErro{};           // "Erro de Rotina - " + this + ": " + message
    std::string_view PrefixoErroRegistro{};  // before the message of a failed record
    std::string_view LinhaEnvio{};           // written before each relay when not empty
    bool CpfOperadorSeNaoVazio = false;      // header members 5 and 6 under "when not empty"
    bool DocumentoPorRegistro = false;       // a new document for every record
    bool ChamaLiberaMemoria = false;         // LiberaMemoria after the loop
    std::span<const Elemento> Corpo;
};

extern const Rotina kGeorreferenciamento;
extern const Rotina kIndisponibilidade;
extern const Rotina kCredenciamentoVeiculo;
extern const Rotina kCredenciamentoPessoa;
extern const Rotina kAcessoPessoa;
extern const Rotina kAcessoVeiculo;
extern const Rotina kAgendamentoNavio;
extern const Rotina kLiberacaoNavio;
extern const Rotina kPesagemVeiculo;

// The nine, in the order of the run cycle: what the cycle runs, what the
// journal's words are resolved against and what /STATUS counts.
extern const std::array<const Rotina*, 9> kRotinas;

// The routine's event table by its full name: "Tav" and its Tabela.
std::string TabelaEventos(const Rotina& rotina);

// The event table of the routine whose TipoRetorno is the word, compared
// exactly; empty for a word no routine has, so that the statement names no
// table and fails in the database.
std::string TabelaDaRotina(std::string_view TipoRetorno);

// Writes the success mark (RegistraRetorno) of a held or new acceptance on
// the event table (its full name) for the record Registro. Never raises: a
// failure goes to the text log as "Erro de Rotina - <envio.Rotina>:
// <reason>" and gives none, so that the caller keeps the acceptance in the
// journal and its mark is written at the next start. The rows the statement
// updated otherwise; a count above one is an error line there naming the
// table, the Registro and the count, the rows staying marked, as the
// statement is the one the portal's acceptance calls for.
std::optional<int64_t> MarcaAceite(TADOQuery& qryAtualiza, const LogTexto& log,
                                   std::string_view Tabela, std::string_view Registro,
                                   const EnvioAceito& envio);

// The current row of a query, read the way the routines read columns.
class Registro {
  public:
    explicit Registro(TADOQuery& consulta) : consulta_(consulta) {}

    // The column's text form, untrimmed (SQL NULL gives the empty text).
    std::string Texto(std::string_view coluna) const;
    // Blanks and control characters removed at both ends.
    std::string Aparado(std::string_view coluna) const;
    // Trimmed and with accents folded: the value of a text member.
    std::string Valor(std::string_view coluna) const;
    double Numero(std::string_view coluna) const;
    int32_t Inteiro(std::string_view coluna) const;

  private:
    TADOQuery& consulta_;
};

// Writes the text member under its rule.
void EscreveTexto(TJSONObject& destino, const Registro& linha, const Membro& membro);

// When a semitrailer's tare is written.
enum class RegraTara {
    SeTextoNaoVazio,   // its trimmed text is not empty
    SeNumeroPositivo,  // its number is above zero (NULL reads as 0)
};

// "listaSemirreboque" for positions 1 and 2 (placaCarreta1 and taraCarreta1,
// then placaCarreta2 and taraCarreta2). A position's object holds
// "idElemento" and "placa" when its plate is not empty, then "tara" under the
// rule; an object left empty is not appended. With SeTemLinhas the list is
// written only when it holds an object.
void EscreveSemirreboques(const Registro& linha, TJSONObject& documento, RegraTara tara,
                          Escrita escrita);

// "##0.000000" with a point, as the portal wants coordinates.
std::string FormataCoordenada(double valor);

// Builds the whole document of the current record of qryRegistros: common
// header, body table, detail lists (read through qrPedidoItem).
void MontaDocumento(const Rotina& rotina, TADOQuery& registros, TADOQuery& detalhe,
                    int32_t numeroRegistro, TJSONObject& documento);

// The event's identity in its document, for the journal of acceptances:
// the routine's site, event, operation and time members ("codigoRecinto",
// "idEvento", "tipoOperacao", "dataHoraOcorrencia"), and when the event has
// no "idEvento", a digest of the whole document as sent (texto). Equal for
// the same event however the site, the service or the program are named.
std::string ImpressaoEvento(const TJSONObject& documento, std::string_view texto);

// One run of a routine: start line, pending records, one relay per record,
// release, end line; failures per record and per routine handled here.
void ExecutaRotina(ContextoRotina& contexto, const Rotina& rotina);

}  // namespace rotinas
}  // namespace tav
