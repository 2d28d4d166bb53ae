#include "service/retention.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/own_folders.hpp"
#include "text/codepage.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Days since 1970 of a date named by a folder or file; none when it is no date.
std::optional<int64_t> Dia(int ano, int mes, int dia) {
    DataHora d;
    d.Ano = ano, d.Mes = mes, d.Dia = dia;
    if (!DataHoraValida(d)) return std::nullopt;
    return DiasDesde1970(ano, mes, dia);
}

// "yyyy-mm-dd.txt", the daily log's name.
std::optional<int64_t> DiaDoLog(std::string_view nome) {
    if (!nome.ends_with(".txt")) return std::nullopt;
    const auto d = LeNomeDiario(nome.substr(0, nome.size() - 4));
    if (!d) return std::nullopt;
    return DiasDesde1970(d->Ano, d->Mes, d->Dia);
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
    const int64_t limite = *diaHoje - dias;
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
            const auto a = DigitosFixos(nomeAno, 4);
            if (!a || !PastaPropria(ano)) continue;
            for (const auto& mes : Conteudo(ano.path())) {
                const std::string nomeMes = mes.path().filename().string();
                const auto m = DigitosFixos(nomeMes, 2);
                if (!m || !PastaPropria(mes)) continue;
                bool removeu = false;
                for (const auto& dia : Conteudo(mes.path())) {
                    const std::string nomeDia = dia.path().filename().string();
                    const auto d = DigitosFixos(nomeDia, 2);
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
            if (Vazia(ano.path()) && DigitosFixos(ano.path().filename().string(), 4)) {
                // Only a year folder whose months all went; a fresh empty one is left alone
                // unless it is older than the limit's year.
                if (*a < DataDosDias(limite).Ano) RemoveSemSeguir(raizXml, {nomeAno});
            }
        }
    }
    return r;
}

}  // namespace tav
