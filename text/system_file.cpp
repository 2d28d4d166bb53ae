#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

struct FechaArquivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void ErroDoSistema(int codigo) {
    if (codigo == 0) codigo = EIO;  // a short write that set nothing
    throw Error(FromSystemText(std::strerror(codigo)));
}

}  // namespace

bool EscreveTextoSistema(std::FILE* f, std::string_view texto) {
    // A Windows-1252 character is one byte, so any cut is a character's end.
    constexpr size_t kPedaco = 64 * 1024;
    for (size_t i = 0; i < texto.size(); i += kPedaco) {
        const std::string pedaco = ToSystemText(texto.substr(i, kPedaco));
        if (std::fwrite(pedaco.data(), 1, pedaco.size(), f) != pedaco.size()) return false;
    }
    return true;
}

void GravaLinha(std::string_view caminho, std::string_view inicio, std::string_view texto,
                Gravacao modo) {
    const bool acrescenta = modo == Gravacao::Acrescenta;
    errno = 0;
    std::unique_ptr<std::FILE, FechaArquivo> f(
        AbreArquivoProprio(caminho, acrescenta ? "ab" : "wb"));
    if (!f) {
        const int codigo = errno;
        std::error_code erro;
        if (std::filesystem::is_symlink(ToSystemPath(caminho), erro))
            throw Error(std::string(caminho) + U" é um link: não seguido"_cp);
        ErroDoSistema(codigo);
    }
    // Unbuffered: what a failed write left is all on the file, to be cut off,
    // and nothing is left to be flushed later, torn, when the file closes.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    // Where the file ended, to cut a line that did not fit back off.
    long long antes = 0;
    if (acrescenta && std::fseek(f.get(), 0, SEEK_END) == 0) antes = std::ftell(f.get());
    bool gravou;
    if (inicio.size() + texto.size() < 64 * 1024) {
        // One write for a line of the log.
        std::string linha = ToSystemText(inicio);
        linha += ToSystemText(texto);
        linha += "\r\n";
        gravou = std::fwrite(linha.data(), 1, linha.size(), f.get()) == linha.size();
    } else {
        gravou = EscreveTextoSistema(f.get(), inicio) && EscreveTextoSistema(f.get(), texto) &&
                 std::fwrite("\r\n", 1, 2, f.get()) == 2;
    }
    if (!gravou) {
        const int codigo = errno;
        if (antes >= 0) RecuaArquivo(f.get(), acrescenta ? antes : 0);
        ErroDoSistema(codigo);
    }
    if (std::fclose(f.release()) != 0) ErroDoSistema(errno);
}

void GravaLinha(std::string_view caminho, std::string_view texto, Gravacao modo) {
    GravaLinha(caminho, {}, texto, modo);
}

}  // namespace tav
