#include "logging/journal.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "platform/standard_error.hpp"
#include "text/codepage.hpp"

namespace tav {

namespace {

DestinoAlertas& Destino() {
    static DestinoAlertas destino;
    return destino;
}

}  // namespace

Gravidade GravidadeDaLinha(std::string_view linha) {
    if (linha.starts_with("Erro")) return Gravidade::Erro;
    if (linha.starts_with("Aviso")) {
        // Progress, not a warning: they come with every authentication.
        if (linha == "Aviso: Iniciou Autenticacao" || linha == "Aviso: Finalizou Autenticacao")
            return Gravidade::Informacao;
        return Gravidade::Aviso;
    }
    return Gravidade::Informacao;
}

std::string_view PrefixoJournal(Gravidade gravidade) {
    switch (gravidade) {
        case Gravidade::Erro:
            return "<3>";
        case Gravidade::Aviso:
            return "<4>";
        case Gravidade::Informacao:
            break;
    }
    return "<6>";
}

std::string_view PrioridadeJournal(std::string_view linha) {
    return PrefixoJournal(GravidadeDaLinha(linha));
}

void DefineDestinoAlertas(DestinoAlertas destino) {
    Destino() = std::move(destino);
}

void EspelhaAlerta(std::string_view linha, Gravidade gravidade) {
    if (gravidade == Gravidade::Informacao || !Destino()) return;
    try {
        Destino()(gravidade, linha);
    } catch (const std::exception&) {
        // The system's log is a copy; the line itself was written.
    }
}

void EspelhaNoJournal(std::string_view linha) {
    EspelhaNoJournal(linha, GravidadeDaLinha(linha));
}

void EspelhaNoJournal(std::string_view linha, Gravidade gravidade) {
    EspelhaAlerta(linha, gravidade);
    if (!ErroPadraoNoJournal()) {
        // Started by hand in a terminal: the lines show there as they are
        // written, so that whoever tries the program sees its cycle.
        if (ErroPadraoNoTerminal()) {
            const TravaErroPadrao trava;
            EscreveTextoSistema(stderr, linha);
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        return;
    }
    // One write per line, so that lines of the journal never interleave; a
    // line longer than the journal keeps whole (it splits such lines) goes in
    // pieces under the stream's lock, so as not to be copied whole.
    constexpr size_t kLinhaInteira = 64 * 1024;
    if (linha.size() <= kLinhaInteira) {
        const std::string texto =
            std::string(PrefixoJournal(gravidade)) + ToSystemText(linha) + "\n";
        std::fwrite(texto.data(), 1, texto.size(), stderr);
    } else {
        const TravaErroPadrao trava;
        const std::string_view prioridade = PrefixoJournal(gravidade);
        std::fwrite(prioridade.data(), 1, prioridade.size(), stderr);
        EscreveTextoSistema(stderr, linha);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

}  // namespace tav
