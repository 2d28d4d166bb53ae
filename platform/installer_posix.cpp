#include "platform/installer.hpp"
#include "text/error.hpp"

namespace tav {

// The systemd unit writer is not part of this build yet.
bool InstaladorDisponivel() {
    return false;
}

void InstalaServico(const DadosServico&) {
    throw Error("not available in this build");
}

void DesinstalaServico(const DadosServico&) {
    throw Error("not available in this build");
}

}  // namespace tav
