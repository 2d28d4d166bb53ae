#include <windows.h>

#include "platform/memory.hpp"

namespace tav {

void DevolveMemoriaLivre() {
    HANDLE processo = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    if (processo == nullptr) return;
    SetProcessWorkingSetSize(processo, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
    CloseHandle(processo);
}

void AjustaMemoriaProcesso() {
    // The process heap already gives large blocks back when they are freed.
}

}  // namespace tav
