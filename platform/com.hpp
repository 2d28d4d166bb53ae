#pragma once

// COM for the calling thread, around each site's database connection
// (single-threaded apartment, the system's default). Windows only; nothing
// elsewhere. The outcomes are not examined.

namespace tav {

void IniciaCom();
void FinalizaCom();

}  // namespace tav
