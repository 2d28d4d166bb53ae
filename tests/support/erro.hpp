#pragma once

#include <string>

#include "text/error.hpp"

namespace tav::teste {

// The message of the Error that chamada raises, "" when it returns.
template <class Chamada>
std::string ErroDe(Chamada&& chamada) {
    try {
        chamada();
        return {};
    } catch (const Error& e) {
        return e.what();
    }
}

}  // namespace tav::teste
