#include "database/connection.hpp"

#include <exception>
#include <vector>

#include "database/odbc.hpp"
#include "database/site_tls.hpp"
#include "logging/text_log.hpp"
#include "text/error.hpp"
#include "text/secrets.hpp"

namespace tav {

namespace {

// Drivers do not echo passwords, but a text that reaches the log must not
// carry one even if a driver did: the driver's and its trace's text are
// masked, with the site's own password whatever the connection holds.
std::string OcultaMotivo(const TADOConnection& conexao, std::string_view motivo,
                         const std::string& senha) {
    const Segredos doSitio([&senha] { return std::vector<std::string>{senha}; });
    return doSitio.Oculta(conexao.SegredosOcultos().Oculta(motivo));
}

}  // namespace

const char* const ConsultaMonitoraServico =
    "declare\r"
    "@Tabela VarChar(50),\r"
    "@Proc   VarChar(50)\r"
    "select @Tabela = Name\r"
    "from   SysObjects\r"
    "where  id = object_id( 'SisMonitorServico')\r"
    "and  OBJECTPROPERTY( id, 'IsTable') = 1\r"
    "select @Proc = Name\r"
    "from   SysObjects\r"
    "where  id = object_id( 'SisMonitoraServico')\r"
    "and  OBJECTPROPERTY( id, 'IsProcedure') = 1\r"
    "select @Tabela as Tabela, @Proc as Procedimento";

void ConectaBanco(TADOConnection& ADOConnection, const DadosConexao& site, const LogTexto& log) {
    const bool secao = UsaSecaoFreeTds(site, DriverFreeTds(site));
    try {
        log.GravaLogTexto("Conectando Banco de Dados " + site.DatabaseName);
        ADOConnection.Close();
        if (secao) EscreveSecaoFreeTds(site);
        // Once opened, FreeTDS's trace takes every later session's errors:
        // emptied before each connection, it holds one session's at most.
        if (DriverFreeTds(site)) EsvaziaRastroFreeTds();
        ADOConnection.Open(MontaStringConexao(site));
    } catch (const std::exception& e) {
        std::string motivo = OcultaMotivo(ADOConnection, e.what(), site.Password);
        // FreeTDS says only that it could not connect; its trace says why.
        if (secao) {
            const std::string tls = MotivoTlsFreeTds(LeRastroFreeTds());
            if (!tls.empty())
                motivo += " (FreeTDS: " + OcultaMotivo(ADOConnection, tls, site.Password) + ")";
        }
        throw Error("Erro ao Conectar Banco de Dados " + site.DatabaseName + ": " + motivo);
    }
}

void DesconectaBanco(TADOConnection& ADOConnection, std::string_view DatabaseName) {
    try {
        ADOConnection.Close();
    } catch (const std::exception& e) {
        throw Error("Erro ao Desconectar o Banco de Dados " + std::string(DatabaseName) + ": " +
                    ADOConnection.SegredosOcultos().Oculta(e.what()));
    }
}

void MonitoraServico(TADOQuery* query, TADOStoredProc* procedure, int32_t codigo,
                     std::string_view nome, std::string_view tipo) {
    if (query == nullptr || procedure == nullptr) return;
    query->Close();
    query->SQL.SetText(ConsultaMonitoraServico);
    query->Open();
    if (query->FieldByName("Tabela").AsString().empty()) return;
    if (query->FieldByName("Procedimento").AsString().empty()) return;

    procedure->Close();
    procedure->ProcedureName = "SisMonitoraServico";
    procedure->Refresh();
    procedure->ParamByName("@CodServico").Value = codigo;
    procedure->ParamByName("@NomeServico").Value = std::string(nome);
    procedure->ParamByName("@TipoServico").Value = std::string(tipo);
    procedure->ExecProc();
}

}  // namespace tav
