#pragma once

// Helpers shared by the libFuzzer targets: a scratch file for the readers
// that take a path, and a stop that libFuzzer reports as a crash.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tav::fuzz {

// A file of this process in the temporary folder, rewritten with the given
// bytes on every call.
inline const std::string& ArquivoDeTeste(std::string_view nome, std::string_view bytes) {
    static const std::string caminho =
        (std::filesystem::temp_directory_path() /
         ("tav_fuzz_" + std::string(nome) + "_" + std::to_string(getpid())))
            .string();
    std::FILE* f = std::fopen(caminho.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);
    return caminho;
}

// Stops with both texts on stderr: libFuzzer keeps the input as a crash.
[[noreturn]] inline void Diverge(std::string_view oQue, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%.*s differ:\n  %.*s\n  %.*s\n", static_cast<int>(oQue.size()),
                 oQue.data(), static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
                 b.data());
    std::abort();
}

}  // namespace tav::fuzz
