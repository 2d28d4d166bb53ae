#pragma once

// The site database connection and the service heartbeat.
//
// The service object owns one ADOConnection and reopens it for every site:
// ConectaBanco closes it, builds the connection string from the site's fields
// and connects; DesconectaBanco closes it after the site, also on failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/ado.hpp"

namespace tav {

class LogTexto;

// The fields of a site section that the connection needs.
struct DadosConexao {
    std::string Server;  // host, host\instance or host,port
    std::string DatabaseName;
    std::string User;
    std::string Password;
    std::string Driver;     // ODBC driver name; empty: the platform's default
    std::string OdbcExtra;  // attributes appended as written ("Encrypt=yes;...")
    // How the session is protected (database/site_tls.hpp); all empty: the
    // driver's defaults, and the connection string of before.
    std::string Criptografia;     // "Exigida", "Nenhuma"; empty: the driver's default
    std::string CertificadoCA;    // PEM of the authority that signed the server; "Sistema"
    std::string NomeCertificado;  // the name the server's certificate must carry
};

// Opens ADOConnection on the site: writes "Conectando Banco de Dados <name>"
// to the text log, closes the connection and connects with the site's fields.
// Raises "Erro ao Conectar Banco de Dados <name>: <reason>". The password
// never appears in the text raised.
void ConectaBanco(TADOConnection& ADOConnection, const DadosConexao& site, const LogTexto& log);

// Closes ADOConnection. Raises "Erro ao Desconectar o Banco de Dados <name>: <reason>".
void DesconectaBanco(TADOConnection& ADOConnection, std::string_view DatabaseName);

// The heartbeat: when the site database has both the table SisMonitorServico
// and the procedure SisMonitoraServico, calls the procedure with the code,
// the name and the type. Does nothing when either component is missing.
// Failures pass unchanged. The catalogue batch runs on query (its
// CommandTimeout as the caller set it); the call runs on procedure.
void MonitoraServico(TADOQuery* query, TADOStoredProc* procedure, int32_t codigo,
                     std::string_view nome, std::string_view tipo);

// The catalogue batch of the heartbeat, lines joined by CR.
extern const char* const ConsultaMonitoraServico;

}  // namespace tav
