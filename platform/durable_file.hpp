#pragma once

// What a file that must survive a crash needs from the system: its data on
// the disk before the caller relies on it, and a whole-file replacement that
// leaves either the old or the new file.

#include <cstdio>
#include <filesystem>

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

}  // namespace tav
