#pragma once

// Scratch folders and the daily text log, as the tests read them back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav::teste {

// A new, empty folder under the system's temporary folder, made by mkdtemp so
// that runs from several working copies never meet; removed with all it holds
// when the object goes.
class PastaTemporaria {
  public:
    explicit PastaTemporaria(std::string_view prefixo = "tav");
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& Caminho() const { return caminho_; }
    operator const std::filesystem::path&() const { return caminho_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return caminho_ / p; }
    // The folder as LogTexto and the installers take it: ending in "/".
    std::string ComBarra() const { return caminho_.string() + "/"; }

  private:
    std::filesystem::path caminho_;
};

// Every line of the text log file, or of the daily files in a folder in the
// order of their names (their days), as internal texts without the CR. A
// missing file or folder reads as no lines.
std::vector<std::string> LinhasLog(const std::filesystem::path& arquivoOuPasta);

// The same lines without their "dd/mm/yyyy hh:nn:ss - " stamps.
std::vector<std::string> MensagensLog(const std::filesystem::path& arquivoOuPasta);

}  // namespace tav::teste
