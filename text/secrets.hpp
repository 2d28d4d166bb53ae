#pragma once

// The secrets the service holds (the site's password, the consumer key and
// secret, the portal's tokens) masked by value in every text it writes: a
// gateway or a driver that echoes one must not put it in a log, a dump, the
// status file or the site database. What is sent on the wire is never masked.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class Segredos {
  public:
    // The values as they stand when a text is written (Windows-1252).
    using Fonte = std::function<std::vector<std::string>()>;

    static constexpr std::string_view kMascara = "********";
    // Shorter values would mask ordinary words, and could not be told from
    // them anyway.
    static constexpr size_t kMenor = 4;

    Segredos() = default;
    explicit Segredos(Fonte fonte) : fonte_(std::move(fonte)) {}

    // A view of texto when it holds no secret, else of copia holding the
    // masked text. A secret is found as written and in the forms an echo
    // gives it: in any letter case, with XML character and entity
    // references, JSON "\u" escapes or %-encoding for any of its characters.
    std::string_view Oculta(std::string_view texto, std::string& copia) const;
    std::string Oculta(std::string_view texto) const;
    std::u16string Oculta(std::u16string texto) const;

  private:
    Fonte fonte_;
};

}  // namespace tav
