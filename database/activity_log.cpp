/*
 * Writes activity-log messages to the database through the SisLogServicoGrava procedure, then to
 * the text log. PreparaSpGravaLog gives the component its procedure name and a fixed parameter
 * list. GravaLog fills those parameters on each call, and prepares the component itself when its
 * list is empty. Any std::exception raised along the way comes back as an Error with a fixed
 * prefix.
 */
#include "database/activity_log.hpp"

#include <exception>

#include "logging/text_log.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

namespace {
// These are the widths of @DescrLog and @DescrServico. Values are cut to them with substr, so a
// 300-character message stores only its first 255.
constexpr size_t kTamanhoDescrLog = 255;
constexpr size_t kTamanhoDescrServico = 100;
}  // namespace

void PreparaSpGravaLog(TADOStoredProc& spGravaLog) {
    using D = TParameterDirection;
    using T = TFieldType;
    spGravaLog.Close();
    spGravaLog.ProcedureName = "SisLogServicoGrava";
    auto& ps = spGravaLog.Parameters;
    ps.Clear();
    ps.CreateParameter("@RETURN_VALUE", T::ftInteger, D::pdReturnValue);
    ps.CreateParameter("@DescrLog", T::ftString, D::pdInput, kTamanhoDescrLog);
    ps.CreateParameter("@DescrServico", T::ftString, D::pdInput, kTamanhoDescrServico);
    ps.CreateParameter("@TipoLog", T::ftString, D::pdInput, 1);
    ps.CreateParameter("@TipoRegOrigem", T::ftString, D::pdInput, 1);
    ps.CreateParameter("@RegOrigem", T::ftInteger, D::pdInput);
}

void GravaLog(TADOStoredProc& spGravaLog, const LogTexto& log, std::string_view DescrServico,
              std::string_view mensagem, std::string_view tipo) {
    try {
        std::string copia;
        const std::string_view texto = TextoDeLog(mensagem, copia);
        // A message that is blank after cleaning writes nothing to either log.
        if (SoBrancos(texto)) return;

        spGravaLog.Close();
        // Preparing on demand lets a component whose parameters were never created still work.
        if (spGravaLog.Parameters.Count() == 0) PreparaSpGravaLog(spGravaLog);
        spGravaLog.ParamByName("@DescrLog").Value = std::string(texto.substr(0, kTamanhoDescrLog));
        spGravaLog.ParamByName("@DescrServico").Value =
            std::string(DescrServico.substr(0, kTamanhoDescrServico));
        spGravaLog.ParamByName("@TipoLog").Value = std::string(tipo);
        spGravaLog.ParamByName("@TipoRegOrigem").Value = std::string();
        spGravaLog.ParamByName("@RegOrigem").Value = int32_t{0};
        spGravaLog.ExecProc();

        // The text log is written only after ExecProc returns, so a database failure leaves the
        // text log untouched.
        log.GravaLogTexto(texto);
    } catch (const std::exception& e) {
        throw Error(std::string("Erro ao Gravar Log: ") + e.what());
    }
}

}  // namespace tav
