#pragma once

// What a secret is, in one place: the values the service holds (the site's
// password, the consumer key and secret, the portal's tokens), the XML
// elements that carry them, and the one text shown in their place.
//
// Masking is applied where text from outside enters, never where the service
// writes: the gateway's answers and the values read from them, the database's
// and the driver's messages (gateway/relay.cpp, gateway/authentication.cpp,
// database/ado.cpp, database/connection.cpp). A gateway or a driver that
// echoes a secret cannot put it in a log, a dump, the status file or the site
// database, while the service's own texts stay as written even when a secret
// happens to be one of their words ("Password=Erro"). What is sent on the wire
// is never masked.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The XML elements whose content is a secret: the credentials of the
// Autenticar envelope, the tokens of its answer and of every SendRest
// envelope. Their content is masked by name in every copy of an envelope or
// an answer (OcultaSegredos, gateway/soap.hpp), whatever its value.
inline constexpr std::string_view kElementosSegredo[] = {
    "ConsumerKey", "ConsumerSecret", "jwt_pucomex", "jwt_token", "access_token"};

// The secret values, masked wherever they stand in a text from outside. The
// service gives one source listing every value it holds
// (TIntegracaoTav's constructor), and hands this to the gateway's state and to
// the database connection; empty, nothing is masked by value.
class Segredos {
  public:
    // The values as they stand when a text is masked (Windows-1252).
    using Fonte = std::function<std::vector<std::string>()>;

    // The one text shown in a secret's place, by value or by element name.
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
    // texto masked where it stands: copied only when it holds a secret (an
    // answer may be tens of megabytes).
    void OcultaNoLugar(std::string& texto) const;
    // Called while falha is being handled: raises it again, as it is when
    // its text holds no secret, else as an Error with the text masked.
    [[noreturn]] void Relanca(const std::exception& falha) const;

  private:
    Fonte fonte_;
};

}  // namespace tav
