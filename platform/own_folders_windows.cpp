/*
 * Removes an entry below a base folder by checking the attributes of each path step. A step that
 * is missing, a reparse point or not a folder ends the walk; the last step goes to Remove, which
 * empties folders through Esvazia and so recurses. Reparse points inside are left as they are, and
 * the folders above them stay.
 */
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/own_folders.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Attributes of the entry itself: a reparse point's attributes are its own.
DWORD Atributos(const fs::path& caminho) {
    return ::GetFileAttributesW(caminho.c_str());
}

bool Ligacao(DWORD atributos) {
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Remove(const fs::path& caminho, DWORD atributos);

bool Esvazia(const fs::path& pasta) {
    std::vector<fs::path> itens;
    std::error_code erro;
    // Entries are collected with the error_code overloads before any removal, so a listing failure
    // returns false instead of raising, and the folder is not changed while it is being iterated.
    for (fs::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro))
        itens.push_back(it->path());
    if (erro) return false;
    bool tudo = true;
    for (const fs::path& item : itens) {
        if (!Remove(item, Atributos(item))) tudo = false;
    }
    return tudo;
}

// A junction or link stays, never entered.
bool Remove(const fs::path& caminho, DWORD atributos) {
    if (atributos == INVALID_FILE_ATTRIBUTES || Ligacao(atributos)) return false;
    if (atributos & FILE_ATTRIBUTE_DIRECTORY) {
        return Esvazia(caminho) && ::RemoveDirectoryW(caminho.c_str());
    }
    // DeleteFileW fails on a read-only file, so that attribute is cleared first.
    if (atributos & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(caminho.c_str(), atributos & ~FILE_ATTRIBUTE_READONLY);
    return ::DeleteFileW(caminho.c_str()) != 0;
}

}  // namespace

bool EhLigacao(const fs::path& caminho) {
    return Ligacao(Atributos(caminho));
}

bool RemoveSemSeguir(const fs::path& base, const std::vector<std::string>& partes) {
    if (partes.empty()) return false;
    fs::path caminho = base;
    for (size_t i = 0; i < partes.size(); ++i) {
        caminho /= partes[i];
        const DWORD atributos = Atributos(caminho);
        if (i + 1 == partes.size()) return Remove(caminho, atributos);
        if (atributos == INVALID_FILE_ATTRIBUTES || Ligacao(atributos) ||
            !(atributos & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return false;
}

}  // namespace tav
