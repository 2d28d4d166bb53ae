#pragma once

namespace tav {

// Returns as much of the process's unused memory to the system as it will
// take. Outcome not reported: this is a courtesy to the host.
void TrimWorkingSet();

}  // namespace tav
