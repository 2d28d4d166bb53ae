#pragma once

// What a file that must survive a crash needs from the system: its data on
// the disk before the caller relies on it, and a whole-file replacement that
// leaves either the old or the new file.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "text/error.hpp"

namespace tav {

// Flushes the stream's buffer and the system's cache of the file to the disk
// (fsync, FlushFileBuffers). Raises Error with the system's text.
void SincronizaArquivo(std::FILE* arquivo);

// The same for the file's data only (fdatasync): enough, and cheaper, when
// the write did not change the file's size.
void SincronizaDados(std::FILE* arquivo);

// Puts the file novo in place of destino in one step, replacing it, and makes
// the change durable. Raises Error with the system's text.
void SubstituiArquivo(const std::filesystem::path& novo, const std::filesystem::path& destino);

// --- whole files -------------------------------------------------------------

// Why GravaArquivoInteiro failed: the system's text. Substituindo: the
// temporary file was written whole and only putting it in place failed.
class FalhaGravacao : public Error {
  public:
    FalhaGravacao(std::string texto, bool substituindo)
        : Error(std::move(texto)), substituindo_(substituindo) {}
    bool Substituindo() const { return substituindo_; }

  private:
    bool substituindo_;
};

// The temporary file GravaArquivoInteiro writes beside caminho.
std::string ArquivoTemporario(std::string_view caminho);

// Makes dados (bytes, written as they are) the whole content of the file
// caminho (Windows-1252), so that a crash leaves the old content or the new,
// never a part: written to ArquivoTemporario(caminho) in the same folder
// (made anew, owner only, never through a link in its place), flushed to the
// disk, renamed over caminho, and the folder flushed (POSIX). On failure the
// temporary file is removed and caminho is as it was. Raises FalhaGravacao.
void GravaArquivoInteiro(std::string_view caminho, std::string_view dados);

// A whole file as LeArquivoInteiro read it.
struct ArquivoLido {
    // Not 0 when there is no such file: ENOENT, or ENOTDIR (a folder of the
    // path is a file). Dados is empty then.
    int Ausente = 0;
    std::string Dados;    // the first limite bytes at most
    bool Excede = false;  // the file holds more than limite bytes
};

// Reads the file caminho (Windows-1252) to its end, or to limite bytes.
// Raises Error with the system's text when it is there but cannot be opened
// or read (no permission, a folder).
ArquivoLido LeArquivoInteiro(std::string_view caminho, size_t limite);

}  // namespace tav
