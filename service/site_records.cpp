/*
 * Implements the gateway's record-writing interface for one site by passing each call on. Text and
 * typed log lines go to the held activity log, dumps go to the free GravaArquivoXml with the
 * referenced dump switch, folder and clock, and integration-log entries go to the referenced
 * stored procedure.
 */
#include "service/site_records.hpp"

#include "database/bookkeeping.hpp"
#include "gateway/dump_files.hpp"
#include "logging/text_log.hpp"
#include "text/codepage.hpp"

namespace tav {

void RegistrosSite::GravaLogTexto(std::string_view mensagem) {
    log_.Texto().GravaLogTexto(mensagem);
}

void RegistrosSite::GravaLog(std::string_view mensagem, std::string_view tipo) {
    log_.GravaLog(mensagem, tipo);
}

void RegistrosSite::GravaArquivoXml(const std::string& nome, const std::string& pasta,
                                    std::string_view conteudo) {
    tav::GravaArquivoXml(gravaXml_, pastaXml_, nome, pasta, conteudo, relogio_);
}

void RegistrosSite::GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                                       const std::string& ErroIntegracao, std::string_view XmlEnv,
                                       std::u16string XmlRet) {
    // The sent XML arrives in code page 1252 and is widened to UTF-16, so both texts reach the
    // integration log in one encoding; the returned XML is moved on rather than copied.
    tav::GravaLogIntegracao(spAtualiza_, Autorizacao, Rotina, ErroIntegracao, Cp1252ToUtf16(XmlEnv),
                            std::move(XmlRet));
}

}  // namespace tav
