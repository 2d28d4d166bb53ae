#pragma once

// The ODBC implementation of the database components (unixODBC on Linux,
// the system's ODBC on Windows).
//
// Texts travel as UTF-16 in both directions and are converted to and from the
// internal Windows-1252 at this edge. Errors are the driver's diagnostic texts
// with the bracketed vendor tags removed ("[FreeTDS][SQL Server]...").

#include <memory>
#include <string>

#include "database/ado.hpp"
#include "database/connection.hpp"

namespace tav {

// A closed ODBC connection. Login time-out 15 s.
std::unique_ptr<TADOConnection> CriaConexaoOdbc();

// The platform's default driver: "FreeTDS" on Linux; on Windows the newest
// Microsoft SQL Server driver installed ("ODBC Driver 18 for SQL Server", 17,
// then "SQL Server").
std::string DriverOdbcPadrao();

// The ODBC connection string for a site. Every value is brace-quoted, so a
// ";" in a password cannot add attributes: "}" doubled as ODBC says, except
// for FreeTDS, which reads a value up to the first "};" and so cannot take a
// value holding "};" (raises). For FreeTDS, "host,port" becomes Server + Port,
// and TDS_Version=7.4 and ClientCharset=UTF-8 are added. OdbcExtra follows as
// written.
std::string MontaStringConexao(const DadosConexao& site);

// A driver message without its leading bracketed tags.
std::string RemoveMarcasFornecedor(std::string_view mensagem);

}  // namespace tav
