#include "service/retention.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/own_folders.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// The digits of a name of exactly `tamanho` decimal digits.
std::optional<int> Digitos(std::string_view nome, size_t tamanho) {
    if (nome.size() != tamanho) return std::nullopt;
    int valor = 0;
    for (char c : nome) {
        if (c < '0' || c > '9') return std::nullopt;
        valor = valor * 10 + (c - '0');
    }
    return valor;
}

std::optional<sys_days> Dia(int ano, int mes, int dia) {
    const year_month_day data{year(ano), month(static_cast<unsigned>(mes)),
                              day(static_cast<unsigned>(dia))};
    if (!data.ok()) return std::nullopt;
    return sys_days(data);
}

// "yyyy-mm-dd.txt", the daily log's name.
std::optional<sys_days> DiaDoLog(std::string_view nome) {
    if (nome.size() != 14 || nome.substr(10) != ".txt" || nome[4] != '-' || nome[7] != '-')
        return std::nullopt;
    const auto a = Digitos(nome.substr(0, 4), 4);
    const auto m = Digitos(nome.substr(5, 2), 2);
    const auto d = Digitos(nome.substr(8, 2), 2);
    if (!a || !m || !d) return std::nullopt;
    return Dia(*a, *m, *d);
}

std::vector<fs::directory_entry> Conteudo(const fs::path& pasta) {
    std::vector<fs::directory_entry> itens;
    std::error_code erro;
    for (fs::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro))
        itens.push_back(*it);
    return itens;
}

// A folder of the walk: a link or junction is never entered, whatever it
// points to.
bool PastaPropria(const fs::directory_entry& item) {
    std::error_code erro;
    return !EhLigacao(item.path()) &&
           fs::symlink_status(item.path(), erro).type() == fs::file_type::directory;
}

bool Vazia(const fs::path& pasta) {
    std::error_code erro;
    return fs::is_empty(pasta, erro) && !erro;
}

}  // namespace

ResultadoRetencao AplicaRetencao(const std::string& pastaLog, const std::string& pastaXml, int dias,
                                 const DataHora& hoje) {
    ResultadoRetencao r;
    const auto diaHoje = Dia(hoje.Ano, hoje.Mes, hoje.Dia);
    if (dias <= 0 || !diaHoje) return r;
    const sys_days limite = *diaHoje - std::chrono::days(dias);
    std::error_code erro;

    if (!pastaLog.empty()) {
        for (const auto& item : Conteudo(ToSystemPath(pastaLog))) {
            const auto dia = DiaDoLog(item.path().filename().string());
            if (dia && *dia < limite && !EhLigacao(item.path()) &&
                fs::symlink_status(item.path(), erro).type() == fs::file_type::regular &&
                RemoveSemSeguir(ToSystemPath(pastaLog), {item.path().filename().string()}))
                ++r.Logs;
        }
    }

    if (!pastaXml.empty()) {
        const fs::path raizXml = ToSystemPath(pastaXml);
        for (const auto& ano : Conteudo(raizXml)) {
            const std::string nomeAno = ano.path().filename().string();
            const auto a = Digitos(nomeAno, 4);
            if (!a || !PastaPropria(ano)) continue;
            for (const auto& mes : Conteudo(ano.path())) {
                const std::string nomeMes = mes.path().filename().string();
                const auto m = Digitos(nomeMes, 2);
                if (!m || !PastaPropria(mes)) continue;
                bool removeu = false;
                for (const auto& dia : Conteudo(mes.path())) {
                    const std::string nomeDia = dia.path().filename().string();
                    const auto d = Digitos(nomeDia, 2);
                    if (!d || !PastaPropria(dia)) continue;
                    const auto data = Dia(*a, *m, *d);
                    if (!data || *data >= limite) continue;
                    // Each level opened anew without following a link: one
                    // put in place since the listing is not entered either.
                    if (RemoveSemSeguir(raizXml, {nomeAno, nomeMes, nomeDia})) {
                        ++r.Pastas;
                        removeu = true;
                    }
                }
                // A month (and then a year) that this emptied goes too.
                if (removeu && Vazia(mes.path())) RemoveSemSeguir(raizXml, {nomeAno, nomeMes});
            }
            if (Vazia(ano.path()) && Digitos(ano.path().filename().string(), 4)) {
                // Only a year folder whose months all went; a fresh empty one is left alone
                // unless it is older than the limit's year.
                if (*a < static_cast<int>(year_month_day(limite).year()))
                    RemoveSemSeguir(raizXml, {nomeAno});
            }
        }
    }
    return r;
}

}  // namespace tav
