#include "database/odbc_parameters.hpp"

#include <algorithm>
#include <variant>

#include "database/odbc_types.hpp"

namespace tav::odbc {
namespace {

// nvarchar holds at most 4000 characters; longer texts go as nvarchar(max).
constexpr size_t kMaximoWVarchar = 4000;

bool Memo(TFieldType t) {
    return t == TFieldType::ftMemo || t == TFieldType::ftWideMemo;
}

// The parameter's value into v's buffers, and the kind of binding it gets.
void PreparaValor(const TParameter& p, bool saida, Vinculo& v) {
    v.indicador = 0;
    if (p.Direction == TParameterDirection::pdReturnValue) {
        v.tipo = Vinculo::Tipo::Inteiro;
    } else if (std::holds_alternative<int32_t>(p.Value)) {
        v.tipo = Vinculo::Tipo::Inteiro;
        v.inteiro = std::get<int32_t>(p.Value);
    } else if (std::holds_alternative<double>(p.Value)) {
        v.tipo = Vinculo::Tipo::Real;
        v.real = std::get<double>(p.Value);
    } else if (const auto* s = std::get_if<std::string>(&p.Value)) {
        v.texto = Cp1252ToUtf16(*s);
    } else if (const auto* s = std::get_if<std::u16string>(&p.Value)) {
        // An input is bound where the caller holds it, which outlives the
        // call: a log entry's text may be tens of megabytes.
        if (saida) {
            v.texto = *s;
        } else {
            v.entrada = s;
        }
        v.largo = true;
    } else {  // NULL: the declared type decides
        v.indicador = SQL_NULL_DATA;
        if (p.DataType == TFieldType::ftInteger || p.DataType == TFieldType::ftLargeint ||
            p.DataType == TFieldType::ftBoolean) {
            v.tipo = Vinculo::Tipo::Inteiro;
        } else if (p.DataType == TFieldType::ftFloat) {
            v.tipo = Vinculo::Tipo::Real;
        }
    }
}

// A text parameter: nvarchar up to its limit, nvarchar(max) beyond it or
// for a memo.
SQLRETURN VinculaTexto(const Comando& cmd, SQLUSMALLINT numero, SQLSMALLINT direcao, bool saida,
                       const TParameter& p, Vinculo& v) {
    const std::u16string& texto = v.entrada ? *v.entrada : v.texto;
    const size_t comprimento = texto.size();
    const bool longo = Memo(p.DataType) || comprimento > kMaximoWVarchar;
    size_t coluna = std::max<size_t>({comprimento, static_cast<size_t>(std::max(p.Size, 0)), 1});
    if (!longo) coluna = std::min(coluna, kMaximoWVarchar);
    if (v.indicador != SQL_NULL_DATA) v.indicador = static_cast<SQLLEN>(comprimento * 2);
    // The buffer ends with its terminator (std::basic_string keeps one
    // past the text); an output text gets room for the longest answer the
    // server may give.
    SQLWCHAR* dados;
    size_t unidades = comprimento + 1;
    if (saida) {
        unidades = std::max(comprimento, longo ? size_t{65536} : coluna) + 1;
        v.texto.resize(unidades, u'\0');
        dados = W(v.texto);
    } else {
        // The driver only reads an input.
        dados = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(texto.data()));
    }
    return SQLBindParameter(cmd.h(), numero, direcao, SQL_C_WCHAR,
                            longo ? SQL_WLONGVARCHAR : SQL_WVARCHAR, coluna, 0, dados,
                            static_cast<SQLLEN>(unidades * 2), &v.indicador);
}

}  // namespace

void Vincula(const Comando& cmd, SQLUSMALLINT numero, const TParameter& p, Vinculo& v) {
    const SQLSMALLINT direcao = DirecaoOdbc(p.Direction);
    const bool saida = direcao != SQL_PARAM_INPUT;
    PreparaValor(p, saida, v);
    SQLRETURN rc;
    if (v.tipo == Vinculo::Tipo::Inteiro) {
        rc = SQLBindParameter(cmd.h(), numero, direcao, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v.inteiro,
                              0, &v.indicador);
    } else if (v.tipo == Vinculo::Tipo::Real) {
        rc = SQLBindParameter(cmd.h(), numero, direcao, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &v.real, 0,
                              &v.indicador);
    } else {
        rc = VinculaTexto(cmd, numero, direcao, saida, p, v);
    }
    cmd.Verifica(rc, "SQLBindParameter");
}

void LeSaida(TParameter& p, const Vinculo& v) {
    if (v.indicador == SQL_NULL_DATA) {
        p.Value = std::monostate{};
        return;
    }
    switch (v.tipo) {
        case Vinculo::Tipo::Inteiro:
            p.Value = static_cast<int32_t>(v.inteiro);
            return;
        case Vinculo::Tipo::Real:
            p.Value = v.real;
            return;
        case Vinculo::Tipo::Texto: {
            size_t n = v.indicador >= 0 ? static_cast<size_t>(v.indicador) / 2 : 0;
            n = std::min(n, v.texto.size() - 1);
            std::u16string texto(v.texto.data(), n);
            if (v.largo) {
                p.Value = std::move(texto);
            } else {
                p.Value = Utf16ToCp1252(texto);
            }
            return;
        }
    }
}

std::pair<std::u16string, std::u16string> EsquemaENome(std::string_view nome) {
    std::string esquema, proprio(nome);
    if (auto p = proprio.rfind('.'); p != std::string::npos) {
        esquema = proprio.substr(0, p);
        proprio.erase(0, p + 1);
    }
    auto sem = [](std::string s) {
        std::string r;
        for (char c : s) {
            if (c != '[' && c != ']') r += c;
        }
        return r;
    };
    return {Cp1252ToUtf16(sem(esquema)), Cp1252ToUtf16(sem(proprio))};
}

}  // namespace tav::odbc
