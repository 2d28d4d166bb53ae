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
    static Formatos formatos;
    return formatos;
}

bool Digito(char c) {
    return c >= '0' && c <= '9';
}

std::string ComZeros(int valor, int largura) {
    std::string s = std::to_string(valor < 0 ? -valor : valor);
    if (static_cast<int>(s.size()) < largura) s.insert(0, largura - s.size(), '0');
    return valor < 0 ? "-" + s : s;
}

bool Bissexto(int ano) {
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

int DiasDoMes(int ano, int mes) {
    static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && Bissexto(ano) ? 29 : kDias[mes - 1];
}

// Reads 1 to `maximo` digits at t[i]; advances i. Returns the count read.
int LeNumero(std::string_view t, size_t& i, int maximo, int& valor) {
    int n = 0;
    valor = 0;
    while (i < t.size() && Digito(t[i]) && n < maximo) {
        valor = valor * 10 + (t[i] - '0');
        ++i, ++n;
    }
    return n;
}

[[noreturn]] void DataInvalida(std::string_view texto) {
    throw Error("'" + std::string(texto) + "' is not a valid date and time");
}

// The format letters that write one field: with its leading zeros up to
// `largura` digits when the letter is repeated that often, bare otherwise.
struct CampoFormato {
    char letra;
    int DataHora::*campo;
    int largura;
};
constexpr CampoFormato kCamposFormato[] = {
    {'d', &DataHora::Dia, 2},    {'m', &DataHora::Mes, 2},     {'h', &DataHora::Hora, 2},
    {'n', &DataHora::Minuto, 2}, {'s', &DataHora::Segundo, 2}, {'z', &DataHora::Milissegundo, 3},
};

const CampoFormato* CampoDaLetra(char letra) {
    for (const CampoFormato& c : kCamposFormato) {
        if (c.letra == letra) return &c;
    }
    return nullptr;
}

}  // namespace

const Formatos& FormatosProcesso() {
    return Atuais();
}

void DefineFormatosProcesso() {
    Formatos f;
    f.SeparadorData = SeparadorDataSistema();
    Atuais() = f;
}

void DefineFormatosProcesso(const Formatos& formatos) {
    Atuais() = formatos;
}

std::string FormatDateTime(std::string_view formato, const DataHora& v) {
    const Formatos& f = FormatosProcesso();
    std::string out;
    size_t i = 0;
    while (i < formato.size()) {
        const char c = formato[i];
        const char minuscula = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
        size_t n = 1;
        while (i + n < formato.size() && formato[i + n] == c) ++n;
        if (const CampoFormato* campo = CampoDaLetra(minuscula)) {
            const int largura = static_cast<int>(n) >= campo->largura ? campo->largura : 1;
            out += ComZeros(v.*campo->campo, largura);
        } else if (minuscula == 'y') {
            out += n <= 2 ? ComZeros(v.Ano % 100, 2) : ComZeros(v.Ano, 4);
        } else if (c == '/') {
            out.append(n, f.SeparadorData);
        } else if (c == ':') {
            out.append(n, f.SeparadorHora);
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::string DataParaTexto(const DataHora& valor) {
    return FormatDateTime("dd/mm/yyyy", valor);
}

std::string HoraParaTexto(const DataHora& valor) {
    return FormatDateTime("hh:nn:ss", valor);
}

std::string DataHoraParaTexto(const DataHora& valor) {
    if (valor.Hora == 0 && valor.Minuto == 0 && valor.Segundo == 0 && valor.Milissegundo == 0)
        return DataParaTexto(valor);
    return DataParaTexto(valor) + " " + HoraParaTexto(valor);
}

std::string FormataFloatGeral(double valor, int digitos) {
    if (std::isnan(valor)) return "NAN";
    if (std::isinf(valor)) return valor < 0 ? "-INF" : "INF";
    if (valor == 0) return "0";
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
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), expoente);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

    const char decimal = FormatosProcesso().SeparadorDecimal;
    std::string out = negativo ? "-" : "";
    const int inteiros = expoente + 1;  // digits before the decimal separator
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
        out += mantissa + std::string(inteiros - mantissa.size(), '0');
    } else {
        out += mantissa.substr(0, inteiros) + decimal + mantissa.substr(inteiros);
    }
    return out;
}

std::string FloatParaTexto(double valor) {
    return FormataFloatGeral(valor, 15);
}

int AnoDaJanela(int doisDigitos, int anoAtual) {
    const int limite = anoAtual - FormatosProcesso().JanelaSeculo;
    int ano = limite / 100 * 100 + doisDigitos;
    if (ano < limite) ano += 100;
    return ano;
}

DataHora TextoParaDataHora(std::string_view texto) {
    const Formatos& f = FormatosProcesso();
    const std::string t = Trim(texto);
    DataHora r;
    size_t i = 0;
    int digitosAno;
    if (LeNumero(t, i, 2, r.Dia) == 0 || i >= t.size() || t[i++] != f.SeparadorData)
        DataInvalida(texto);
    if (LeNumero(t, i, 2, r.Mes) == 0 || i >= t.size() || t[i++] != f.SeparadorData)
        DataInvalida(texto);
    if ((digitosAno = LeNumero(t, i, 4, r.Ano)) == 0) DataInvalida(texto);
    if (digitosAno <= 2) r.Ano = AnoDaJanela(r.Ano, Agora().Ano);
    if (i < t.size()) {
        if (!Branco(t[i])) DataInvalida(texto);
        while (i < t.size() && Branco(t[i])) ++i;
        if (LeNumero(t, i, 2, r.Hora) == 0 || i >= t.size() || t[i++] != f.SeparadorHora)
            DataInvalida(texto);
        if (LeNumero(t, i, 2, r.Minuto) == 0) DataInvalida(texto);
        if (i < t.size() && t[i] == f.SeparadorHora) {
            ++i;
            if (LeNumero(t, i, 2, r.Segundo) == 0) DataInvalida(texto);
            if (i < t.size() && t[i] == '.') {
                ++i;
                const size_t antes = i;
                if (LeNumero(t, i, 3, r.Milissegundo) == 0) DataInvalida(texto);
                for (size_t k = i - antes; k < 3; ++k) r.Milissegundo *= 10;
            }
        }
        if (i != t.size()) DataInvalida(texto);
    }
    if (r.Ano < 1 || r.Mes < 1 || r.Mes > 12 || r.Dia < 1 || r.Dia > DiasDoMes(r.Ano, r.Mes) ||
        r.Hora > 23 || r.Minuto > 59 || r.Segundo > 59)
        DataInvalida(texto);
    return r;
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
        if (r.ec == std::errc() && r.ptr == c.data() + c.size() && std::isfinite(valor))
            return valor;
    }
    throw Error("'" + std::string(texto) + "' is not a valid floating point value");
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
    const uint64_t limite = base == 16 ? 0xFFFFFFFFull : (negativo ? 0x80000000ull : 0x7FFFFFFFull);
    if (!digitos.empty() && r.ec == std::errc() && r.ptr == digitos.data() + digitos.size() &&
        valor <= limite) {
        const auto bits = static_cast<uint32_t>(valor);
        return static_cast<int32_t>(negativo ? 0u - bits : bits);
    }
    throw Error("'" + std::string(texto) + "' is not a valid integer value");
}

int64_t DiasDesde1970(int ano, int mes, int dia) {
    const int a = ano - (mes <= 2 ? 1 : 0);
    const int era = (a >= 0 ? a : a - 399) / 400;
    const int anoEra = a - era * 400;
    const int diaAno = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const int diaEra = anoEra * 365 + anoEra / 4 - anoEra / 100 + diaAno;
    return static_cast<int64_t>(era) * 146097 + diaEra - 719468;
}

std::string TextoIso8601(const DataHora& local) {
    const int64_t segundos = SegundosEpoca(local);
    // The fields as the zone gives them back: an hour a clock change skipped
    // is named by the time it stands for.
    const DataHora d = DataHoraLocal(segundos);
    const int desloc = DeslocamentoUtc(segundos);
    const int minutos = (desloc < 0 ? -desloc : desloc) / 60;
    char texto[40];
    std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.Ano, d.Mes,
                  d.Dia, d.Hora, d.Minuto, d.Segundo, desloc < 0 ? '-' : '+', minutos / 60,
                  minutos % 60);
    return texto;
}

}  // namespace tav
