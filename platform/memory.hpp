#pragma once

// What the service asks of the system's memory manager: that a long-running
// process which reads answers of megabytes gives the memory back between
// them, instead of holding its peak for the rest of its life.

namespace tav {

// Returns as much of the process's unused memory to the system as it will
// take. Outcome not reported: this is a courtesy to the host.
void DevolveMemoriaLivre();

// Called once at the start: a large block (an answer of megabytes and the
// texts made from it) goes back to the system as soon as it is freed, as it
// does on Windows, instead of staying in the process's heap. Without it the
// C library raises its threshold for such blocks after the first one is
// freed, and the next answer's buffers stay resident after use.
void AjustaMemoriaProcesso();

}  // namespace tav
