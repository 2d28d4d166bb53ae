/*
 * Runs the monitoring check's reads on one reused query. Each read goes through Abre, which closes
 * and clears the query before opening new SQL. Results are handed back or appended to the caller's
 * vector.
 */
#include "database/site_status.hpp"

#include <string>

namespace tav {
namespace {

// Closing and clearing first lets one query object serve every read in turn. Without the Clear,
// the new SQL would be added to the old.
void Abre(TADOQuery& consulta, std::string sql) {
    consulta.Close();
    consulta.SQL.Clear();
    consulta.SQL.Add(std::move(sql));
    consulta.Open();
}

}  // namespace

int ContaPendentes(TADOQuery& consulta, std::string_view view) {
    Abre(consulta, "select count(*) as Quantidade from " + std::string(view) + " (nolock)");
    // count(*) always gives one row, so the field is read without checking Eof.
    return consulta.FieldByName("Quantidade").AsInteger();
}

std::optional<SinalServico> LeSinal(TADOQuery& consulta, int32_t codigo) {
    Abre(consulta,
         "select DtUltimoSinal, QtdSinais from SisMonitorServico (nolock) where CodServico = " +
             std::to_string(codigo));
    // Only the first row is read; a code with no row gives nullopt.
    if (consulta.Eof()) return std::nullopt;
    return SinalServico{consulta.FieldByName("DtUltimoSinal").AsString(),
                        consulta.FieldByName("QtdSinais").AsInteger()};
}

void LeFalhasIntegracao(TADOQuery& consulta, int quantas, std::vector<EntradaLog>& entradas) {
    // quantas goes into TOP as decimal text. Relay entries, logged as "Envio", and entries with an
    // empty error are left out.
    Abre(consulta, "select top " + std::to_string(quantas) +
                       " DtLog, Rotina, ErroIntegracao from TavIntegracaoLog (nolock) where "
                       "ErroIntegracao <> '' and ErroIntegracao <> 'Envio' order by "
                       "IdIntegracaoLog desc");
    for (; !consulta.Eof(); consulta.Next()) {
        entradas.push_back({consulta.FieldByName("DtLog").AsString(),
                            consulta.FieldByName("Rotina").AsString(),
                            consulta.FieldByName("ErroIntegracao").AsString()});
    }
}

void LeErrosServico(TADOQuery& consulta, int quantas, std::string_view servico,
                    std::vector<EntradaLog>& entradas) {
    Abre(consulta, "select top " + std::to_string(quantas) +
                       " DtLog, DescrLog from SisLogServico (nolock) where TipoLog = 'E' and "
                       "DescrServico = " +
                       QuotedStr(servico) + " order by IdLog desc");
    for (; !consulta.Eof(); consulta.Next()) {
        // The database log has no routine, so Rotina is left empty.
        entradas.push_back({consulta.FieldByName("DtLog").AsString(), "",
                            consulta.FieldByName("DescrLog").AsString()});
    }
}

}  // namespace tav
