#include "text/secrets.hpp"

#include <algorithm>

#include "text/codepage.hpp"

namespace tav {
namespace {

// Longest first, so that a secret holding another is masked whole.
template <typename Texto>
std::vector<Texto> Ordenados(std::vector<Texto> valores) {
    std::erase_if(valores, [](const Texto& v) { return v.size() < Segredos::kMenor; });
    std::sort(valores.begin(), valores.end(),
              [](const Texto& a, const Texto& b) { return a.size() > b.size(); });
    return valores;
}

template <typename Texto, typename Visao>
bool Mascara(Texto& texto, const std::vector<Texto>& valores, Visao mascara) {
    bool mudou = false;
    for (const Texto& v : valores) {
        for (size_t p = texto.find(v); p != Texto::npos; p = texto.find(v, p + mascara.size())) {
            texto.replace(p, v.size(), mascara.data(), mascara.size());
            mudou = true;
        }
    }
    return mudou;
}

}  // namespace

std::string_view Segredos::Oculta(std::string_view texto, std::string& copia) const {
    if (!fonte_) return texto;
    const auto valores = Ordenados(fonte_());
    bool algum = false;
    for (const auto& v : valores) algum = algum || texto.find(v) != std::string_view::npos;
    if (!algum) return texto;
    copia.assign(texto);
    Mascara(copia, valores, kMascara);
    return copia;
}

std::string Segredos::Oculta(std::string_view texto) const {
    std::string copia;
    const std::string_view r = Oculta(texto, copia);
    return r.data() == copia.data() ? std::move(copia) : std::string(r);
}

std::u16string Segredos::Oculta(std::u16string texto) const {
    if (!fonte_) return texto;
    std::vector<std::u16string> valores;
    for (const std::string& v : fonte_()) valores.push_back(Cp1252ToUtf16(v));
    static const std::u16string mascara = Cp1252ToUtf16(kMascara);
    Mascara(texto, Ordenados(std::move(valores)), std::u16string_view(mascara));
    return texto;
}

}  // namespace tav
