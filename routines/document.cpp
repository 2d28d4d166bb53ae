// One record's document, built from its routine's member table: the common
// header, the body members, nested objects and detail lists.

#include <cstdio>
#include <memory>
#include <string>

#include "database/ado.hpp"
#include "json/json.hpp"
#include "routines/frame.hpp"
#include "text/helpers.hpp"

namespace tav::rotinas {

// Members of each camera item. Both drop out when their column trims to empty, so an item with
// neither becomes an empty object.
const Membro kMembrosCamera[2] = {
    {"idElemento", "idElemento", Regra::SeNaoVazio},
    {"protocoloCamera", "protocoloCamera", Regra::SeNaoVazio},
};

// The ship object's members, read from the imoNavio and nomeNavio columns of the main row.
const Membro kMembrosNavio[2] = {
    {"imo", "imoNavio"},
    {"nome", "nomeNavio"},
};

namespace {

// The common header: members 1 to 9 of every document.
void EscreveCabecalho(const Rotina& rotina, const Registro& linha, TJSONObject& documento) {
    // Routines that set CpfOperadorSeNaoVazio omit blank operator CPFs. All others write both CPF
    // members always, empty if blank.
    const Regra cpf = rotina.CpfOperadorSeNaoVazio ? Regra::SeNaoVazio : Regra::Sempre;
    const Membro cabecalho[] = {
        {"tipoOperacao", "tipoOperacao", Regra::Sempre},
        {"idEvento", "idEvento", Regra::Sempre},
        {"dataHoraOcorrencia", "dtHrOcorrencia", Regra::Sempre},
        {"dataHoraRegistro", "dtHrRegistro", Regra::Sempre},
        {"cpfOperadorOcorrencia", "cpfOperOcor", cpf},
        {"cpfOperadorRegistro", "cpfOperReg", cpf},
        {"protocoloEventoRetificadoOuExcluido", "protocoloEventoRetifCanc", Regra::SeNaoVazio},
        {"contingencia", "contingencia", Regra::Sempre},
        {"codigoRecinto", "codRecinto", Regra::Sempre},
    };
    // Written before any body element. Only the retification protocol may be absent.
    for (const Membro& membro : cabecalho) EscreveTexto(documento, linha, membro);
}

void EscreveMembros(TJSONObject& destino, const Registro& linha, std::span<const Membro> membros) {
    for (const Membro& membro : membros) EscreveTexto(destino, linha, membro);
}

bool ObjetoPresente(const Elemento& elemento, const Registro& linha) {
    switch (elemento.CondicaoObjeto) {
        case Condicao::Sempre:
            return true;
        case Condicao::SeColunaNaoVazia:
            return !linha.Aparado(elemento.ColunaCondicao).empty();
        case Condicao::SeColunaIgualS:
            return linha.Aparado(elemento.ColunaCondicao) == "S";
    }
    // Reached only for a condition value outside the three listed cases; such an object is left
    // out.
    return false;
}

// Runs a detail statement on qrPedidoItem and writes its list: one object
// per row, in row order, each appended even when empty.
void EscreveLista(const Elemento& elemento, TADOQuery& registros, TADOQuery& detalhe,
                  int32_t numeroRegistro, TJSONObject& documento) {
    std::string chave;
    // NumeroRegistro keys the detail rows by the numeric record number. Otherwise the key column's
    // untrimmed text is passed through QuotedStr, so the text 12 reaches the where clause as '12'.
    if (elemento.Chaveamento == ChaveDetalhe::NumeroRegistro) {
        chave = std::to_string(numeroRegistro);
    } else {
        chave = QuotedStr(Registro(registros).Texto(elemento.ColunaChave));
    }
    // The same detail query serves every list of every record, so it is closed and its SQL rebuilt
    // before each run.
    detalhe.Close();
    detalhe.SQL.Clear();
    detalhe.SQL.Add("select *");
    // Fonte is pasted into the SQL as the source name, with alias G and the nolock hint, so rows
    // not yet committed can be read.
    detalhe.SQL.Add("from   " + std::string(elemento.Fonte) + " G (nolock) ");
    detalhe.SQL.Add("where  Registro = " + chave);
    detalhe.Open();

    auto lista = std::make_unique<TJSONArray>();
    // Built once on the detail query itself; each EscreveMembros call reads whatever row Next has
    // moved it to.
    const Registro item(detalhe);
    while (!detalhe.Eof()) {
        auto objeto = std::make_unique<TJSONObject>();
        EscreveMembros(*objeto, item, elemento.Membros);
        lista->Add(std::move(objeto));
        detalhe.Next();
    }
    // With Escrita::Sempre an empty array is still written when no detail row matched; otherwise
    // the key is left out.
    if (elemento.EscritaLista == Escrita::Sempre || lista->Count() > 0)
        documento.PutValue(elemento.Chave, std::move(lista));
}

}  // namespace

std::string Registro::Texto(std::string_view coluna) const {
    return consulta_.FieldByName(coluna).AsString();
}

// Texto, Aparado and Valor differ only in cleanup: raw field text, then trimmed, then trimmed with
// accents removed.
std::string Registro::Aparado(std::string_view coluna) const {
    return Trim(Texto(coluna));
}

std::string Registro::Valor(std::string_view coluna) const {
    return RemoveAcentos(Aparado(coluna));
}

// Numeric reads use the field's own conversion, not the trimmed text.
double Registro::Numero(std::string_view coluna) const {
    return consulta_.FieldByName(coluna).AsFloat();
}

int32_t Registro::Inteiro(std::string_view coluna) const {
    return consulta_.FieldByName(coluna).AsInteger();
}

std::string FormataCoordenada(double valor) {
    char texto[64];
    // Six decimals, rounded; for example, -23.5 becomes "-23.500000". A value such as -0.0000001
    // prints as "-0.000000" and is cut to "0.000000" below.
    std::snprintf(texto, sizeof texto, "%.6f", valor);
    std::string resultado(texto);
    // A value that rounds to zero carries no sign.
    if (resultado == "-0.000000") resultado.erase(0, 1);
    return resultado;
}

void EscreveTexto(TJSONObject& destino, const Registro& linha, const Membro& membro) {
    // Trimmed once. Sempre and SeNaoVazio write the accent-free text. Coordenada uses the text
    // only to test emptiness, then rereads the column as a number, so a blank coordinate writes
    // nothing.
    const std::string aparado = linha.Aparado(membro.Coluna);
    switch (membro.Regra) {
        case Regra::Sempre:
            destino.PutText(membro.Chave, RemoveAcentos(aparado));
            break;
        case Regra::SeNaoVazio:
            if (!aparado.empty()) destino.PutText(membro.Chave, RemoveAcentos(aparado));
            break;
        case Regra::Coordenada:
            if (!aparado.empty())
                destino.PutText(membro.Chave, FormataCoordenada(linha.Numero(membro.Coluna)));
            break;
    }
}

void EscreveSemirreboques(const Registro& linha, TJSONObject& documento, RegraTara tara,
                          Escrita escrita) {
    static constexpr std::string_view kPlacas[] = {"placaCarreta1", "placaCarreta2"};
    static constexpr std::string_view kTaras[] = {"taraCarreta1", "taraCarreta2"};
    auto lista = std::make_unique<TJSONArray>();
    // Two fixed semitrailer slots. idElemento is the slot number, written only when that slot's
    // plate is filled, so a lone second plate still gets idElemento "2".
    for (int i = 0; i < 2; ++i) {
        auto carreta = std::make_unique<TJSONObject>();
        if (!linha.Aparado(kPlacas[i]).empty()) {
            carreta->PutText("idElemento", std::to_string(i + 1));
            carreta->PutText("placa", linha.Valor(kPlacas[i]));
        }
        // SeTextoNaoVazio keeps any non-blank tare text. The other rule writes the tare only when
        // its numeric value exceeds zero, so a tare of "0" is dropped.
        if (tara == RegraTara::SeTextoNaoVazio) {
            EscreveTexto(*carreta, linha, {"tara", kTaras[i], Regra::SeNaoVazio});
        } else if (linha.Numero(kTaras[i]) > 0) {
            carreta->PutText("tara", linha.Valor(kTaras[i]));
        }
        // A slot with neither plate nor tare adds nothing. A tare alone adds an object without
        // idElemento.
        if (carreta->Count() > 0) lista->Add(std::move(carreta));
    }
    if (escrita == Escrita::Sempre || lista->Count() > 0)
        documento.PutValue("listaSemirreboque", std::move(lista));
}

// Writes the header, then each body element in table order. numeroRegistro matters only to lists
// keyed by record number, and detalhe is rerun by every list element.
void MontaDocumento(const Rotina& rotina, TADOQuery& registros, TADOQuery& detalhe,
                    int32_t numeroRegistro, TJSONObject& documento) {
    const Registro linha(registros);
    EscreveCabecalho(rotina, linha, documento);
    for (const Elemento& elemento : rotina.Corpo) {
        switch (elemento.Tipo) {
            case Elemento::Natureza::Texto:
                EscreveTexto(documento, linha,
                             {elemento.Chave, elemento.Coluna, elemento.RegraTexto});
                break;
            case Elemento::Natureza::Objeto:
                // Both the condition and the object's members are read from the main row, not from
                // a detail query.
                if (ObjetoPresente(elemento, linha)) {
                    auto objeto = std::make_unique<TJSONObject>();
                    EscreveMembros(*objeto, linha, elemento.Membros);
                    documento.PutValue(elemento.Chave, std::move(objeto));
                }
                break;
            case Elemento::Natureza::Lista:
                EscreveLista(elemento, registros, detalhe, numeroRegistro, documento);
                break;
            case Elemento::Natureza::Codigo:
                // Codigo elements hand the row and document to the routine's own function, as
                // AcessoVeiculo does for its semitrailers.
                elemento.Funcao(linha, documento);
                break;
        }
    }
}

}  // namespace tav::rotinas
