#pragma once

// Private to the ODBC implementation: stored procedure parameters, described
// from the catalogue and bound to a statement.

#include <string>
#include <string_view>
#include <utility>

#include "database/ado.hpp"
#include "database/odbc_handles.hpp"

namespace tav::odbc {

// What one bound parameter needs to stay alive until the call is over.
struct Vinculo {
    enum class Tipo { Inteiro, Real, Texto } tipo = Tipo::Texto;
    SQLINTEGER inteiro = 0;
    double real = 0;
    std::u16string texto;                     // the buffer, with room for the answer
    const std::u16string* entrada = nullptr;  // an input text bound where it is
    SQLLEN indicador = 0;
    bool largo = false;  // the caller gave a wide text
};

// Binds p as parameter `numero`; v holds the buffers until the call is over.
void Vincula(const Comando& cmd, SQLUSMALLINT numero, const TParameter& p, Vinculo& v);

// The value the server gave an output parameter, back into p.
void LeSaida(TParameter& p, const Vinculo& v);

// "dbo.[Nome]" -> schema "dbo", name "Nome".
std::pair<std::u16string, std::u16string> EsquemaENome(std::string_view nome);

}  // namespace tav::odbc
