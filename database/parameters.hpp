#pragma once

// The system parameters kept in the site database's table Configuracoes.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "database/ado.hpp"
#include "text/formats.hpp"
#include "text/site_parameters.hpp"

namespace tav {

// A text, a 32-bit integer, a floating-point number or a date-time.
using TVariant = std::variant<std::string, int32_t, double, DataHora>;
using TArrayVariant = std::vector<TVariant>;

// The value as text in the process's formats: a text unchanged, an integer
// in decimal, a real with "," (FloatParaTexto), a date-time as
// DataHoraParaTexto.
std::string VariantParaTexto(const TVariant& valor);

// The value read by its type letter, the first character of tipo: "D"
// date-time (yyyymmdd of 8 characters read as that day), "F" real ("." read
// as ","), "I" 32-bit integer, "S" text; blanks trimmed at both ends. Any
// other letter, lower case included, gives the text "0". A bad "D", "F" or
// "I" value raises the conversion's message.
TVariant ConverteValor(std::string_view valor, std::string_view tipo);

// One element per name, in order: the converted value of the first row of
// Configuracoes for Filial, the system and that name (matched without regard
// to case), or the text "0" when there is none. Raises the database's or the
// conversion's failure unchanged.
TArrayVariant LeParametros(TADOConnection& ADOConnection, int32_t Filial, std::string_view sistema,
                           const std::vector<std::string>& nomes);

// Reads the seven parameters of system "KVN". Raises
// "Erro ao Carregar Configurações do Sistema: <reason>".
ParametrosGateway CarregaParametros(TADOConnection& ADOConnection, int32_t Filial);

}  // namespace tav
