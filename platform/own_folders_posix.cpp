/*
 * Removes an entry below a base folder by walking descriptors rather than path strings. Every step
 * below the base is opened with openat and O_NOFOLLOW, and every entry is examined with fstatat
 * without following links. RemoveSemSeguir descends to the parent of the last part, then either
 * unlinks a file or empties a folder through Esvazia, which recurses the same way. A link met
 * anywhere counts as something that stays, so the folders above it stay too.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/own_folders.hpp"

namespace tav {
namespace {

// A folder below another, never through a link (ELOOP then).
int AbrePasta(int pai, const char* nome) {
    return openat(pai, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Empties the open folder; false when anything stays.
bool Esvazia(int pasta) {
    std::vector<std::string> nomes;
    {
        // The listing reads through a duplicate because closedir closes the descriptor that
        // fdopendir took, and the caller still needs pasta for fstatat and unlinkat afterwards.
        const int copia = dup(pasta);
        if (copia < 0) return false;
        DIR* d = fdopendir(copia);
        if (d == nullptr) {
            close(copia);
            return false;
        }
        while (const dirent* e = readdir(d)) {
            const std::string nome = e->d_name;
            if (nome != "." && nome != "..") nomes.push_back(nome);
        }
        closedir(d);
    }
    bool tudo = true;
    for (const std::string& nome : nomes) {
        struct stat info {};
        if (fstatat(pasta, nome.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(info.st_mode)) {
            tudo = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int sub = AbrePasta(pasta, nome.c_str());
            if (sub < 0) {
                tudo = false;
                continue;
            }
            const bool vazia = Esvazia(sub);
            close(sub);
            // A folder is removed only once it is empty; one that kept a link fails this test and
            // marks the level above as incomplete too.
            if (!vazia || unlinkat(pasta, nome.c_str(), AT_REMOVEDIR) != 0) tudo = false;
        } else if (unlinkat(pasta, nome.c_str(), 0) != 0) {
            tudo = false;
        }
    }
    return tudo;
}

}  // namespace

bool EhLigacao(const std::filesystem::path& caminho) {
    struct stat info {};
    return lstat(caminho.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool RemoveSemSeguir(const std::filesystem::path& base, const std::vector<std::string>& partes) {
    if (partes.empty()) return false;
    int pasta = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // With partes {"d", "x.log"} the loop opens only base/d; a failed open sets pasta to -1, which
    // ends the loop and the call.
    for (size_t i = 0; pasta >= 0 && i + 1 < partes.size(); ++i) {
        const int sub = AbrePasta(pasta, partes[i].c_str());
        close(pasta);
        pasta = sub;
    }
    if (pasta < 0) return false;
    const char* nome = partes.back().c_str();
    struct stat info {};
    bool removido = false;
    if (fstatat(pasta, nome, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            const int sub = AbrePasta(pasta, nome);
            if (sub >= 0) {
                const bool vazia = Esvazia(sub);
                close(sub);
                removido = vazia && unlinkat(pasta, nome, AT_REMOVEDIR) == 0;
            }
        } else {
            removido = unlinkat(pasta, nome, 0) == 0;
        }
    }
    close(pasta);
    return removido;
}

}  // namespace tav
