#include "text/occurrence_time.hpp"

#include "text/formats.hpp"

namespace tav {
namespace {

class Leitor {
  public:
    explicit Leitor(std::string_view texto) : texto_(texto) {}

    bool Fim() const { return pos_ == texto_.size(); }
    bool Le(char c) {
        if (Fim() || texto_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool LeUm(std::string_view opcoes, char& lido) {
        if (Fim() || opcoes.find(texto_[pos_]) == std::string_view::npos) return false;
        lido = texto_[pos_++];
        return true;
    }
    // Exactly n digits.
    bool Numero(int n, int& valor) {
        valor = 0;
        for (int i = 0; i < n; ++i) {
            if (Fim() || texto_[pos_] < '0' || texto_[pos_] > '9') return false;
            valor = valor * 10 + (texto_[pos_++] - '0');
        }
        return true;
    }
    bool Digito() const { return !Fim() && texto_[pos_] >= '0' && texto_[pos_] <= '9'; }
    void PulaDigitos() {
        while (Digito()) ++pos_;
    }

  private:
    std::string_view texto_;
    size_t pos_ = 0;
};

bool Bissexto(int ano) {
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

int DiasDoMes(int ano, int mes) {
    constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && Bissexto(ano) ? 29 : kDias[mes - 1];
}

std::string_view Aparado(std::string_view texto) {
    auto branco = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!texto.empty() && branco(texto.front())) texto.remove_prefix(1);
    while (!texto.empty() && branco(texto.back())) texto.remove_suffix(1);
    return texto;
}

}  // namespace

std::optional<HoraOcorrencia> LeHoraOcorrencia(std::string_view texto) {
    Leitor l(Aparado(texto));
    int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
    char separador = 0;
    if (!l.Numero(4, ano) || !l.Le('-') || !l.Numero(2, mes) || !l.Le('-') || !l.Numero(2, dia) ||
        !l.LeUm("T ", separador) || !l.Numero(2, hora) || !l.Le(':') || !l.Numero(2, minuto))
        return std::nullopt;
    if (l.Le(':')) {
        if (!l.Numero(2, segundo)) return std::nullopt;
        if (l.Le('.') || l.Le(',')) {
            if (!l.Digito()) return std::nullopt;
            l.PulaDigitos();
        }
    }
    if (ano < 1 || mes < 1 || mes > 12 || dia < 1 || dia > DiasDoMes(ano, mes) || hora > 23 ||
        minuto > 59 || segundo > 60)
        return std::nullopt;

    HoraOcorrencia r;
    r.Campos = DiasDesde1970(ano, mes, dia) * 86400 + hora * 3600 + minuto * 60 + segundo;
    char sinal = 0;
    if (l.Le('Z')) {
        r.Deslocamento = 0;
    } else if (l.LeUm("+-", sinal)) {
        int horas = 0, minutos = 0;
        if (!l.Numero(2, horas)) return std::nullopt;
        if (!l.Fim()) {
            l.Le(':');
            if (!l.Numero(2, minutos)) return std::nullopt;
        }
        if (horas > 23 || minutos > 59) return std::nullopt;
        r.Deslocamento = (sinal == '-' ? -1 : 1) * (horas * 3600 + minutos * 60);
    }
    if (!l.Fim()) return std::nullopt;
    return r;
}

}  // namespace tav
