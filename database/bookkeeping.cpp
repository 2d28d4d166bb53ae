#include "database/bookkeeping.hpp"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "logging/text_log.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {

bool PreparaTabelas(TADOStoredProc& spAtualiza) {
    spAtualiza.CommandTimeout = 300;
    spAtualiza.Close();
    spAtualiza.ProcedureName = "TavPreparaTabela";
    spAtualiza.Refresh();
    spAtualiza.ParamByName("@Usuario").Value = "USERTAV";
    spAtualiza.ParamByName("@FlagEnvia").Value = std::string();
    spAtualiza.ExecProc();
    const TParameter& flag = spAtualiza.ParamByName("@FlagEnvia");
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
    envio.Value = std::move(XmlEnv);
    retorno.Value = std::move(XmlRet);
    try {
        spAtualiza.ExecProc();
    } catch (...) {
        envio.Value = retorno.Value = std::monostate{};
        throw;
    }
    envio.Value = retorno.Value = std::monostate{};
}

std::optional<int64_t> RegistraRetorno(TADOQuery& qryAtualiza, const LogTexto& log,
                                       std::string_view Rotina, std::string_view Tabela,
                                       std::string_view DtIntegracao, std::string_view Protocolo,
                                       std::string_view DescrRetorno, std::string_view Registro,
                                       std::string_view /*StatusCode*/) {
    try {
        const std::string protocolo(ProtocoloDaMarca(Protocolo));
        std::string descricao;
        for (char c : DescrRetorno) {
            if (c != '`' && c != '\xB4') descricao += c;
        }
        descricao.resize(std::min<size_t>(descricao.size(), 300));

        std::string sql = "update " + std::string(Tabela) + " set   FlagIntegracao = 'S'," +
                          "       DtIntegracao   = " + QuotedStr(DtIntegracao) + "," +
                          "       Protocolo      = " + QuotedStr(protocolo) + "," +
                          "       DescrRetorno   = " + QuotedStr(descricao) +
                          " where Registro       = " + std::string(Registro);
        qryAtualiza.Close();
        qryAtualiza.SQL.Clear();
        qryAtualiza.SQL.Add(std::move(sql));
        const int64_t linhas = qryAtualiza.ExecSQL();
        if (linhas > 1) {
            log.GravaLogTexto("Erro de Rotina - " + std::string(Rotina) + ": " +
                              TextoLinhasMarca(Tabela, Registro, linhas));
        }
        return linhas;
    } catch (const std::exception& e) {
        log.GravaLogTexto("Erro de Rotina - " + std::string(Rotina) + ": " + e.what());
        return std::nullopt;
    }
}

std::string TextoLinhasMarca(std::string_view tabela, std::string_view Registro, int64_t linhas) {
    return std::string(tabela) + " Registro " + std::string(Registro) + ": " +
           std::to_string(linhas) + " registros atualizados pela marca, esperado um";
}

int64_t GravaFalha(TADOQuery& qryAtualiza, std::string_view tabela, std::string_view Registro,
                   std::string_view descricao) {
    qryAtualiza.Close();
    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("update Tav" + std::string(tabela));
    qryAtualiza.SQL.Add(" set   FlagIntegracao = 'N', ");
    qryAtualiza.SQL.Add("       DtIntegracao   = GetDate(), ");
    qryAtualiza.SQL.Add("       DescrRetorno   = " + QuotedStr(descricao));
    qryAtualiza.SQL.Add(" where Registro       = " + std::string(Registro));
    return qryAtualiza.ExecSQL();
}

MarcaAtual LeMarca(TADOQuery& qryAtualiza, std::string_view Tabela, std::string_view Registro) {
    if (Registro.empty() || Registro.find_first_not_of("0123456789") != std::string_view::npos)
        throw Error(U"Registro inválido '"_cp + std::string(Registro) + "'");
    qryAtualiza.Close();
    qryAtualiza.SQL.Clear();
    qryAtualiza.SQL.Add("select FlagIntegracao, Protocolo from " + std::string(Tabela) +
                        " where Registro = " + std::string(Registro));
    qryAtualiza.Open();
    MarcaAtual marca;
    if (!qryAtualiza.Eof()) {
        marca.Existe = true;
        const TField& flag = qryAtualiza.FieldByName("FlagIntegracao");
        const TField& protocolo = qryAtualiza.FieldByName("Protocolo");
        marca.FlagIntegracao = flag.IsNull() ? std::string() : flag.AsString();
        marca.Protocolo = protocolo.IsNull() ? std::string() : protocolo.AsString();
    }
    qryAtualiza.Close();
    return marca;
}

}  // namespace tav
