#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "text/error.hpp"

namespace tav::teste {

// The message of the Error that chamada raises; nullopt when it returns, so a
// raised empty message stays distinguishable from no error at all.
template <class Chamada>
std::optional<std::string> ErroDe(Chamada&& chamada) {
    try {
        chamada();
        return std::nullopt;
    } catch (const Error& e) {
        return std::string(e.what());
    }
}

// For tables that write "" for "returns": the message, "" when chamada
// returns; a raised empty message fails the test rather than pass as success.
template <class Chamada>
std::string MensagemDe(Chamada&& chamada) {
    const std::optional<std::string> erro = ErroDe(std::forward<Chamada>(chamada));
    EXPECT_NE(erro, "") << "raised an empty message";
    return erro.value_or("");
}

}  // namespace tav::teste
