#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/erro.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

std::string Conteudo(const fs::path& arquivo) {
    std::ifstream entrada(arquivo);
    std::string texto;
    std::getline(entrada, texto);
    return texto;
}

// The holder's pid is in the file; a second taker, in this process or
// another, is told who holds it; the lock is free again once its holder ends.
TEST(TravaInstancia, OneHolderAtATimeNamedByItsPid) {
    const fs::path arquivo =
        fs::temp_directory_path() / ("tav-lock-test-" + std::to_string(getpid()) + ".lock");
    const std::string esperado =
        "another instance of IntegracaoTav_X is running (pid " + std::to_string(getpid()) + ")";
    {
        std::optional<TravaInstancia> trava;
        trava.emplace("IntegracaoTav_X", arquivo.string());
        EXPECT_EQ(Conteudo(arquivo), std::to_string(getpid()));
        EXPECT_EQ(teste::ErroDe<InstanciaEmExecucao>(
                      [&] { TravaInstancia segunda("IntegracaoTav_X", arquivo.string()); }),
                  esperado);
        // Another process: refused too, with the same message.
        const pid_t filho = fork();
        if (filho == 0) {
            const auto erro = teste::ErroDe<InstanciaEmExecucao>(
                [&] { TravaInstancia outra("IntegracaoTav_X", arquivo.string()); });
            _exit(!erro ? 9 : *erro == esperado ? 7 : 8);
        }
        int estado = 0;
        waitpid(filho, &estado, 0);
        EXPECT_EQ(WEXITSTATUS(estado), 7);
        trava.reset();
        EXPECT_NO_THROW(TravaInstancia("IntegracaoTav_X", arquivo.string()));
    }
    EXPECT_THROW(TravaInstancia("IntegracaoTav_X", "/nonexistent-folder/x.lock"), Error);
    fs::remove(arquivo);
}

// A link in the lock file's place is refused: the pid would be written, and
// the file it points to truncated, wherever it leads.
TEST(TravaInstancia, ALinkInItsPlaceIsNotFollowed) {
    const fs::path pasta =
        fs::temp_directory_path() / ("tav-lock-link-" + std::to_string(getpid()));
    fs::create_directories(pasta);
    std::ofstream(pasta / "alvo.txt") << "intocado";
    fs::create_symlink(pasta / "alvo.txt", pasta / "x.lock");
    EXPECT_THROW(TravaInstancia("IntegracaoTav_X", (pasta / "x.lock").string()), Error);
    EXPECT_EQ(Conteudo(pasta / "alvo.txt"), "intocado");
    fs::remove_all(pasta);
}

}  // namespace
}  // namespace tav
