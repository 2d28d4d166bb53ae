#pragma once

// The text half of the activity log: one daily file, yyyy-mm-dd.txt, in the
// log folder; every line opened, appended and closed on its own.

#include <functional>
#include <string>
#include <string_view>

#include "logging/journal.hpp"
#include "text/formats.hpp"

namespace tav {

// Removes every CR LF pair (twice, so CR CR LF LF goes too) and every tab.
std::string RemoveQuebras(std::string_view texto);

// Turns CR LF into a blank and drops the database provider's prefixes.
std::string LimpaMensagem(std::string_view texto);

// LimpaMensagem(RemoveQuebras(mensagem)), the text both logs write: a view of
// the message itself when cleaning changes nothing, else of `copia`, which
// then holds the cleaned text. A long message is not copied for nothing.
std::string_view TextoDeLog(std::string_view mensagem, std::string& copia);

class LogTexto {
  public:
    using Relogio = std::function<DataHora()>;

    // grava: the GravaLogTxt switch; pasta: PastaLog, ending in the path
    // separator. The clock is injected for tests; by default Agora().
    LogTexto(bool grava = false, std::string pasta = {}, Relogio relogio = {});

    bool Ativo() const { return grava_; }
    const std::string& Pasta() const { return pasta_; }
    void Configura(bool grava, std::string pasta);

    // Writes one cleaned line; raises Error with the file system's text when
    // the file cannot be opened or written. Does nothing when switched off or
    // when the message cleans down to blanks, except that an error or warning
    // line still reaches the journal and the system's log (journal.hpp). The
    // line's severity is given, or read from its first word.
    void GravaLogTexto(std::string_view mensagem) const;
    void GravaLogTexto(std::string_view mensagem, Gravidade gravidade) const;

    // From now on (a running service) a line that cannot be written (a full
    // disk, an I/O error) is weather, not a failure: it is not raised, aviso
    // hears of it once per reason, naming the file, Falha() tells it until a
    // line is written again, and the first line written then is preceded by
    // a warning counting the lines lost.
    void ToleraFalhas(std::function<void(std::string_view)> aviso) { aviso_ = std::move(aviso); }
    const std::string& Falha() const { return falha_; }

  private:
    void Grava(std::string_view limpa, Gravidade gravidade) const;

    bool grava_;
    std::string pasta_;
    Relogio relogio_;
    std::function<void(std::string_view)> aviso_;
    mutable std::string falha_;  // why the last line could not be written
    mutable long long perdidas_ = 0;
};

}  // namespace tav
