#include "json/json.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/erro.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

// A text value that counts its releases, to see who frees what.
class TextoContado : public TJSONString {
  public:
    // liberados_ refers to the caller's counter, which must outlive the object.
    TextoContado(std::string texto, int& liberados)
        : TJSONString(std::move(texto)), liberados_(liberados) {}
    ~TextoContado() override { ++liberados_; }

  private:
    int& liberados_;
};

struct CasoCitacao {
    const char* nome;
    std::string entrada;
    std::string esperado;
};

class Citacao : public testing::TestWithParam<CasoCitacao> {};

// Wrapping the text in a one-element array makes ToText show the quoted, escaped form.
TEST_P(Citacao, EscreveOTextoComoStringJson) {
    TJSONArray doc;
    doc.Add(std::make_unique<TJSONString>(GetParam().entrada));
    EXPECT_EQ(doc.ToText(), "[" + GetParam().esperado + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Json, Citacao,
    testing::Values(
        CasoCitacao{"vazio", "", R"("")"},
        CasoCitacao{"literais", "!$'()*-.09@AZ_az", R"("!$'()*-.09@AZ_az")"},
        CasoCitacao{"dois_pontos", "12:30", R"("12\u003A30")"},
        CasoCitacao{"espaco", "A B", R"("A\u0020B")"},
        CasoCitacao{"barra_solta", "a/b", R"("a/b")"},
        CasoCitacao{"barra_apos_menor", "</>", R"("\u003C\/\u003E")"},
        CasoCitacao{"barra_no_inicio", "/x", R"("/x")"},
        CasoCitacao{"aspas_e_barra_invertida", "\"\\", R"("\"\\")"},
        CasoCitacao{"escapes_curtos", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        CasoCitacao{"controle", std::string("\x01\x00\x0B\x1F", 4),
                    R"("\u0001\u0000\u000B\u001F")"},
        CasoCitacao{
            "pontuacao", "#%&+,;=?[]^`{|}~\x7F",
            R"("\u0023\u0025\u0026\u002B\u002C\u003B\u003D\u003F\u005B\u005D\u005E\u0060\u007B\u007C\u007D\u007E\u007F")"},
        CasoCitacao{"cedilha", U"ç"_cp, R"("\u00E7")"},
        CasoCitacao{"latin1_limites", "\xA0\xFF", R"("\u00A0\u00FF")"},
        // 128 to 159 carry their Unicode code points, not their code-page
        // numbers.
        CasoCitacao{"euro_e_travessao", U"€–…Š"_cp, R"("\u20AC\u2013\u2026\u0160")"},
        CasoCitacao{"nao_atribuidos", "\x81\x8D\x8F\x90\x9D",
                    R"("\u0081\u008D\u008F\u0090\u009D")"},
        CasoCitacao{"fim_de_cdata", "]]>", R"("\u005D\u005D\u003E")"}),
    [](const testing::TestParamInfo<CasoCitacao>& info) { return std::string(info.param.nome); });

TEST(Json, TodoCaractereSaiComoAsciiImprimivelSemEspaco) {
    std::string todos;
    // Every byte value from 0 to 255, used as both key and value.
    for (int c = 0; c < 256; ++c) todos += static_cast<char>(c);
    TJSONObject doc;
    doc.PutText(todos, todos);
    const std::string texto = doc.ToText();
    for (const char c : texto) {
        // With plain char, a byte of 128 or above would compare below ' ' and fail, so these
        // checks also show that no such byte is written.
        EXPECT_GT(c, ' ') << texto;
        EXPECT_LT(c, 127) << texto;
    }
    // No "]]>" in the output, so it can sit inside an XML CDATA section.
    EXPECT_EQ(texto.find("]]>"), std::string::npos);
}

TEST(Json, ExemploDeAcessoDeVeiculo) {
    TJSONObject doc;
    // PutText returns the object, so the calls chain.
    doc.PutText("placa", "ABC1D23").PutText("marca", "VW GOL");
    auto motorista = std::make_unique<TJSONObject>();
    motorista->PutText("nome", "ANA");
    doc.PutValue("motorista", std::move(motorista));
    auto camera = std::make_unique<TJSONObject>();
    camera->PutText("idElemento", "1");
    auto cameras = std::make_unique<TJSONArray>();
    cameras->Add(std::move(camera));
    doc.PutValue("listaCameras", std::move(cameras));

    EXPECT_EQ(doc.ToText(),
              R"({"placa":"ABC1D23","marca":"VW\u0020GOL","motorista":{"nome":"ANA"},)"
              R"("listaCameras":[{"idElemento":"1"}]})");
    EXPECT_EQ(doc.ToString(), doc.ToText());
}

TEST(Json, VaziosENulos) {
    TJSONObject doc;
    EXPECT_EQ(doc.ToText(), "{}");
    EXPECT_EQ(TJSONArray().ToText(), "[]");

    auto lista = std::make_unique<TJSONArray>();
    // Add(nullptr) holds a slot that is written as null.
    lista->Add(nullptr).Add(std::make_unique<TJSONString>("")).Add(std::make_unique<TJSONArray>());
    EXPECT_EQ(lista->ToText(), R"([null,"",[]])");
    doc.PutText("a", "")
        .PutValue("b", std::make_unique<TJSONObject>())
        .PutValue("c", std::move(lista));
    EXPECT_EQ(doc.ToText(), R"({"a":"","b":{},"c":[null,"",[]]})");
}

TEST(Json, ChavesIgnoramCaixaEGuardamAPrimeiraGrafiaEPosicao) {
    TJSONObject doc;
    // "Placa" and "MARCA" replace the values of "placa" and "marca", and the accented keys match
    // across cases too.
    doc.PutText("placa", "1").PutText("marca", "2").PutText("Placa", "3").PutText("MARCA", "4");
    doc.PutText(U"Ação"_cp, "5").PutText(U"AÇÃO"_cp, "6").PutText(U"ação"_cp, "7");
    EXPECT_EQ(doc.Count(), 3);
    EXPECT_EQ(doc.ToText(), R"({"placa":"3","marca":"4","A\u00E7\u00E3o":"7"})");
    ASSERT_NE(doc.Get("PLACA"), nullptr);
    EXPECT_EQ(doc.Get("PLACA")->ToString(), "3");
    EXPECT_EQ(doc.Get("placas"), nullptr);
}

TEST(Json, SubstituirRemoverELimparLiberamOsValores) {
    int liberados = 0;
    TJSONObject doc;
    doc.PutValue("a", std::make_unique<TextoContado>("1", liberados));
    doc.PutValue("b", std::make_unique<TextoContado>("2", liberados));
    doc.PutValue("c", std::make_unique<TextoContado>("3", liberados));

    doc.PutValue("A", std::make_unique<TextoContado>("4", liberados));  // replaces "a"
    EXPECT_EQ(liberados, 1);
    // A null value removes the key and releases the value it held.
    doc.PutValue("b", nullptr);
    EXPECT_EQ(liberados, 2);
    doc.PutValue("x", nullptr);  // absent: nothing happens
    // A null pointer of another value type removes the key as well.
    doc.PutValue("c", std::unique_ptr<TJSONObject>());
    EXPECT_EQ(liberados, 3);
    EXPECT_EQ(doc.ToText(), R"({"a":"4"})");

    // A subtree goes with its container, at any depth.
    auto lista = std::make_unique<TJSONArray>();
    auto item = std::make_unique<TJSONObject>();
    item->PutValue("t", std::make_unique<TextoContado>("5", liberados));
    lista->Add(std::move(item)).Add(std::make_unique<TextoContado>("6", liberados));
    auto interno = std::make_unique<TJSONObject>();
    interno->PutValue("lista", std::move(lista));
    doc.PutValue("interno", std::move(interno));
    // Clear releases "4" and the nested "5" and "6": 3 + 3 = 6.
    doc.Clear();
    EXPECT_EQ(liberados, 6);
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(doc.ToText(), "{}");
    // Clearing an empty object changes nothing.
    doc.Clear();
    EXPECT_EQ(doc.ToText(), "{}");

    {
        TJSONObject outro;
        auto arr = std::make_unique<TJSONArray>();
        arr->Add(std::make_unique<TextoContado>("7", liberados));
        outro.PutValue("arr", std::move(arr));
    }
    // Destroying the object released the "7" held inside its array.
    EXPECT_EQ(liberados, 7);
}

TEST(Json, ChaveVaziaFalhaSemTocarNoObjetoNemNoValor) {
    int liberados = 0;
    TJSONObject doc;
    doc.PutText("a", "1");
    auto valor = std::make_unique<TextoContado>("x", liberados);

    // Yields the message of a NullPointerException raised by f.
    const auto falha = [](auto&& f) { return teste::ErroDe<NullPointerException>(f); };
    EXPECT_EQ(falha([&] { doc.PutValue("", std::move(valor)); }), "Null key.");
    EXPECT_EQ(falha([&] { doc.PutText("", "v"); }), "Null key.");
    EXPECT_EQ(falha([&] { doc.PutValue("", nullptr); }), "Null key.");
    EXPECT_THROW(doc.PutText("", ""), Error);  // the caller's handling sees a service error

    // The rvalue was never taken, so valor still owns its text and nothing was released.
    ASSERT_NE(valor, nullptr);  // still the caller's
    EXPECT_EQ(liberados, 0);
    EXPECT_EQ(doc.ToText(), R"({"a":"1"})");
}

TEST(Json, TextoDaPropriaString) {
    EXPECT_EQ(TJSONString("a b").ToString(), "a b");  // own text, unquoted
}

TEST(Json, DocumentoGrandeCresceAlemDaEstimativa) {
    // Texts that all escape to six characters each outgrow any first guess.
    TJSONArray lista;
    std::string esperado = "[";
    for (int i = 0; i < 200; ++i) {
        // 200 texts of 50 to 249 spaces, 29900 in all, each written as six characters: 179400
        // characters between the quotes.
        lista.Add(std::make_unique<TJSONString>(std::string(50 + i, ' ')));
        if (i) esperado += ',';
        esperado += '"';
        for (int k = 0; k < 50 + i; ++k) esperado += "\\u0020";
        esperado += '"';
    }
    esperado += ']';
    EXPECT_EQ(lista.ToText(), esperado);
}

// The form for other readers: texts in UTF-8 as they are, only '"', '\' and
// the control characters escaped; numbers, booleans and null under both rules.
TEST(Json, FormaUtf8ParaOutrosLeitores) {
    struct Caso {
        std::string texto, utf8;
    } casos[] = {
        {"", R"("")"},
        {"a b </x> ]]>", R"("a b </x> ]]>")"},
        {"aspas \" e \\", R"("aspas \" e \\")"},
        {"\n\t\x01\x1f\x7f", "\"\\u000a\\u0009\\u0001\\u001f\x7f\""},
        {U"Placa inválida €"_cp, "\"Placa inv\xC3\xA1lida \xE2\x82\xAC\""},
    };
    for (const auto& c : casos) {
        TJSONObject objeto;
        objeto.PutText("k", c.texto);
        EXPECT_EQ(objeto.ToUtf8Text(), "{\"k\":" + c.utf8 + "}") << c.texto;
    }

    TJSONObject objeto;
    objeto.PutValue("n", LiteralJson::Numero(-42));
    objeto.PutValue("sim", LiteralJson::Logico(true));
    objeto.PutValue("nao", LiteralJson::Logico(false));
    objeto.PutValue("nada", LiteralJson::Nulo());
    auto lista = std::make_unique<TJSONArray>();
    // The digits must come out exactly as given.
    lista->Add(LiteralJson::Numero(9007199254740993));
    lista->Add(nullptr);
    objeto.PutValue("lista", std::move(lista));
    const std::string esperado =
        R"({"n":-42,"sim":true,"nao":false,"nada":null,"lista":[9007199254740993,null]})";
    EXPECT_EQ(objeto.ToUtf8Text(), esperado);
    // Numbers, booleans and null are written the same way under both forms.
    EXPECT_EQ(objeto.ToText(), esperado);
}

}  // namespace
}  // namespace tav
