// The journal of accepted relays on disk: what survives a restart, a torn
// last write, removals and compaction, and a file that cannot be written.

#include "service/accept_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database/ado.hpp"
#include "logging/text_log.hpp"
#include "service/journal_command.hpp"
#include "service/site_journal.hpp"
#include "tests/support/erro.hpp"
#include "tests/support/fake_database.hpp"
#include "text/cp1252_literal.hpp"
#include "text/date_time.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

EnvioAceito Envio(const std::string& registro, const std::string& protocolo = "") {
    return {"AcessoVeiculo",     registro,
            "20240305 09:07:02", protocolo.empty() ? "P" + registro : protocolo,
            "Created O'Brien",   "201"};
}

class Diario : public ::testing::Test {
  protected:
    Diario()
        : pasta_(fs::path(::testing::TempDir()) /
                 ("tav-journal-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(pasta_);
        fs::create_directories(pasta_);
    }
    ~Diario() override { fs::remove_all(pasta_); }

    std::string Caminho() const { return (pasta_ / "tavAceites.jnl").string(); }

    // What a new process would find.
    std::vector<EnvioAceito> Relido(const std::string& servidor = "srv",
                                    const std::string& banco = "Porto") const {
        DiarioAceites outro(Caminho());
        outro.Prepara();
        return outro.Pendentes(servidor, banco);
    }

    fs::path pasta_;
};

TEST_F(Diario, KeepsEachSitesEntriesAcrossARestartUntilRemoved) {
    // The time the service received it goes with an entry, written in place
    // and when the file is made anew; an entry without one stays without.
    EnvioAceito recebido = Envio("2");
    recebido.RecebidoEm = 1797450960;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        EXPECT_TRUE(diario.Disponivel());
        diario.Guarda("srv", "Porto", Envio("1"));
        diario.Guarda("srv", "Patio", Envio("1", "Q1"));
        diario.Guarda("srv", "Porto", recebido);
        diario.Guarda("srv", "Porto", {"PesagemVeiculo", "2", "", "", "", ""});
        diario.Esquece("srv", "Porto", "AcessoVeiculo", "1");
        diario.Esquece("srv", "Porto", "AcessoVeiculo", "77");  // unknown: nothing
        EXPECT_TRUE(diario.Contem("srv", "Porto", "AcessoVeiculo", "2"));
        EXPECT_FALSE(diario.Contem("srv", "Porto", "AcessoVeiculo", "1"));
        EXPECT_TRUE(diario.Contem("srv", "Patio", "AcessoVeiculo", "1"));
        EXPECT_FALSE(diario.Contem("outro", "Porto", "AcessoVeiculo", "2"));
        // No close: a process that ends here has already written everything.
    }
    const std::vector<EnvioAceito> porto = {recebido, {"PesagemVeiculo", "2", "", "", "", ""}};
    EXPECT_EQ(Relido(), porto);
    EXPECT_EQ(Relido(), porto);
    EXPECT_EQ(Relido("srv", "Patio"), (std::vector<EnvioAceito>{Envio("1", "Q1")}));
    EXPECT_TRUE(Relido("srv", "Nenhum").empty());
}

// A crash in the middle of a write at the file's end leaves part of the last
// record: it is dropped, everything before it is kept, and the journal goes
// on after it.
TEST_F(Diario, SurvivesATornLastRecord) {
    uint64_t antes = 0, depois = 0;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        diario.Guarda("srv", "Porto", Envio("1"));
        antes = diario.Tamanho();
        diario.Guarda("srv", "Porto", Envio("2"));
        depois = diario.Tamanho();
    }
    const std::string inteiro = [&] {
        std::ifstream f(Caminho(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    // The file keeps room for more records: zeros after the last one.
    ASSERT_GT(inteiro.size(), depois);
    ASSERT_EQ(inteiro.find_first_not_of('\0', depois), std::string::npos);
    struct Caso {
        const char* nome;
        std::string conteudo;
    };
    const Caso casos[] = {
        {"cut in the length", inteiro.substr(0, antes + 2)},
        {"cut in the checksum", inteiro.substr(0, antes + 6)},
        {"cut in the payload", inteiro.substr(0, depois - 1)},
        {"zeros after the record", inteiro.substr(0, antes) + std::string(40, '\0')},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::ofstream(Caminho(), std::ios::binary | std::ios::trunc) << c.conteudo;
        {
            DiarioAceites diario(Caminho());
            diario.Prepara();
            EXPECT_EQ(diario.Pendentes("srv", "Porto"), (std::vector<EnvioAceito>{Envio("1")}));
            EXPECT_EQ(diario.Tamanho(), antes);
            EXPECT_EQ(fs::file_size(Caminho()), diario.Capacidade());
            diario.Guarda("srv", "Porto", Envio("3"));
        }
        EXPECT_EQ(Relido(), (std::vector<EnvioAceito>{Envio("1"), Envio("3")}));
    }
}

std::string Conteudo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A whole last record that does not check is not a torn write: it may be an
// acceptance, relayed again were it dropped. The journal is damaged there.
TEST_F(Diario, AChangedByteInTheLastRecordIsDamage) {
    uint64_t antes = 0, depois = 0;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        diario.Guarda("srv", "Porto", Envio("1"));
        antes = diario.Tamanho();
        diario.Guarda("srv", "Porto", Envio("2"));
        depois = diario.Tamanho();
    }
    const std::string inteiro = Conteudo(Caminho());
    struct Caso {
        const char* nome;
        size_t posicao;
        char valor;
    };
    const Caso casos[] = {
        {"its payload", depois - 3, '\x55'},
        {"its checksum", antes + 5, '\x55'},
        {"its length a little longer", antes, static_cast<char>(inteiro[antes] + 1)},
        {"its length a little shorter", antes, static_cast<char>(inteiro[antes] - 1)},
        {"its length far beyond the file", antes + 3, '\x7F'},
        {"its length past the file's end, into its room", antes + 2, '\x01'},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string danificado = inteiro;
        danificado[c.posicao] = c.valor;
        std::ofstream(Caminho(), std::ios::binary | std::ios::trunc) << danificado;
        DiarioAceites diario(Caminho());
        diario.Prepara();
        EXPECT_TRUE(diario.Danificado());
        EXPECT_FALSE(diario.Disponivel());
        EXPECT_EQ(diario.PosicaoDano(), antes);
        EXPECT_EQ(diario.Pendentes("srv", "Porto"), (std::vector<EnvioAceito>{Envio("1")}));
        EXPECT_EQ(Conteudo(Caminho()), danificado);
    }
    // A write cut short inside the room of zeros is damage too: what it
    // carried cannot be told.
    std::ofstream(Caminho(), std::ios::binary | std::ios::trunc)
        << inteiro.substr(0, antes + 11) + std::string(4096, '\0');
    DiarioAceites diario(Caminho());
    diario.Prepara();
    EXPECT_TRUE(diario.Danificado());
}

// An acceptance is found by its event, whatever the names around it: another
// server name (a failover, another case), another journal of the folder
// (another configuration, a former name), read and never written.
TEST_F(Diario, AHeldAcceptanceIsFoundByItsEventWhateverTheNames) {
    EnvioAceito envio = Envio("7");
    envio.Impressao = "1|4:8931|5:EV-07|1:I|19:17/12/2026 10:00:00";
    envio.RecebidoEm = 1797498000;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        AceitesDaFilial site(diario, {true, "SQLSITE01", "site"},
                             {false, "127.0.0.1,1433", "site"});
        site.Guarda(envio);
        site.Guarda(Envio("8"));  // no fingerprint: found by the names only
    }
    // What the file keeps: the fingerprint and the instant, in UTC seconds.
    EXPECT_EQ(Relido("SQLSITE01", "site").front(), envio);
    EXPECT_EQ(Conteudo(Caminho()).substr(0, 8), "TAVACEI3");

    DiarioAceites diario(Caminho());
    diario.Prepara();
    AceitesDaFilial replica(diario, {true, "sqlsite02", "site"}, {false, "ag-listener", "site"});
    EXPECT_FALSE(replica.Contem("AcessoVeiculo", "7"));
    EXPECT_EQ(replica.ProcuraEvento("AcessoVeiculo", "7", envio.Impressao), envio);
    // Another event, another record or another routine is not this one.
    EXPECT_FALSE(replica.ProcuraEvento("AcessoVeiculo", "7", envio.Impressao + "x"));
    EXPECT_FALSE(replica.ProcuraEvento("AcessoVeiculo", "70", envio.Impressao));
    EXPECT_FALSE(replica.ProcuraEvento("AcessoPessoa", "7", envio.Impressao));
    EXPECT_FALSE(replica.ProcuraEvento("AcessoVeiculo", "8", ""));
    replica.EsqueceEvento(envio);
    EXPECT_FALSE(replica.ProcuraEvento("AcessoVeiculo", "7", envio.Impressao));
    EXPECT_EQ(Relido("SQLSITE01", "site"), (std::vector<EnvioAceito>{Envio("8")}));

    // The same journal as another instance's, beside a new one of this
    // instance: read for the lookup, never written.
    fs::rename(Caminho(), pasta_ / "outro.Aceites.jnl");
    {
        DiarioAceites antigo((pasta_ / "outro.Aceites.jnl").string());
        antigo.Prepara();
        antigo.Guarda("SQLSITE01", "site", envio);
    }
    const std::string alheio = Conteudo((pasta_ / "outro.Aceites.jnl").string());
    DiarioAceites novo(Caminho());
    novo.Prepara();
    novo.ConsultaPasta();
    ASSERT_EQ(novo.Outros().size(), 1u);
    EXPECT_EQ(novo.Outros()[0].Vivas, 2u);
    AceitesDaFilial site(novo, {true, "sqlsite02", "site"}, {false, "127.0.0.1,1433", "site"});
    const auto achado = novo.ProcuraEvento("AcessoVeiculo", "7", envio.Impressao);
    ASSERT_TRUE(achado);
    EXPECT_FALSE(achado->Proprio);
    EXPECT_EQ(achado->Caminho, (pasta_ / "outro.Aceites.jnl").string());
    // An entry of an older format elsewhere: found under the site's names.
    AceitesDaFilial mesmoNome(novo, {true, "SQLSITE01", "site"}, {false, "x", "site"});
    EXPECT_TRUE(mesmoNome.ProcuraEvento("AcessoVeiculo", "8", ""));
    EXPECT_FALSE(site.ProcuraEvento("AcessoVeiculo", "8", ""));
    site.EsqueceEvento(envio);
    EXPECT_EQ(Conteudo((pasta_ / "outro.Aceites.jnl").string()), alheio);
}

// /NEWJOURNAL run again within the same second (the first one stopped between
// its copy and its rewrite) makes a copy of its own.
TEST_F(Diario, EachWayOutKeepsACopyOfItsOwn) {
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        diario.Guarda("srv", "Porto", Envio("1"));
        diario.Guarda("srv", "Porto", Envio("2"));
    }
    std::string danificado = Conteudo(Caminho());
    danificado[8 + 5] ^= 0x55;
    const DataHora agora{2026, 12, 17, 3, 4, 5, 0};
    std::ofstream(Caminho(), std::ios::binary | std::ios::trunc) << danificado;
    const std::string primeira = Caminho() + ".20261217-030405.danificado";
    std::ofstream(primeira, std::ios::binary) << danificado;  // left by the stopped run
    DiarioAceites diario(Caminho());
    EXPECT_EQ(diario.Recomeca(agora), Caminho() + ".20261217-030405-2.danificado");
    EXPECT_EQ(Conteudo(Caminho() + ".20261217-030405-2.danificado"), danificado);
}

// Damage before the end of what was written is not a torn write: acceptances
// may be gone with it. Every record still sound is read, the file is left as
// it was, nothing may be relayed, and the operator's way out keeps a copy and
// carries the readable entries into a new file.
TEST_F(Diario, DamageBeforeTheEndStopsTheRelaysAndKeepsWhatCanBeRead) {
    uint64_t primeiro = 0, segundo = 0;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        primeiro = diario.Tamanho();
        diario.Guarda("srv", "Porto", Envio("1"));  // added and removed long ago
        segundo = diario.Tamanho();
        diario.Esquece("srv", "Porto", "AcessoVeiculo", "1");
        diario.Guarda("srv", "Porto", Envio("2"));  // live: its mark failed
        diario.Guarda("srv", "Porto", Envio("3"));
    }
    const std::string inteiro = Conteudo(Caminho());
    struct Caso {
        const char* nome;
        size_t posicao;  // the byte changed
        char valor;
    };
    const Caso casos[] = {
        {"a payload byte of an early record", segundo - 5, '\x55'},
        {"an early record's checksum", primeiro + 5, '\x55'},
        {"an early length made huge", primeiro + 3, '\x7F'},
        {"an early length made a little longer", primeiro, '\x60'},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string danificado = inteiro;
        danificado[c.posicao] = c.valor;
        ASSERT_NE(danificado, inteiro);
        std::ofstream(Caminho(), std::ios::binary | std::ios::trunc) << danificado;

        DiarioAceites diario(Caminho());
        EXPECT_NO_THROW(diario.Prepara());
        EXPECT_TRUE(diario.Danificado());
        EXPECT_FALSE(diario.Disponivel());
        EXPECT_EQ(diario.PosicaoDano(), primeiro);
        EXPECT_NE(
            diario.TextoDano().find(Caminho() + " danificado no byte " + std::to_string(primeiro)),
            std::string::npos)
            << diario.TextoDano();
        EXPECT_EQ(diario.Pendentes("srv", "Porto"),
                  (std::vector<EnvioAceito>{Envio("2"), Envio("3")}));
        // Marks are still written; the file is not.
        diario.Esquece("srv", "Porto", "AcessoVeiculo", "3");
        EXPECT_THROW(diario.Guarda("srv", "Porto", Envio("4")), AceitesIndisponiveis);
        EXPECT_EQ(Conteudo(Caminho()), danificado);
        const LeituraDiario lido = LeDiario(Caminho());
        EXPECT_TRUE(lido.Danificado);
        EXPECT_EQ(lido.Entradas.size(), 2u);
    }

    // The way out: a dated copy of the damaged file, and a new journal with
    // every entry that could be read.
    std::string danificado = inteiro;
    danificado[segundo - 5] ^= 0x55;
    std::ofstream(Caminho(), std::ios::binary | std::ios::trunc) << danificado;
    {
        DiarioAceites sao(Caminho() + ".outro");
        sao.Prepara();
        EXPECT_THROW(sao.Recomeca({2026, 12, 17, 3, 4, 5, 0}), Error);  // not damaged
    }
    DiarioAceites diario(Caminho());
    diario.Prepara();
    const std::string copia = diario.Recomeca({2026, 12, 17, 3, 4, 5, 0});
    EXPECT_EQ(copia, Caminho() + ".20261217-030405.danificado");
    EXPECT_EQ(Conteudo(copia), danificado);
    EXPECT_FALSE(diario.Danificado());
    EXPECT_TRUE(diario.Disponivel());
    diario.Guarda("srv", "Porto", Envio("4"));
    EXPECT_EQ(Relido(), (std::vector<EnvioAceito>{Envio("2"), Envio("3"), Envio("4")}));
    // The set-aside copy is not a journal of the folder.
    const auto diarios = DiariosDaPasta(pasta_.string() + "/");
    ASSERT_EQ(diarios.size(), 1u);
    EXPECT_EQ(diarios[0].Caminho, pasta_.string() + "/tavAceites.jnl");
    EXPECT_EQ(diarios[0].Vivas, 3u);
}

// Files written before the site's own names were the key hold entries keyed
// by the configuration's text: they are read, marked and carried; the site's
// view finds an entry under either key.
TEST_F(Diario, EntriesOfTheEarlierFormatAreReadAndMarked) {
    // "TAVACEI1" and two additions of the earlier format, as it wrote them.
    const auto registro = [](char tipo, std::vector<std::string> campos) {
        std::string carga(1, tipo);
        for (const auto& c : campos) {
            for (int i = 0; i < 4; ++i) carga += static_cast<char>((c.size() >> (8 * i)) & 0xFF);
            carga += c;
        }
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char b : carga) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        crc ^= 0xFFFFFFFFu;
        std::string r;
        for (int i = 0; i < 4; ++i) r += static_cast<char>((carga.size() >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) r += static_cast<char>((crc >> (8 * i)) & 0xFF);
        return r + carga;
    };
    const EnvioAceito um = Envio("1"), dois = Envio("2");
    std::ofstream(Caminho(), std::ios::binary)
        << "TAVACEI1"
        << registro('A', {"127.0.0.1,1433", "Porto", um.Rotina, um.Registro, um.DtIntegracao,
                          um.Protocolo, um.DescrRetorno, um.StatusCode})
        << registro('A', {"127.0.0.1,1433", "Porto", dois.Rotina, dois.Registro, dois.DtIntegracao,
                          dois.Protocolo, dois.DescrRetorno, dois.StatusCode})
        << std::string(100, '\0');
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        EXPECT_FALSE(diario.Danificado());
        AceitesDaFilial site(diario, {true, "PORTO\\SQL", "Porto"},
                             {false, "127.0.0.1,1433", "Porto"});
        site.Guarda(Envio("3"));
        EXPECT_TRUE(site.Contem("AcessoVeiculo", "1"));
        EXPECT_TRUE(site.Contem("AcessoVeiculo", "3"));
        EXPECT_EQ(site.Pendentes(), (std::vector<EnvioAceito>{Envio("3"), um, dois}));
        site.Esquece("AcessoVeiculo", "1");
        // Reached under another name, the site's own entries are still its own.
        AceitesDaFilial outroNome(diario, {true, "PORTO\\SQL", "Porto"},
                                  {false, "localhost,1433", "Porto"});
        EXPECT_EQ(outroNome.Pendentes(), (std::vector<EnvioAceito>{Envio("3")}));
    }
    EXPECT_EQ(Conteudo(Caminho()).substr(0, 8), "TAVACEI3");
    DiarioAceites relido(Caminho());
    relido.Prepara();
    EXPECT_EQ(relido.Pendentes({false, "127.0.0.1,1433", "Porto"}),
              (std::vector<EnvioAceito>{dois}));
    EXPECT_EQ(relido.Pendentes("PORTO\\SQL", "Porto"), (std::vector<EnvioAceito>{Envio("3")}));
    EXPECT_EQ(ArquivoDiario("/opt/tav/tav-service.Cfg"), "/opt/tav/tav-service.Aceites.jnl");
    EXPECT_EQ(ArquivoDiario("C:\\Tav.d\\Tav.Cfg"), "C:\\Tav.d\\Tav.Aceites.jnl");
}

// Removals are records too; once the room runs out the file is made anew
// with the live entries only, and it stays that size.
TEST_F(Diario, CompactsWhenItGrowsAndKeepsOnlyWhatIsLive) {
    uint64_t vazio = 0, umaEntrada = 0, capacidade = 0;
    int compactacoes = 0;
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        vazio = diario.Tamanho();
        capacidade = diario.Capacidade();
        diario.Guarda("srv", "Porto", Envio("0"));
        umaEntrada = diario.Tamanho();
        uint64_t antes = diario.Tamanho();
        for (int i = 1; i < 1200; ++i) {
            diario.Guarda("srv", "Porto", Envio(std::to_string(i)));
            compactacoes += diario.Tamanho() < antes;
            antes = diario.Tamanho();
            diario.Esquece("srv", "Porto", "AcessoVeiculo", std::to_string(i));
            compactacoes += diario.Tamanho() < antes;
            antes = diario.Tamanho();
            EXPECT_EQ(fs::file_size(Caminho()), diario.Capacidade());
            EXPECT_EQ(diario.Capacidade(), capacidade);
        }
        EXPECT_GE(compactacoes, 1);
        EXPECT_LE(capacidade, DiarioAceites::kFolga + 8192);
    }
    EXPECT_EQ(Relido(), (std::vector<EnvioAceito>{Envio("0")}));

    // Empty: a restart leaves the header alone.
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        diario.Esquece("srv", "Porto", "AcessoVeiculo", "0");
    }
    EXPECT_TRUE(Relido().empty());
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        EXPECT_EQ(diario.Tamanho(), vazio);
    }
    EXPECT_GT(umaEntrada, vazio);

    // Many live entries: the room grows with them.
    {
        DiarioAceites diario(Caminho());
        diario.Prepara();
        for (int i = 0; i < 1200; ++i) diario.Guarda("srv", "Porto", Envio(std::to_string(i)));
        EXPECT_GT(diario.Capacidade(), diario.Tamanho());
    }
    EXPECT_EQ(Relido().size(), 1200u);
}

// A journal that cannot be made is refused with its path; a write that
// fails later keeps the acceptance in memory, makes the journal unavailable
// and is made good by the next Prepara.
TEST_F(Diario, AJournalThatCannotBeWrittenIsUnavailableButLosesNothing) {
    fs::create_directories(Caminho());  // a folder where the file should be
    {
        DiarioAceites diario(Caminho());
        const auto erro = teste::ErroDe<AceitesIndisponiveis>([&] { diario.Prepara(); });
        EXPECT_NE(erro.value_or("").find(Caminho()), std::string::npos)
            << erro.value_or("Prepara did not raise");
        EXPECT_FALSE(diario.Disponivel());
        EXPECT_NE(diario.Motivo().find(Caminho()), std::string::npos);
    }
    fs::remove_all(Caminho());

    // Another program's file is refused and left as it is.
    std::ofstream(Caminho(), std::ios::binary) << "not a journal at all";
    EXPECT_THROW(DiarioAceites(Caminho()).Prepara(), AceitesIndisponiveis);
    EXPECT_EQ(fs::file_size(Caminho()), 20u);
    fs::remove(Caminho());

    std::optional<DiarioAceites> diario(std::in_place, Caminho());
    diario->Prepara();
    diario->Guarda("srv", "Porto", Envio("1"));
    // The file may not grow: the next record fails half written.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit antigo{};
    ::getrlimit(RLIMIT_FSIZE, &antigo);
    rlimit limite = antigo;
    limite.rlim_cur = diario->Tamanho() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
    EXPECT_THROW(diario->Guarda("srv", "Porto", Envio("2")), AceitesIndisponiveis);
    EXPECT_THROW(diario->Guarda("srv", "Porto", Envio("3")), AceitesIndisponiveis);
    ::setrlimit(RLIMIT_FSIZE, &antigo);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(diario->Disponivel());
    EXPECT_NE(diario->Motivo().find(Caminho()), std::string::npos);
    EXPECT_TRUE(diario->Contem("srv", "Porto", "AcessoVeiculo", "2"));
    EXPECT_THROW(diario->Esquece("srv", "Porto", "AcessoVeiculo", "1"), AceitesIndisponiveis);

    diario->Prepara();
    EXPECT_TRUE(diario->Disponivel());
    diario.reset();
    EXPECT_EQ(Relido(), (std::vector<EnvioAceito>{Envio("2"), Envio("3")}));
}

// Replaying remembered acceptances: a record that someone else marked keeps
// its mark and its entry; an entry goes only once its mark updated a row.
TEST_F(Diario, ReplayKeepsOthersMarksAndForgetsOnlyAfterARowWasUpdated) {
    teste::FakeDatabase db;
    const auto conexao = db.Connection();
    conexao->Open("site");
    TADOQuery qryAtualiza(*conexao, "qryAtualiza");
    // A protocol of 150 characters: the column holds its first 100.
    const std::string longo(150, 'L');
    db.Rows("TavAcessoVeiculo", {"Registro", "FlagIntegracao", "Protocolo"},
            {{"1", "S", "OUTRO"},
             {"2", "N", std::nullopt},
             {"3", std::nullopt, std::nullopt},
             {"4", "S", "P4"},
             {"5", "S", longo.substr(0, 100)}});
    LogTexto log{false, {}};
    DiarioAceites diario(Caminho());
    diario.Prepara();
    AceitesDaFilial aceites(diario, {true, "SRV", "db"}, {false, "srv", "db"});
    for (const char* n : {"1", "2", "3", "4"}) aceites.Guarda(Envio(n));
    aceites.Guarda(Envio("5", longo));

    MarcaAceitesPendentes(aceites, qryAtualiza, log);
    std::vector<std::string> marcados;
    for (const std::string& texto : db.Statements())
        if (texto.rfind("update", 0) == 0) marcados.push_back(texto.substr(texto.rfind(' ') + 1));
    // Someone else's 'S' and 'N' stand; a record unmarked, or marked with its
    // own protocol (as the mark cut it), is marked.
    EXPECT_EQ(marcados, (std::vector<std::string>{"3", "4", "5"}));
    std::vector<std::string> vivos;
    for (const EnvioAceito& e : aceites.Pendentes()) vivos.push_back(e.Registro);
    EXPECT_EQ(vivos, (std::vector<std::string>{"1", "2"}));

    // An update that matches no row is no mark: the entry stays.
    aceites.Guarda(Envio("9"));
    db.RowsAffected(0);
    db.ClearCalls();
    MarcaAceitesPendentes(aceites, qryAtualiza, log);
    vivos.clear();
    for (const EnvioAceito& e : aceites.Pendentes()) vivos.push_back(e.Registro);
    EXPECT_EQ(vivos, (std::vector<std::string>{"1", "2", "9"}));
}

// /JOURNAL: every journal of the folder, a rewrite's leftover too, with its
// state and its entries, and an exit code that tells whether any holds an
// entry or may hide one; no name can make a line of its own.
TEST_F(Diario, TheListingTellsEachJournalsStateAndEntries) {
    const std::string pasta = pasta_.string() + "/";
    EXPECT_EQ(ListaDiarios(pasta).Texto, "No journal of accepted relays in " + pasta + "\n");
    EXPECT_EQ(ListaDiarios(pasta).Codigo, 0);

    DiarioAceites diario(Caminho());
    diario.Prepara();
    EnvioAceito recebido = Envio("8");
    recebido.RecebidoEm = 1797450960;
    diario.Guarda("srv\n" + pasta + "x.jnl: empty", "Porto", Envio("7"));
    diario.Guarda(ChaveSite{false, "10.0.0.5", "Porto"}, recebido);
    {
        DiarioAceites vazio((pasta_ / "b.Aceites.jnl").string());
        vazio.Prepara();
    }
    std::ofstream(pasta_ / "d.Aceites.jnl.tmp") << "TAVACEI3";
    ListagemDiarios lido = ListaDiarios(pasta);
    EXPECT_EQ(lido.Texto, pasta + "b.Aceites.jnl: empty\n" + pasta + "d.Aceites.jnl.tmp: empty\n" +
                              pasta +
                              "tavAceites.jnl: 2 accepted relays not yet marked at their site\n"
                              "  srv?" +
                              pasta +
                              "x.jnl: empty/Porto: AcessoVeiculo Registro 7 "
                              "Protocolo P7, received at an unknown time\n"
                              "  10.0.0.5/Porto (as the configuration named it): AcessoVeiculo "
                              "Registro 8 Protocolo P8, received " +
                              Iso8601Local(1797450960) + "\n");
    EXPECT_EQ(lido.Codigo, 1);

    diario.Esquece("srv\n" + pasta + "x.jnl: empty", "Porto", "AcessoVeiculo", "7");
    diario.Esquece(ChaveSite{false, "10.0.0.5", "Porto"}, "AcessoVeiculo", "8");
    lido = ListaDiarios(pasta);
    EXPECT_NE(lido.Texto.find(pasta + "tavAceites.jnl: empty\n"), std::string::npos);
    EXPECT_EQ(lido.Codigo, 0);

    // Someone else's file, and a journal whose first record changed.
    std::ofstream(pasta_ / "c.jnl") << "not a journal";
    {
        DiarioAceites danificado((pasta_ / "e.Aceites.jnl").string());
        danificado.Prepara();
        danificado.Guarda("srv", "Porto", Envio("1"));
        danificado.Guarda("srv", "Porto", Envio("2"));
    }
    {
        std::fstream f(pasta_ / "e.Aceites.jnl", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put('#');
    }
    lido = ListaDiarios(pasta);
    EXPECT_NE(lido.Texto.find(pasta + U"c.jnl: cannot be read: cabeçalho desconhecido\n"_cp),
              std::string::npos);
    EXPECT_NE(lido.Texto.find(pasta + "e.Aceites.jnl: damaged at byte 8 (" +
                              U"registro ilegível seguido de registros válidos"_cp +
                              "); 1 accepted relays readable\n"),
              std::string::npos);
    EXPECT_EQ(lido.Codigo, 2);
}

}  // namespace
}  // namespace tav
