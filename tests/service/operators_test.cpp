// What the service leaves for its operators: retention of logs and dumps,
// the status file, the size limit of the configuration file and the sample
// configuration file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "logging/journal.hpp"
#include "logging/text_log.hpp"
#include "platform/process.hpp"
#include "service/config.hpp"
#include "service/cycle_status.hpp"
#include "service/retention.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/fontes.hpp"
#include "tests/support/pasta_temporaria.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

class Pasta : public ::testing::Test {
  protected:
    void Cria(const std::string& relativo) {
        const fs::path p = raiz_ / relativo;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    std::set<std::string> Restantes() const {
        std::set<std::string> r;
        for (const auto& e : fs::recursive_directory_iterator(raiz_))
            r.insert(fs::relative(e.path(), raiz_).generic_string());
        return r;
    }
    std::string Interno(const std::string& relativo) const {
        return FromSystemText((raiz_ / relativo).string()) + SeparadorPastas();
    }
    teste::PastaTemporaria raiz_{"tav_operators"};
};

using Retencao = Pasta;

TEST_F(Retencao, RemovesOnlyTheServicesOwnDailyFilesOlderThanTheDays) {
    const char* criados[] = {
        "Log/2026-12-09.txt",      // 7 days old: removed
        "Log/2026-12-10.txt",      // 6 days old: kept
        "Log/2026-12-16.txt",      // today
        "Log/2025-02-28.txt",      // long ago: removed
        "Log/notas.txt",           // not a daily log
        "Log/2026-12-01.txt.bak",  // not a daily log
        "Log/2026-02-30.txt",      // no such day
        "Xml/2026/12/09/AcessoVeiculo/a.xml",
        "Xml/2026/12/10/AcessoVeiculo/a.xml",
        "Xml/2026/12/leia.txt",  // not a day folder: its month stays
        "Xml/2025/11/30/Autenticar/b.xml",
        "Xml/outros/12/01/c.xml",  // not a year folder
        "Xml/2026/1/02/d.xml",     // not a month folder
    };
    for (const char* c : criados) Cria(c);
    const DataHora hoje{2026, 12, 16, 10, 0, 0, 0};

    // Off, and a negative number, touch nothing.
    for (int dias : {0, -3}) {
        const auto r = AplicaRetencao(Interno("Log"), Interno("Xml"), dias, hoje);
        EXPECT_EQ(r.Logs + r.Pastas, 0);
    }
    const auto antes = Restantes();

    const auto r = AplicaRetencao(Interno("Log"), Interno("Xml"), 6, hoje);
    EXPECT_EQ(r.Logs, 2);
    EXPECT_EQ(r.Pastas, 2);
    std::set<std::string> esperado = antes;
    for (const char* removido :
         {"Log/2026-12-09.txt", "Log/2025-02-28.txt", "Xml/2026/12/09",
          "Xml/2026/12/09/AcessoVeiculo", "Xml/2026/12/09/AcessoVeiculo/a.xml", "Xml/2025",
          "Xml/2025/11", "Xml/2025/11/30", "Xml/2025/11/30/Autenticar",
          "Xml/2025/11/30/Autenticar/b.xml"}) {
        EXPECT_EQ(esperado.erase(removido), 1u) << removido;
    }
    EXPECT_EQ(Restantes(), esperado);

    // Folders that are not there, or not set, are no failure.
    EXPECT_EQ(AplicaRetencao("", Interno("nada"), 1, hoje).Pastas, 0);
}

// Links and junctions in the walked folders are never followed, at any level,
// and are left as they are: what they point to is outside the service's own.
TEST_F(Retencao, NeverFollowsALinkOutOfItsFolders) {
    const char* fora[] = {
        "fora/anos/01/02/a.xml",        // reached through the year link Xml/1999
        "fora/meses/03/b.xml",          // through the month link Xml/2000/01
        "fora/dia/c.xml",               // through the day link Xml/2000/02/05
        "fora/dentro/d.xml",            // through a link inside a day folder
        "fora/2000-01-01.txt",          // through a daily-log name that is a link
        "Xml/2000/02/06/Acesso/e.xml",  // a day folder of its own: removed
    };
    for (const char* c : fora) Cria(c);
    fs::create_directories(raiz_ / "Log");
    fs::create_directory_symlink(raiz_ / "fora/anos", raiz_ / "Xml/1999");
    fs::create_directory_symlink(raiz_ / "fora/meses", raiz_ / "Xml/2000/01");
    fs::create_directory_symlink(raiz_ / "fora/dia", raiz_ / "Xml/2000/02/05");
    fs::create_directory_symlink(raiz_ / "fora/dentro", raiz_ / "Xml/2000/02/06/Acesso/ligacao");
    fs::create_symlink(raiz_ / "fora/2000-01-01.txt", raiz_ / "Log/2000-01-01.txt");
    const auto antes = Restantes();

    const auto r =
        AplicaRetencao(Interno("Log"), Interno("Xml"), 30, DataHora{2026, 12, 16, 10, 0, 0, 0});
    EXPECT_EQ(r.Logs, 0);
    // The day folder holding a link is emptied of everything else and stays.
    EXPECT_EQ(r.Pastas, 0);
    std::set<std::string> esperado = antes;
    EXPECT_EQ(esperado.erase("Xml/2000/02/06/Acesso/e.xml"), 1u);
    EXPECT_EQ(Restantes(), esperado);
    for (const char* c : fora)
        if (std::string_view(c).starts_with("fora/")) EXPECT_TRUE(fs::exists(raiz_ / c)) << c;
}

using Situacao = Pasta;

TEST_F(Situacao, StatusFileReadsBackWhatWasWritten) {
    ColetorCiclo coletor;
    coletor.Inicia({2026, 12, 16, 16, 56, 0, 0});
    coletor.IniciaSite("Norte");
    coletor.SiteFalhou("Erro ao Conectar Banco de Dados site: linha 1\r\nlinha 2");
    coletor.IniciaSite("Sul [2]");
    coletor.Lidos("AcessoVeiculo", 5);
    coletor.Aceito("AcessoVeiculo");
    coletor.Falhou("AcessoVeiculo", "429 answered");  // left pending
    coletor.ErroRotina("PesagemVeiculo", "Erro de Rotina");
    // An answer's message of megabytes: the status keeps its start.
    coletor.Falhou("LiberacaoNavio", "400 - " + std::string(3 << 20, 'x'));
    coletor.IniciaSite("Leste");
    coletor.SiteInativo();
    coletor.Termina({2026, 12, 16, 16, 57, 3, 0}, true, "");

    const std::string arquivo = Interno("x") + "EstadoStatus.ini";
    fs::create_directories(raiz_ / "x");
    GravaSituacao(arquivo, coletor.Resultado());
    GravaSituacao(arquivo, coletor.Resultado());  // over an existing file
    ResultadoCiclo lido;
    ASSERT_TRUE(LeSituacao(arquivo, lido));
    EXPECT_EQ(lido.Inicio, "2026-12-16 16:56:00");
    EXPECT_EQ(lido.Fim, "2026-12-16 16:57:03");
    EXPECT_TRUE(lido.Concluido);
    ASSERT_EQ(lido.Sites.size(), 3u);
    EXPECT_EQ(lido.Sites[0].Situacao, ResultadoSite::Estado::Falhou);
    EXPECT_EQ(lido.Sites[0].Erro, "Erro ao Conectar Banco de Dados site: linha 1  linha 2");
    EXPECT_EQ(lido.Sites[1].Secao, "Sul [2]");
    ASSERT_EQ(lido.Sites[1].Rotinas.size(), 3u);
    EXPECT_EQ(lido.Sites[1].Rotinas[2].UltimoErro,
              "400 - " + std::string(kResumoErro - 6, 'x') + "...");
    const auto& r = lido.Sites[1].Rotinas[0];
    EXPECT_EQ((std::vector<int>{r.Lidos, r.Enviados, r.Recusados, r.Falhas, r.Pendentes()}),
              (std::vector<int>{5, 1, 0, 1, 4}));
    EXPECT_EQ(lido.Sites[2].Situacao, ResultadoSite::Estado::Inativo);
    EXPECT_TRUE(lido.AlgumaFalha());
    EXPECT_FALSE(fs::exists(raiz_ / "x" / "EstadoStatus.ini.tmp"));

    EXPECT_FALSE(LeSituacao(Interno("x") + "nenhum.ini", lido));
}

TEST(ArquivoIniGrande, IsRefusedRatherThanRead) {
    const fs::path p = fs::temp_directory_path() / "tav_operators_grande.Cfg";
    {
        std::ofstream f(p, std::ios::binary);
        f << "[Configuracoes]\r\nIntervalo=1\r\n";
        f << std::string(kMaxArquivoIni, ';');
    }
    const auto erro = teste::ErroDe([&] { ArquivoIni ini(FromSystemText(p.string())); });
    ASSERT_TRUE(erro) << "read";
    EXPECT_NE(erro->find("is larger than 1 MB and is not read"), std::string::npos);
    fs::resize_file(p, kMaxArquivoIni);
    EXPECT_EQ(ArquivoIni(FromSystemText(p.string())).LeTexto("Configuracoes", "Intervalo", ""),
              "1");
    fs::remove(p);
}

TEST(Journal, ErrorLinesTakeTheErrorPriorityAndWarningsTheWarningOne) {
    const std::pair<const char*, const char*> casos[] = {
        {"Erro ao Conectar Banco de Dados site: x", "<3>"},
        {"Erro AcessoVeiculo: IdEnvio: 601 - x", "<3>"},
        {"Erro na Autentica\xE7\xE3o: Failed to connect to h port 1", "<3>"},
        {"Aviso: WsTessaline sem HTTPS, o segredo do consumidor trafega", "<4>"},
        {"Aviso: a reserva de [x] foi recusada pelo banco (y); processada sem reserva", "<4>"},
        // Progress of every authentication, not a warning.
        {"Aviso: Iniciou Autenticacao", "<6>"},
        {"Aviso: Finalizou Autenticacao", "<6>"},
        {"In\xED"
         "cio da Execu\xE7\xE3o do Servi\xE7o",
         "<6>"},
        {"Failed to connect to h port 1", "<6>"},  // the caller says it is an error
    };
    for (const auto& [linha, prefixo] : casos)
        EXPECT_EQ(PrioridadeJournal(linha), prefixo) << linha;
    EXPECT_EQ(PrefixoJournal(Gravidade::Erro), "<3>");
}

// Error and warning lines reach the alert destination (the Windows event log)
// whether or not the text log is on; information never does.
TEST(Journal, AlertsReachTheSystemLogWithTheTextLogOnOrOff) {
    std::vector<std::pair<Gravidade, std::string>> alertas;
    DefineDestinoAlertas([&](Gravidade g, std::string_view l) { alertas.emplace_back(g, l); });
    teste::PastaTemporaria pasta{"tav-alertas"};
    for (const bool ligado : {true, false}) {
        alertas.clear();
        const LogTexto log(ligado, FromSystemText(pasta.Caminho().string()) + "/");
        log.GravaLogTexto("Erro: x");
        log.GravaLogTexto("Aviso: y");
        log.GravaLogTexto("Failed to connect to h port 1", Gravidade::Erro);
        log.GravaLogTexto(
            "In\xED"
            "cio");
        EXPECT_EQ(alertas, (std::vector<std::pair<Gravidade, std::string>>{
                               {Gravidade::Erro, "Erro: x"},
                               {Gravidade::Aviso, "Aviso: y"},
                               {Gravidade::Erro, "Failed to connect to h port 1"}}))
            << ligado;
    }
    DefineDestinoAlertas({});
}

TEST(ExemploConfiguracao, NamesEveryKeyTheProgramReadsAndNoOther) {
    const fs::path caminho = teste::RaizFontes() / "tav-service.Cfg.example";
    ASSERT_TRUE(fs::exists(caminho)) << caminho << " not found";
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    const ArquivoIni ini = ArquivoIni::DoConteudo(bytes.str());
    const auto secoes = ini.LeSecoes();
    ASSERT_EQ(secoes.size(), 2u);
    EXPECT_EQ(secoes[0], "Configuracoes");

    // Every "key=value" line, by section, as the reader takes it.
    std::map<std::string, std::set<std::string>> chaves;
    std::string secao;
    std::istringstream linhas(FromSystemText(bytes.str()));
    for (std::string linha; std::getline(linhas, linha);) {
        const std::string t = Trim(linha);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            secao = t.substr(1, t.find(']') - 1);
            continue;
        }
        const auto igual = t.find('=');
        ASSERT_NE(igual, std::string::npos) << t;
        const std::string chave = Trim(t.substr(0, igual));
        chaves[secao].insert(chave);
        EXPECT_EQ(ini.LeTexto(secao, chave, "<absent>"), Trim(t.substr(igual + 1))) << chave;
    }
    auto conjunto = [](std::span<const std::string_view> lista) {
        return std::set<std::string>(lista.begin(), lista.end());
    };
    EXPECT_EQ(chaves["Configuracoes"], conjunto(ChavesConfiguracoes()));
    EXPECT_EQ(chaves[secoes[1]], conjunto(ChavesFilial()));

    // The site of the sample is off, so a copied file connects nowhere.
    EXPECT_FALSE(CarregaFilial(ini, secoes[1]).Ativo);
}

}  // namespace
}  // namespace tav
