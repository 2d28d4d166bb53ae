// The CredenciamentoPessoa routine: person accreditations, with the foreign
// document as a nested object when the person has one.

#include "routines/frame.hpp"

namespace tav {
namespace {

using namespace rotinas;

// The foreign document's keys, each read from its own Est_ column of the same row. They are
// written only inside documentoEstrangeiro, so a row not flagged "S" sends none of them, even when
// these columns are filled.
constexpr Membro kDocumentoEstrangeiro[] = {
    {"numero", "Est_num"},
    {"tipo", "Est_tipo"},
    {"validade", "Est_validade"},
    {"paisEmissor", "Est_paisEmissor"},
};

// The Regra::Sempre members (validity dates, expected hours, credenciamentoAtivo, motivacao) are
// written even when their column trims to empty, as empty text; the others drop out.
// documentoEstrangeiro appears only when its column trims to exactly "S" (ObjetoPresente), so "s"
// or "N" leaves the object out. Several keys differ from their columns, for example
// paisNacionalidade from nacionalidade.
constexpr Elemento kCorpo[] = {
    Texto("cpf", "cpf", Regra::SeNaoVazio),
    Objeto("documentoEstrangeiro", kDocumentoEstrangeiro, Condicao::SeColunaIgualS,
           "documentoEstrangeiro"),
    Texto("paisNacionalidade", "nacionalidade", Regra::SeNaoVazio),
    Texto("genero", "genero", Regra::SeNaoVazio),
    Texto("cnh", "cnh", Regra::SeNaoVazio),
    Texto("nome", "nome", Regra::SeNaoVazio),
    Texto("dataNascimento", "dtNascimento", Regra::SeNaoVazio),
    Texto("fone", "fone", Regra::SeNaoVazio),
    Texto("cpfRepresentado", "cpfRepresentado", Regra::SeNaoVazio),
    Texto("cnpjRepresentado", "cnpjRepresentado", Regra::SeNaoVazio),
    Texto("nomeRepresentado", "nomeRepresentado", Regra::SeNaoVazio),
    Texto("qualificacao", "qualificacao", Regra::SeNaoVazio),
    Texto("funcao", "funcao", Regra::SeNaoVazio),
    Texto("dataInicioValidade", "dtHrInicioValidade", Regra::Sempre),
    Texto("dataFimValidade", "dtHrFimValidade", Regra::Sempre),
    Texto("horaPrevistaEntrada", "hrPrevistaEntrada", Regra::Sempre),
    Texto("horaPrevistaSaida", "hrPrevistaSaida", Regra::Sempre),
    Texto("areas", "areas", Regra::SeNaoVazio),
    Texto("credenciamentoAtivo", "credenciamentoAtivo", Regra::Sempre),
    Texto("motivacao", "motivacao", Regra::Sempre),
};

}  // namespace

namespace rotinas {
// The start line says "Pessoa", the end and error lines "Pessoas".
const Rotina kCredenciamentoPessoa = {
    .Tipo = "CredenciamentoPessoa",
    .TipoRetorno = "CredenciamentoPessoa",
    .Tabela = "CredenciamentoPessoa",
    .View = "TavCredenciamentoPessoaView",
    .Caminho = CaminhoApi(Api::CredenciamentoPessoas),
    .Rotulo = "Credenciamento de Pessoa",
    .RotuloFinal = "Credenciamento de Pessoas",
    .RotuloContagem = "Credenciamento Pessoa",
    .RotuloErro = "Credenciamento de Pessoas",
    .PrefixoErroRegistro = "Erro: Durante Rotina Credenciamento de pessoas - ",
    .Corpo = kCorpo,
};
}  // namespace rotinas

}  // namespace tav
