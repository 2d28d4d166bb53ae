#include "gateway/dump_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ArquivosXml : public testing::Test {
  protected:
    // PastaXml as the service keeps it: an internal text ending in the separator.
    std::string PastaXml(std::string_view nome) const {
        // FromSystemText turns the temporary path into internal text, so PastaXml is held in the
        // same encoding as the service's.
        return FromSystemText(raiz_.Caminho().string()) + sep_ + std::string(nome) + sep_;
    }
    static std::string Le(const fs::path& arquivo) {
        std::ifstream in(arquivo, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::function<DataHora()> Relogio(DataHora d) {
        // A fixed clock makes the day folders predictable.
        return [d] { return d; };
    }

    const char sep_ = static_cast<char>(fs::path::preferred_separator);
    teste::PastaTemporaria raiz_{"tav_dump"};
};

TEST_F(ArquivosXml, DesligadoNaoCriaNemPasta) {
    const std::string pasta = PastaXml("Xml");
    GravaArquivoXml(false, pasta, "Autent.xml", "Autenticar", "<x/>",
                    Relogio({2024, 3, 5, 9, 7, 2, 45}));
    // When disabled, not even the PastaXml folder is created.
    EXPECT_FALSE(fs::exists(ToSystemPath(pasta)));
}

TEST_F(ArquivosXml, PastasPorDiaEPalavraDaRotina) {
    const struct {
        DataHora data;
        const char* pasta;
        // Only year, month and day choose folders, padded to two digits, so 3 becomes "03".
        const char* dia;  // year, month and day folders below PastaXml
    } casos[] = {
        {{2024, 3, 5, 9, 7, 2, 45}, "AcessoVeiculo", "2024/03/05"},
        {{2023, 12, 31, 23, 59, 59, 999}, "Autenticar", "2023/12/31"},
        {{2025, 1, 1, 0, 0, 0, 0}, "PesagemVeiculoCarga", "2025/01/01"},
    };
    const std::string raiz = PastaXml("Porto SulXml");
    for (const auto& c : casos) {
        GravaArquivoXml(true, raiz, "SendRest_x.xml", c.pasta, "<a/>", Relogio(c.data));
        const fs::path esperado =
            ToSystemPath(raiz) / fs::path(c.dia).make_preferred() / c.pasta / "SendRest_x.xml";
        // The written file ends with the appended CRLF.
        EXPECT_EQ(Le(esperado), "<a/>\r\n") << esperado;
    }
}

TEST_F(ArquivosXml, ConteudoNaCodificacaoDoSistemaSubstituindoOAnterior) {
    const std::string raiz = PastaXml(U"São LuísXml"_cp);
    const auto relogio = Relogio({2024, 3, 5, 9, 7, 2, 45});
    const std::string declaracao = R"(<?xml version="1.0" encoding="utf-8"?>)";
    GravaArquivoXml(true, raiz, "AutentRet.xml", "Autenticar",
                    declaracao + U"<r>uma resposta mais longa, Ação ç</r>"_cp, relogio);
    GravaArquivoXml(true, raiz, "AutentRet.xml", "Autenticar", declaracao + U"<r>ç</r>"_cp,
                    relogio);

    const fs::path pasta =
        ToSystemPath(raiz + "2024" + sep_ + "03" + sep_ + "05" + sep_ + "Autenticar");
    // The shorter second text replaces the first entirely, and the utf-8 declaration is left as
    // written while the content is converted.
    EXPECT_EQ(Le(pasta / "AutentRet.xml"), ToSystemText(declaracao + U"<r>ç</r>\r\n"_cp));
    // Exactly one file remains, so the write leaves no side file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 1);
}

TEST_F(ArquivosXml, FalhaDoSistemaDeArquivosChegaAoChamador) {
    const auto relogio = Relogio({2024, 3, 5, 9, 7, 2, 45});
    // A file where a folder has to be made.
    std::ofstream(raiz_ / "Xml") << "x";
    EXPECT_THROW(GravaArquivoXml(true, PastaXml("Xml"), "Autent.xml", "Autenticar", "", relogio),
                 Error);
    // A folder where the file has to be written.
    const std::string raiz = PastaXml("Ok");
    // A folder placed at the file's own path makes the write fail.
    fs::create_directories(ToSystemPath(raiz) / "2024" / "03" / "05" / "Autenticar" / "Autent.xml");
    EXPECT_THROW(GravaArquivoXml(true, raiz, "Autent.xml", "Autenticar", "", relogio), Error);
}

}  // namespace
}  // namespace tav
