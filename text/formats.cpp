/*
 * Holds the process-wide Formatos and the number readers and writers that depend on it.
 * FormatosProcesso reads the one instance, and DefineFormatosProcesso replaces it, either with the
 * defaults plus the system's date separator or with a given set. The float converters use its
 * decimal separator. The integer readers and the digit helpers LeDigitos and DigitosFixos, which
 * the date code builds on, take no formats.
 */
#include "text/formats.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {
namespace {

Formatos& Atuais() {
    // A function-local static, created on first use.
    static Formatos formatos;
    return formatos;
}

bool Digito(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

const Formatos& FormatosProcesso() {
    return Atuais();
}

void DefineFormatosProcesso() {
    // Starts from Formatos' defaults, so only the date separator comes from the system.
    Formatos f;
    f.SeparadorData = SeparadorDataSistema();
    Atuais() = f;
}

void DefineFormatosProcesso(const Formatos& formatos) {
    Atuais() = formatos;
}

std::string FormataFloatGeral(double valor, int digitos) {
    if (std::isnan(valor)) return "NAN";
    if (std::isinf(valor)) return valor < 0 ? "-INF" : "INF";
    if (valor == 0) return "0";
    // to_chars in scientific form with digitos-1 fraction digits rounds to that many significant
    // digits.
    digitos = digitos < 1 ? 1 : digitos > 15 ? 15 : digitos;
    // d.ddddde±x: the significant digits and the power of ten of the first.
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific, digitos - 1);
    std::string_view s(buf, r.ptr - buf);
    const bool negativo = s.front() == '-';
    if (negativo) s.remove_prefix(1);
    const size_t e = s.find('e');
    std::string mantissa;
    for (char c : s.substr(0, e))
        if (Digito(c)) mantissa += c;
    int expoente = 0;
    // Skips a '+' after the 'e', since from_chars takes only '-'.
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), expoente);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

    const char decimal = FormatosProcesso().SeparadorDecimal;
    std::string out = negativo ? "-" : "";
    const int inteiros = expoente + 1;  // digits before the decimal separator
    // Uses the exponent form when the integer part needs more digits than allowed, or when the
    // value is below 0.0001. For example, 1e20 gives "1E20", 1.2e-5 gives "1.2E-5", and 0.00012
    // gives "0.00012".
    if (inteiros > digitos || inteiros < -3) {
        out += mantissa[0];
        if (mantissa.size() > 1) {
            out += decimal;
            out.append(mantissa, 1);
        }
        out += 'E';
        out += std::to_string(expoente);
    } else if (inteiros <= 0) {
        out += "0";
        out += decimal;
        out += std::string(-inteiros, '0') + mantissa;
    } else if (static_cast<int>(mantissa.size()) <= inteiros) {
        // Pads with zeros when every significant digit is in the integer part, so 100 gives "100".
        out += mantissa + std::string(inteiros - mantissa.size(), '0');
    } else {
        // For example, 1234.5 gives "1234" plus the separator plus "5".
        out += mantissa.substr(0, inteiros) + decimal + mantissa.substr(inteiros);
    }
    return out;
}

std::string FloatParaTexto(double valor) {
    return FormataFloatGeral(valor, 15);
}

double TextoParaFloat(std::string_view texto) {
    const std::string t = Trim(texto);
    const char decimal = FormatosProcesso().SeparadorDecimal;
    // Sign, digits, the decimal separator, exponent: rewritten for from_chars,
    // which knows neither a leading "+" nor any separator but ".".
    std::string c;
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-') c += '-';
        ++i;
    }
    size_t digitos = 0;
    for (; i < t.size() && Digito(t[i]); ++i, ++digitos) c += t[i];
    if (i < t.size() && t[i] == decimal) {
        c += '.';
        for (++i; i < t.size() && Digito(t[i]); ++i, ++digitos) c += t[i];
    }
    bool valido = digitos > 0;
    if (valido && i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        c += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) c += t[i++];
        size_t expoente = 0;
        for (; i < t.size() && Digito(t[i]); ++i, ++expoente) c += t[i];
        valido = expoente > 0;
    }
    double valor = 0;
    if (valido && i == t.size()) {
        const auto r = std::from_chars(c.data(), c.data() + c.size(), valor);
        // The whole rewritten text must be consumed. A value out of range makes from_chars fail
        // and raises Error.
        if (r.ec == std::errc() && r.ptr == c.data() + c.size() && std::isfinite(valor))
            return valor;
    }
    throw Error("'" + std::string(texto) + "' is not a valid floating point value");
}

// Takes leading spaces, an optional sign and decimal digits only. Trailing spaces or a bare sign
// raise Error.
int32_t TextoParaInteiroDecimal(std::string_view texto) {
    size_t i = 0;
    while (i < texto.size() && texto[i] == ' ') ++i;
    const bool negativo = i < texto.size() && texto[i] == '-';
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) ++i;
    const std::string_view digitos = texto.substr(i);
    uint64_t valor = 0;
    const auto r = std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor, 10);
    if (!digitos.empty() && r.ec == std::errc() && r.ptr == digitos.data() + digitos.size() &&
        valor <= (negativo ? 0x80000000ull : 0x7FFFFFFFull)) {
        const auto bits = static_cast<uint32_t>(valor);
        // Negating in unsigned arithmetic lets 2147483648 with a minus sign become INT32_MIN
        // without overflowing int.
        return static_cast<int32_t>(negativo ? 0u - bits : bits);
    }
    throw Error("'" + std::string(texto) + "' is not a valid integer value");
}

std::optional<int64_t> NaturalDecimal(std::string_view texto, int64_t maximo) {
    if (texto.empty()) return std::nullopt;
    int64_t valor = 0;
    for (const char c : texto) {
        if (!Digito(c)) return std::nullopt;
        const int d = c - '0';
        // Refuses before multiplying when valor*10+d would exceed maximo. For example, with maximo
        // 255, 25 followed by 6 fails and 25 followed by 5 gives 255.
        if (valor > (maximo - d) / 10) return std::nullopt;
        valor = valor * 10 + d;
    }
    return valor;
}

std::optional<int> DigitosFixos(std::string_view texto, size_t quantidade) {
    // At most nine digits, so the value always fits in int.
    if (texto.size() != quantidade || quantidade == 0 || quantidade > 9) return std::nullopt;
    size_t i = 0;
    int valor = 0;
    if (LeDigitos(texto, i, static_cast<int>(quantidade), valor) != static_cast<int>(quantidade))
        return std::nullopt;
    return valor;
}

// Advances i past up to `maximo` digits and returns how many were read. With no digit, valor is 0
// and i does not move.
int LeDigitos(std::string_view t, size_t& i, int maximo, int& valor) {
    int n = 0;
    valor = 0;
    while (i < t.size() && Digito(t[i]) && n < maximo) {
        valor = valor * 10 + (t[i] - '0');
        ++i, ++n;
    }
    return n;
}

int32_t TextoParaInteiro(std::string_view texto) {
    // Leading blanks, a sign, then decimal digits or hexadecimal after "$",
    // "0x" or "0X". Hexadecimal reaches FFFFFFFF and wraps, as the system's
    // integer reading always did.
    size_t i = 0;
    while (i < texto.size() && texto[i] == ' ') ++i;
    bool negativo = false;
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) negativo = texto[i++] == '-';
    const std::string_view resto = texto.substr(i);
    int base = 10;
    size_t inicio = 0;
    if (resto.starts_with("$")) {
        base = 16, inicio = 1;
    } else if (resto.starts_with("0x") || resto.starts_with("0X")) {
        base = 16, inicio = 2;
    }
    const std::string_view digitos = resto.substr(inicio);
    uint64_t valor = 0;
    const auto r = std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor, base);
    // A hexadecimal value may reach FFFFFFFF, so "$FFFFFFFF" gives -1 and "-$1" also gives -1.
    const uint64_t limite = base == 16 ? 0xFFFFFFFFull : (negativo ? 0x80000000ull : 0x7FFFFFFFull);
    if (!digitos.empty() && r.ec == std::errc() && r.ptr == digitos.data() + digitos.size() &&
        valor <= limite) {
        const auto bits = static_cast<uint32_t>(valor);
        return static_cast<int32_t>(negativo ? 0u - bits : bits);
    }
    throw Error("'" + std::string(texto) + "' is not a valid integer value");
}

}  // namespace tav
