#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tav {

void DevolveMemoriaLivre() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void AjustaMemoriaProcesso() {
#if defined(__GLIBC__)
    // Blocks of 1 MB and more are mapped on their own; setting it also keeps
    // the library from raising it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace tav
