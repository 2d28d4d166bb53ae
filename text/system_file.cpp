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

void GravaLinha(std::string_view caminho, std::string_view texto, Gravacao modo) {
    std::string saida = ToSystemText(texto);
    saida += "\r\n";
    errno = 0;
    std::unique_ptr<std::FILE, FechaArquivo> f(
        AbreArquivo(caminho, modo == Gravacao::Acrescenta ? "ab" : "wb"));
    if (!f) ErroDoSistema(errno);
    if (std::fwrite(saida.data(), 1, saida.size(), f.get()) != saida.size()) ErroDoSistema(errno);
    if (std::fclose(f.release()) != 0) ErroDoSistema(errno);
}

}  // namespace tav
