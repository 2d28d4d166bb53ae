/*
 * Starts and ends COM for the calling thread, as a single-threaded apartment.
 */
#include <objbase.h>

#include "platform/com.hpp"

namespace tav {

void IniciaCom() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void FinalizaCom() {
    CoUninitialize();
}

}  // namespace tav
