/*
 * Tests the conversion of configuration values and their reading from the site database.
 * ConverteValor turns a value text into a TVariant chosen by its type letter, and VariantParaTexto
 * formats a TVariant back to text. Against the fake database, LeParametros and CarregaParametros
 * are checked for the query text they send, the order of their answers, the "0" for anything
 * absent or unrecognised, and the prefix they put on failures.
 */
#include "database/parameters.hpp"

#include "tests/database/fixture.hpp"
#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

// Only the upper-case letters S, I, F and D choose a conversion; spaces after the letter are
// allowed. Lower-case, blank, empty or other letters give the text "0" whatever the value. Values
// are trimmed first, so "  abc  " gives "abc" and " 42 " gives 42. F takes a dot or a comma. D
// takes yyyymmdd or dd/mm/yyyy hh:mm:ss.
TEST(ConverteValor, TypeLetterDecides) {
    struct Caso {
        std::string valor, tipo;
        TVariant esperado;
    } casos[] = {
        {"  abc  ", "S ", std::string("abc")},
        {" 42 ", "I ", int32_t{42}},
        {"-7", "I", int32_t{-7}},
        {"12.5", "F ", 12.5},
        {"12,5", "F ", 12.5},
        {"20240307", "D ", DataHora{2024, 3, 7, 0, 0, 0, 0}},
        {"07/03/2024 14:05:09", "D ", DataHora{2024, 3, 7, 14, 5, 9, 0}},
        {"abc", "s ", std::string("0")},
        {"1", "i ", std::string("0")},
        {"1", " ", std::string("0")},
        {"1", "", std::string("0")},
        {"1", "X", std::string("0")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ConverteValor(c.valor, c.tipo), c.esperado) << c.valor << " " << c.tipo;
    }
}

// A bad integer, float or date does not fall back to "0" the way an unknown letter does: it
// throws.
TEST(ConverteValor, BadValuesRaiseTheConversionError) {
    for (const char* tipo : {"I ", "F ", "D "}) {
        EXPECT_THROW(ConverteValor("12x", tipo), Error) << tipo;
    }
}

// These are the process's text forms: a decimal comma, and a day/month/year date with the time
// left out at midnight.
TEST(VariantParaTexto, ProcessFormats) {
    EXPECT_EQ(VariantParaTexto(std::string("x")), "x");
    EXPECT_EQ(VariantParaTexto(int32_t{-3}), "-3");
    EXPECT_EQ(VariantParaTexto(12.5), "12,5");
    EXPECT_EQ(VariantParaTexto(DataHora{2024, 3, 7, 0, 0, 0, 0}), "07/03/2024");
}

class Parametros : public BancoTeste {
  protected:
    // Loads the given rows into the fake's Configuracoes table under these five columns. Each call
    // replaces the rows the fake answers with.
    void Tabela(std::vector<std::vector<teste::Celula>> linhas) {
        db.Rows("Configuracoes", {"Filial", "Sistema", "Parametro", "Valor", "TipoParametro"},
                std::move(linhas));
    }
};

TEST_F(Parametros, QueryTextAndOrderOfTheAnswer) {
    // The rows are stored in the order B, a'x. The answer still follows the requested names: a'x
    // gives "1", B gives 2 as an integer because its type is I, and C is missing so it gives "0".
    Tabela({{"3", "KVN", "B", "2", "I"}, {"3", "KVN", "a'x", "1", "S"}});
    auto r = LeParametros(*conexao, 3, "KVN", {"a'x", "B", "C"});
    EXPECT_EQ(r, (TArrayVariant{std::string("1"), int32_t{2}, std::string("0")}));
    ASSERT_EQ(db.Calls().size(), 1u);
    // The name a'x is sent with its quote doubled inside the in list.
    EXPECT_EQ(
        db.Calls()[0].Linhas(),
        (std::vector<std::string>{" Select Parametro, Valor, TipoParametro from Configuracoes",
                                  " where  Filial  = 3", "   and  Sistema = 'KVN'",
                                  "   and  Parametro in ('a''x','B','C') "}));
    EXPECT_EQ(db.Calls()[0].Timeout, 30);

    db.ClearCalls();
    // An empty list of names returns an empty answer without sending any query.
    EXPECT_TRUE(LeParametros(*conexao, 3, "KVN", {}).empty());
    EXPECT_TRUE(db.Calls().empty());
}

TEST_F(Parametros, CarregaParametrosFillsTheSevenFields) {
    Tabela({
        {"1", "KVN", "TavUrlWsTessaline", "http://gw/ws", "S"},
        {"1", "KVN", "tavurlwsportal", "https://portal", "S"},  // any case
        {"1", "KVN", "TavSerialCert", " 3a0f ", "S"},
        {"1", "KVN", "TavConsumerKey", "k1", "S"},
        {"1", "KVN", "TavConsumerKey", "k2", "S"},          // the first row wins
        {"1", "KVN", "TavConsumerSecret", "segredo", "s"},  // lower-case letter
        {"1", "KVN", "TavPerfil", "7", "I"},
        {"2", "KVN", "TavUrlWsAutenticar", "de outra filial", "S"},
    });
    // Only Filial 1 rows count, so the Filial 2 value leaves TavUrlWsAutenticar at "0". Names
    // match regardless of case, the first of two rows wins, and the lower-case type 's' gives "0".
    const ParametrosGateway p = CarregaParametros(*conexao, 1);
    EXPECT_EQ(p.TavUrlWsTessaline, "http://gw/ws");
    EXPECT_EQ(p.TavUrlWsPortal, "https://portal");
    EXPECT_EQ(p.TavUrlWsAutenticar, "0");
    EXPECT_EQ(p.TavSerialCert, "3A0F");
    EXPECT_EQ(p.TavConsumerKey, "k1");
    EXPECT_EQ(p.TavConsumerSecret, "0");
    EXPECT_EQ(p.TavPerfil, "7");
    EXPECT_NE(db.Calls()[0].Texto.find("in ('TavUrlWsTessaline','TavUrlWsPortal',"
                                       "'TavUrlWsAutenticar','TavSerialCert','TavConsumerKey',"
                                       "'TavConsumerSecret','TavPerfil') "),
              std::string::npos);
}

TEST_F(Parametros, FailuresCarryThePrefix) {
    Tabela({{"1", "KVN", "TavPerfil", "12x", "I"}});
    const auto erro = teste::ErroDe([&] { CarregaParametros(*conexao, 1); });
    ASSERT_TRUE(erro);
    const std::string texto = *erro;
    EXPECT_EQ(texto.rfind(U"Erro ao Carregar Configurações do Sistema: "_cp, 0), 0u) << texto;
    EXPECT_NE(texto.find("12x"), std::string::npos) << texto;

    // The fake answers any query on Configuracoes with this error, which must come out whole
    // behind the same prefix.
    db.FailOn("Configuracoes", "Invalid object name 'Configuracoes'.");
    EXPECT_EQ(
        teste::ErroDe([&] { CarregaParametros(*conexao, 1); }),
        U"Erro ao Carregar Configurações do Sistema: Invalid object name 'Configuracoes'."_cp);
}

}  // namespace
}  // namespace tav
