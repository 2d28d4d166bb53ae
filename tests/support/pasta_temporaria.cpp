/*
 * Makes and removes scratch folders for tests, and reads the service's text log back as lines,
 * from one file or from every regular file of a folder; MensagensLog is LinhasLog with each line's
 * stamp cut off.
 */
#include "tests/support/pasta_temporaria.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "text/codepage.hpp"

namespace tav::teste {

namespace fs = std::filesystem;

PastaTemporaria::PastaTemporaria(std::string_view prefixo) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer
    // ending in exactly those six characters.
    std::string modelo = (fs::temp_directory_path() / (std::string(prefixo) + "-XXXXXX")).string();
    if (!mkdtemp(modelo.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + modelo);
    }
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(caminho_, ec);
}

std::vector<std::string> LinhasLog(const fs::path& arquivoOuPasta) {
    std::vector<fs::path> arquivos;
    if (fs::is_directory(arquivoOuPasta)) {
        for (const auto& e : fs::directory_iterator(arquivoOuPasta)) {
            if (e.is_regular_file()) arquivos.push_back(e.path());
        }
        // directory_iterator gives no order, so sorting by path puts the daily files in name
        // order.
        std::sort(arquivos.begin(), arquivos.end());
    } else if (fs::exists(arquivoOuPasta)) {
        arquivos.push_back(arquivoOuPasta);
    }
    std::vector<std::string> linhas;
    for (const fs::path& arquivo : arquivos) {
        std::ifstream entrada(arquivo, std::ios::binary);
        for (std::string linha; std::getline(entrada, linha);) {
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            linhas.push_back(FromSystemText(linha));
        }
    }
    return linhas;
}

std::vector<std::string> MensagensLog(const fs::path& arquivoOuPasta) {
    std::vector<std::string> mensagens = LinhasLog(arquivoOuPasta);
    for (std::string& linha : mensagens) {
        const auto p = linha.find(" - ");
        // Only up to the first " - " is cut: "stamp - a - b" gives "a - b"; a line without it
        // stays whole.
        if (p != std::string::npos) linha.erase(0, p + 3);
    }
    return mensagens;
}

}  // namespace tav::teste
