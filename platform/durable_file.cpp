// The whole-file write and read, on top of each system's flush and rename.

#include "platform/durable_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "text/codepage.hpp"

namespace tav {
namespace {

struct Fecha {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string TextoDoSistema(int codigo) {
    // A short write or read that set nothing is the device's failure.
    return FromSystemText(std::strerror(codigo == 0 ? EIO : codigo));
}

}  // namespace

std::string ArquivoTemporario(std::string_view caminho) {
    return std::string(caminho) + ".tmp";
}

void GravaArquivoInteiro(std::string_view caminho, std::string_view dados) {
    const std::string temporario = ArquivoTemporario(caminho);
    const std::filesystem::path temporarioSistema = ToSystemPath(temporario);
    const auto descarta = [&] {
        std::error_code ignorado;
        std::filesystem::remove(temporarioSistema, ignorado);
    };
    // A leftover of a run that stopped half way keeps its mode, or may be a
    // link: it goes, and the temporary file is made anew.
    descarta();
    try {
        errno = 0;
        std::unique_ptr<std::FILE, Fecha> f(AbreArquivoProprio(temporario, "wb"));
        if (!f) throw FalhaGravacao(TextoDoSistema(errno), false);
        errno = 0;
        if (std::fwrite(dados.data(), 1, dados.size(), f.get()) != dados.size())
            throw FalhaGravacao(TextoDoSistema(errno), false);
        try {
            SincronizaArquivo(f.get());
        } catch (const Error& falha) {
            throw FalhaGravacao(falha.what(), false);
        }
        errno = 0;
        if (std::fclose(f.release()) != 0) throw FalhaGravacao(TextoDoSistema(errno), false);
        try {
            SubstituiArquivo(temporarioSistema, ToSystemPath(caminho));
        } catch (const Error& falha) {
            throw FalhaGravacao(falha.what(), true);
        }
    } catch (const FalhaGravacao&) {
        descarta();
        throw;
    }
}

ArquivoLido LeArquivoInteiro(std::string_view caminho, size_t limite) {
    ArquivoLido r;
    errno = 0;
    std::unique_ptr<std::FILE, Fecha> f(AbreArquivo(caminho, "rb"));
    if (!f) {
        const int codigo = errno;
        if (codigo == ENOENT || codigo == ENOTDIR) {
            r.Ausente = codigo;
            return r;
        }
        throw Error(TextoDoSistema(codigo));
    }
    char bloco[65536];
    errno = 0;
    for (;;) {
        // One byte past the limit tells a file longer than it.
        const size_t falta = limite - r.Dados.size();
        const size_t pede = falta >= sizeof bloco ? sizeof bloco : falta + 1;
        const size_t n = std::fread(bloco, 1, pede, f.get());
        if (n == 0) break;
        r.Dados.append(bloco, n);
        if (r.Dados.size() > limite) {
            r.Dados.resize(limite);
            r.Excede = true;
            return r;
        }
    }
    if (std::ferror(f.get())) throw Error(TextoDoSistema(errno));
    return r;
}

}  // namespace tav
