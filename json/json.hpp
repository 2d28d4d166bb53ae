#pragma once

// The JSON documents the routines relay: objects with ordered members, arrays
// and text values, written without whitespace and as pure printable ASCII;
// and, for the service's own reports, numbers, true, false and null, and the
// same documents in UTF-8 (ToUtf8Text).
//
// Ownership: every value written into a container belongs to it and is
// released with it (or when replaced or removed); releasing a container
// releases its whole subtree. Values go in as std::unique_ptr, so a value
// cannot be in two containers.
//
// Serialisation: members in the order they were first written; text under the
// quoting rule: only ! $ ' ( ) * - . 0-9 @ A-Z _ a-z are written as
// themselves, '"' and '\' are escaped with a backslash, "/" after "<" becomes
// "\/", BS TAB LF FF CR use their short escapes and every other character is
// "\u" and four upper-case hexadecimal digits of its Unicode code point (so
// the text never holds a space or "]]>" and survives any code page).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace tav {

// "Null key." when a member is written with an empty key.
class NullPointerException : public Error {
  public:
    using Error::Error;
};

namespace json_detail {
class Saida;
}

// Base of every JSON value.
class TZAbstractObject {
  public:
    TZAbstractObject() = default;
    TZAbstractObject(const TZAbstractObject&) = delete;
    TZAbstractObject& operator=(const TZAbstractObject&) = delete;
    virtual ~TZAbstractObject() = default;

    // The value as text: a document's serialisation, a text value's own text.
    virtual std::string ToString() const = 0;

  protected:
    friend class TJSONObject;
    friend class TJSONArray;
    // Appends the value as it appears inside a container.
    virtual void Escreve(json_detail::Saida& saida) const = 0;
    // A cheap lower bound of the serialised size, to size the output once.
    virtual std::size_t TamanhoMinimo() const = 0;
    // Appends the value, or null for an empty one.
    static void EscreveValor(json_detail::Saida& saida, const TZAbstractObject* valor);
    // The whole serialisation of this value, written in one go.
    std::string Serializa() const;
};

// One 8-bit (Windows-1252) text value.
class TJSONString : public TZAbstractObject {
  public:
    explicit TJSONString(std::string texto = {}) : texto_(std::move(texto)) {}

    const std::string& Texto() const { return texto_; }

    // The text itself, without quotation marks.
    std::string ToString() const override { return texto_; }

  protected:
    void Escreve(json_detail::Saida& saida) const override;
    std::size_t TamanhoMinimo() const override { return texto_.size() + 2; }

  private:
    std::string texto_;
};

template <class T>
concept ValorJson = std::derived_from<T, TZAbstractObject>;

// Base of the two containers: a document is written whole, and its text is
// that serialisation.
class DocumentoJson : public TZAbstractObject {
  public:
    // "{...}" for an object, "[...]" for an array.
    std::string ToText() const { return Serializa(); }
    std::string ToString() const override { return ToText(); }
    // The same document for readers other than the portal (monitoring
    // tools): texts in UTF-8 as they are, only '"', '\' and the control
    // characters escaped, these as "\u" and four lower-case hexadecimal digits.
    std::string ToUtf8Text() const;
};

// An ordered list of members, each a non-empty key and an owned value. Keys
// are compared without regard to letter case; a member keeps the spelling and
// the place with which it was first written.
class TJSONObject : public DocumentoJson {
  public:
    TJSONObject() = default;
    ~TJSONObject() override;

    // Writes the text member key = valor (an empty text is allowed).
    TJSONObject& PutText(std::string_view chave, std::string valor);

    // Writes the member key = valor and takes the value; an existing member of
    // that key keeps its place and spelling and releases its old value. An
    // empty pointer removes the member, if any. An empty key raises
    // NullPointerException("Null key.") and leaves the value with the caller.
    template <ValorJson T>
    TJSONObject& PutValue(std::string_view chave, std::unique_ptr<T>&& valor) {
        ExigeChave(chave);
        if (!valor) return Remove(chave);
        return Grava(chave, std::unique_ptr<TZAbstractObject>(std::move(valor)));
    }
    // Removes the member of that key, if any, and releases its value.
    TJSONObject& PutValue(std::string_view chave, std::nullptr_t) {
        ExigeChave(chave);
        return Remove(chave);
    }

    // Removes every member, from the first to the last, releasing each value.
    void Clear();
    int Count() const { return static_cast<int>(membros_.size()); }

    // The value of the member with that key (any letter case), or nullptr.
    const TZAbstractObject* Get(std::string_view chave) const;

  protected:
    void Escreve(json_detail::Saida& saida) const override;
    std::size_t TamanhoMinimo() const override;

  private:
    struct Membro {
        std::string chave;
        std::unique_ptr<TZAbstractObject> valor;
    };

    static void ExigeChave(std::string_view chave);
    TJSONObject& Grava(std::string_view chave, std::unique_ptr<TZAbstractObject> valor);
    TJSONObject& Remove(std::string_view chave);
    Membro* Procura(std::string_view chave);

    std::vector<Membro> membros_;
};

// An ordered list of owned elements; an empty element renders as null.
class TJSONArray : public DocumentoJson {
  public:
    TJSONArray() = default;
    ~TJSONArray() override;

    // Appends the value (nullptr too) and takes it.
    TJSONArray& Add(std::unique_ptr<TZAbstractObject> valor);

    int Count() const { return static_cast<int>(elementos_.size()); }
    // The element at that position (0-based), nullptr for an empty one.
    const TZAbstractObject* Get(int indice) const { return elementos_.at(indice).get(); }

  protected:
    void Escreve(json_detail::Saida& saida) const override;
    std::size_t TamanhoMinimo() const override;

  private:
    std::vector<std::unique_ptr<TZAbstractObject>> elementos_;
};

// A number, true, false or null, written as it is under either rule.
class LiteralJson : public TZAbstractObject {
  public:
    static std::unique_ptr<LiteralJson> Numero(int64_t valor);
    static std::unique_ptr<LiteralJson> Logico(bool valor);
    static std::unique_ptr<LiteralJson> Nulo();

    std::string ToString() const override { return texto_; }

  protected:
    void Escreve(json_detail::Saida& saida) const override;
    std::size_t TamanhoMinimo() const override { return texto_.size(); }

  private:
    explicit LiteralJson(std::string texto) : texto_(std::move(texto)) {}
    std::string texto_;
};

}  // namespace tav
