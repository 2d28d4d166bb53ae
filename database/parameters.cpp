/*
 * Reads named system parameters from the Configuracoes table and turns each into a TVariant by its
 * type letter. CarregaParametros runs LeParametros for the gateway's seven names and turns every
 * value back into text through VariantParaTexto. Any failure of the query or of a conversion
 * surfaces as an exception.
 */
#include "database/parameters.hpp"

#include <exception>

#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

std::string VariantParaTexto(const TVariant& valor) {
    struct Visitante {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(int32_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FloatParaTexto(v); }
        std::string operator()(const DataHora& v) const { return DataHoraParaTexto(v); }
    };
    return std::visit(Visitante{}, valor);
}

TVariant ConverteValor(std::string_view valor, std::string_view tipo) {
    // An empty type becomes ' ', which falls to the default case and gives the text "0".
    const char letra = tipo.empty() ? ' ' : tipo.front();
    switch (letra) {
        case 'D': {
            std::string texto(valor);
            // Rewritten with "/" whatever the system's separator: such a value
            // reads only where the date separator is "/", as it always has.
            // Longer values are read as they are written.
            if (texto.size() == 8) {
                // An 8-character value is taken as yyyymmdd: "YYYYMMDD" becomes "DD/MM/YYYY",
                // using positions 6, 4 and 0.
                texto = texto.substr(6, 2) + "/" + texto.substr(4, 2) + "/" + texto.substr(0, 4);
            }
            return TextoParaDataHora(Trim(texto));
        }
        case 'F': {
            std::string texto(valor);
            for (char& c : texto) {
                // Only '.' is replaced, so "1.5" reads as "1,5" where the separator is ','. A ','
                // already in the text is left as it is.
                if (c == '.') c = FormatosProcesso().SeparadorDecimal;
            }
            return TextoParaFloat(Trim(texto));
        }
        case 'I':
            return TextoParaInteiro(Trim(valor));
        case 'S':
            return Trim(valor);
        default:
            return std::string("0");
    }
}

TArrayVariant LeParametros(TADOConnection& ADOConnection, int32_t Filial, std::string_view sistema,
                           const std::vector<std::string>& nomes) {
    // The result is sized before any query, so each slot lines up with its name, and no names
    // means no query at all.
    TArrayVariant resultado(nomes.size());
    if (nomes.empty()) return resultado;

    TADOQuery query(ADOConnection, "qryParametros");
    query.CommandTimeout = 30;
    std::string lista;
    for (const auto& nome : nomes) {
        if (!lista.empty()) lista += ',';
        // Each name is quoted by QuotedStr and joined by commas into the IN list.
        lista += QuotedStr(nome);
    }
    query.SQL.Add(" Select Parametro, Valor, TipoParametro from Configuracoes");
    query.SQL.Add(" where  Filial  = " + std::to_string(Filial));
    query.SQL.Add("   and  Sistema = " + QuotedStr(sistema));
    query.SQL.Add("   and  Parametro in (" + lista + ") ");
    query.Open();

    // For each name, every row is scanned again from First, and the first row that matches wins. A
    // name with no row keeps the text "0".
    for (size_t i = 0; i < nomes.size(); ++i) {
        resultado[i] = std::string("0");
        for (query.First(); !query.Eof(); query.Next()) {
            if (SameTextAscii(query.FieldByName("Parametro").AsString(), nomes[i])) {
                resultado[i] = ConverteValor(query.FieldByName("Valor").AsString(),
                                             query.FieldByName("TipoParametro").AsString() + " ");
                break;
            }
        }
    }
    return resultado;
}

ParametrosGateway CarregaParametros(TADOConnection& ADOConnection, int32_t Filial) {
    try {
        // The values come back in the order of the names, so indexes 0 to 6 below follow this
        // list.
        const auto valores =
            LeParametros(ADOConnection, Filial, "KVN",
                         {"TavUrlWsTessaline", "TavUrlWsPortal", "TavUrlWsAutenticar",
                          "TavSerialCert", "TavConsumerKey", "TavConsumerSecret", "TavPerfil"});
        ParametrosGateway p;
        p.TavUrlWsTessaline = VariantParaTexto(valores[0]);
        p.TavUrlWsPortal = VariantParaTexto(valores[1]);
        p.TavUrlWsAutenticar = VariantParaTexto(valores[2]);
        p.TavSerialCert = VariantParaTexto(valores[3]);
        // Only ASCII letters are upper-cased; any other byte stays as it is.
        for (char& c : p.TavSerialCert) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        p.TavConsumerKey = VariantParaTexto(valores[4]);
        p.TavConsumerSecret = VariantParaTexto(valores[5]);
        p.TavPerfil = VariantParaTexto(valores[6]);
        return p;
    } catch (const std::exception& e) {
        // Any std::exception from the read or a conversion is raised again with this prefix and
        // the original message.
        throw Error(std::string(U"Erro ao Carregar Configurações do Sistema: "_cp) + e.what());
    }
}

}  // namespace tav
