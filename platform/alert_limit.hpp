#pragma once

// How many alert lines a minute reach the system's log: a gateway that is
// down for a day must not fill the Windows event log with one line per
// record. Kept apart from the event log itself so it can be tested anywhere.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tav {

class LimiteAlertas {
  public:
    using Relogio = std::chrono::steady_clock;

    explicit LimiteAlertas(int porMinuto) : porMinuto_(porMinuto) {}

    // Whether a line at `agora` goes out. When it does, the number of lines
    // held back since the last one that went out (0 when none), which the
    // caller says alongside it; otherwise nothing, and the line is counted.
    std::optional<uint64_t> Admite(Relogio::time_point agora) {
        if (inicio_ == Relogio::time_point{} || agora - inicio_ >= std::chrono::minutes(1)) {
            inicio_ = agora;
            admitidos_ = 0;
        }
        if (admitidos_ >= porMinuto_) {
            ++retidos_;
            return std::nullopt;
        }
        ++admitidos_;
        const uint64_t retidos = retidos_;
        retidos_ = 0;
        return retidos;
    }

  private:
    int porMinuto_;
    int admitidos_ = 0;
    uint64_t retidos_ = 0;
    Relogio::time_point inicio_{};
};

}  // namespace tav
