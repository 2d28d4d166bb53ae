#pragma once

// The one way the tests read an error's message: teste::ErroDe, compared with
// EXPECT_EQ (or searched) like any other value.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "text/error.hpp"

namespace tav::teste {

// The message of the Tipo (an Error unless named) that chamada raises; nullopt
// when it returns, so that a raised empty message stays distinguishable from
// no error at all. An exception of another type passes through and fails the
// test. Every message here names what failed, so an empty one fails the test
// too: a table that writes "" for "returns" reads ErroDe(...).value_or("").
template <class Tipo = Error, class Chamada>
std::optional<std::string> ErroDe(Chamada&& chamada) {
    try {
        std::forward<Chamada>(chamada)();
    } catch (const Tipo& e) {
        std::string mensagem = e.what();
        EXPECT_NE(mensagem, "") << "raised an empty message";
        return mensagem;
    }
    return std::nullopt;
}

}  // namespace tav::teste
