/*
 * Carries out the integration's bookkeeping on components the caller passes in. Stored procedures
 * on spAtualiza prepare the event tables and log each exchange, and statements built as text on
 * qryAtualiza mark, fail or read one record. Each function first closes its component and reloads
 * it (ProcedureName and Refresh, or SQL.Clear), so the same component can be reused from one call
 * to the next. No state is kept between calls.
 */
#include "database/bookkeeping.hpp"

#include <string>
#include <utility>
#include <variant>

#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

bool PreparaTabelas(TADOStoredProc& spAtualiza) {
    spAtualiza.CommandTimeout = 300;
    spAtualiza.Close();
    spAtualiza.ProcedureName = "TavPreparaTabela";
    // Refresh replaces the parameter list with NULL values, so every value must be set after it.
    spAtualiza.Refresh();
    spAtualiza.ParamByName("@Usuario").Value = "USERTAV";
    spAtualiza.ParamByName("@FlagEnvia").Value = std::string();
    spAtualiza.ExecProc();
    const TParameter& flag = spAtualiza.ParamByName("@FlagEnvia");
    // A NULL or any text other than exactly "S" ("s", "N", "") gives false.
    return !flag.IsNull() && flag.AsString() == "S";
}

void GravaLogIntegracao(TADOStoredProc& spAtualiza, int32_t Autorizacao, std::string_view Rotina,
                        std::string_view ErroIntegracao, std::u16string XmlEnv,
                        std::u16string XmlRet) {
    spAtualiza.Close();
    spAtualiza.ProcedureName = "TavIntegracaoLogGrava";
    spAtualiza.Refresh();
    spAtualiza.ParamByName("@Autorizacao").Value = Autorizacao;
    spAtualiza.ParamByName("@Rotina").Value = std::string(Rotina);
    spAtualiza.ParamByName("@ErroIntegracao").Value = std::string(ErroIntegracao);
    // The texts are moved in and dropped after the call: an answer's text
    // may be tens of megabytes, and is not copied.
    TParameter& envio = spAtualiza.ParamByName("@XmlEnv");
    TParameter& retorno = spAtualiza.ParamByName("@XmlRet");
    // Only the parameters' values are moved; the envelope and answer are not copied into them.
    envio.Value = std::move(XmlEnv);
    retorno.Value = std::move(XmlRet);
    try {
        spAtualiza.ExecProc();
    } catch (...) {
        // The texts are dropped on failure too, before the rethrow, so a failed call leaves no
        // large value held in spAtualiza.
        envio.Value = retorno.Value = std::monostate{};
        throw;
    }
    envio.Value = retorno.Value = std::monostate{};
}

int64_t RegistraRetorno(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro,
                        std::string_view DtIntegracao, std::string_view Protocolo,
                        std::string_view DescrRetorno) {
    // Tabela and Registro go into the text as written, and only the three values pass through
    // QuotedStr. A 150-character Protocolo is written as its first 100.
    std::string sql = "update " + std::string(Tabela) + " set   FlagIntegracao = 'S'," +
                      "       DtIntegracao   = " + QuotedStr(DtIntegracao) + "," +
                      "       Protocolo      = " + QuotedStr(ProtocoloDaMarca(Protocolo)) + "," +
                      "       DescrRetorno   = " + QuotedStr(TextoDescrRetorno(DescrRetorno)) +
                      " where Registro       = " + std::string(Registro);
    qryAtualiza.Close();
    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add(std::move(sql));
    return qryAtualiza.ExecSQL();
}

// For ("TavAcessoVeiculo", "42", 0) this gives "TavAcessoVeiculo Registro 42: 0 registros
// atualizados pela marca, esperado um".
std::string TextoLinhasMarca(std::string_view tabela, std::string_view Registro, int64_t linhas) {
    return std::string(tabela) + " Registro " + std::string(Registro) + ": " +
           std::to_string(linhas) + " registros atualizados pela marca, esperado um";
}

int64_t GravaFalha(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro,
                   std::string_view descricao) {
    qryAtualiza.Close();
    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("update " + std::string(Tabela));
    qryAtualiza.SQL.Add(" set   FlagIntegracao = 'N', ");
    // Uses the server's clock, not a portal time.
    qryAtualiza.SQL.Add("       DtIntegracao   = GetDate(), ");
    qryAtualiza.SQL.Add("       DescrRetorno   = " + QuotedStr(descricao));
    qryAtualiza.SQL.Add(" where Registro       = " + std::string(Registro));
    return qryAtualiza.ExecSQL();
}

MarcaAtual LeMarca(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro) {
    // "" or "12a" raises before any statement is built.
    if (Registro.empty() || Registro.find_first_not_of("0123456789") != std::string_view::npos)
        throw Error(U"Registro inválido '"_cp + std::string(Registro) + "'");
    qryAtualiza.Close();
    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("select FlagIntegracao, Protocolo from " + std::string(Tabela) +
                        " where Registro = " + std::string(Registro));
    qryAtualiza.Open();
    MarcaAtual marca;
    // With no row, Existe stays false and both texts stay empty. With several rows, only the first
    // is read.
    if (!qryAtualiza.Eof()) {
        marca.Existe = true;
        const TField& flag = qryAtualiza.FieldByName("FlagIntegracao");
        const TField& protocolo = qryAtualiza.FieldByName("Protocolo");
        marca.FlagIntegracao = flag.IsNull() ? std::string() : flag.AsString();
        marca.Protocolo = protocolo.IsNull() ? std::string() : protocolo.AsString();
    }
    // Closed here so the rows are released before the caller reuses qryAtualiza.
    qryAtualiza.Close();
    return marca;
}

}  // namespace tav
