#pragma once

// The database half of the activity log: the procedure SisLogServicoGrava,
// called through the service's component spGravaLog, then the text log.

#include <string>
#include <string_view>

#include "database/ado.hpp"
#include "logging/text_log.hpp"

namespace tav {

class LogTexto;

// Gives spGravaLog its procedure name and fixed parameter list (the list is
// not read from the server): @RETURN_VALUE, @DescrLog (255), @DescrServico
// (100), @TipoLog (1), @TipoRegOrigem (1), @RegOrigem.
void PreparaSpGravaLog(TADOStoredProc& spGravaLog);

// Cleans the message (RemoveQuebras, LimpaMensagem); when it is not blank,
// writes it to the database log with the display name and the type letter,
// then to the text log. A message longer than 255 characters, or a display
// name longer than 100, is cut to fit in the database (the text log gets the
// whole message). Raises "Erro ao Gravar Log: <reason>".
void GravaLog(TADOStoredProc& spGravaLog, const LogTexto& log, std::string_view DescrServico,
              std::string_view mensagem, std::string_view tipo);

// The same operations bound to the service's components and display name.
class LogBanco {
  public:
    LogBanco(TADOStoredProc& spGravaLog, const LogTexto& log, std::string DescrServico)
        : sp_(spGravaLog), log_(log), servico_(std::move(DescrServico)) {}

    void GravaLog(std::string_view mensagem, std::string_view tipo) const {
        tav::GravaLog(sp_, log_, servico_, mensagem, tipo);
    }
    // GravaLog with the type "E".
    void GravaLogErro(std::string_view mensagem) const { GravaLog(mensagem, "E"); }
    const LogTexto& Texto() const { return log_; }

  private:
    TADOStoredProc& sp_;
    const LogTexto& log_;
    std::string servico_;
};

}  // namespace tav
