#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "text/codepage.hpp"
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
    errno = 0;
    std::unique_ptr<std::FILE, FechaArquivo> f(
        AbreArquivo(caminho, modo == Gravacao::Acrescenta ? "ab" : "wb"));
    if (!f) ErroDoSistema(errno);
    if (!EscreveTextoSistema(f.get(), inicio) || !EscreveTextoSistema(f.get(), texto) ||
        std::fwrite("\r\n", 1, 2, f.get()) != 2)
        ErroDoSistema(errno);
    if (std::fclose(f.release()) != 0) ErroDoSistema(errno);
}

void GravaLinha(std::string_view caminho, std::string_view texto, Gravacao modo) {
    GravaLinha(caminho, {}, texto, modo);
}

}  // namespace tav
