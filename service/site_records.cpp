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
    tav::GravaLogIntegracao(spAtualiza_, Autorizacao, Rotina, ErroIntegracao, Cp1252ToUtf16(XmlEnv),
                            std::move(XmlRet));
}

bool RegistrosSite::RegistraRetorno(std::string_view Rotina, std::string_view DtIntegracao,
                                    std::string_view Protocolo, std::string_view DescrRetorno,
                                    std::string_view Registro, std::string_view StatusCode) {
    return tav::RegistraRetorno(qryAtualiza_, log_.Texto(), Rotina, DtIntegracao, Protocolo,
                                DescrRetorno, Registro, StatusCode);
}

void RegistrosSite::GravaFalha(const std::string& tabela, const std::string& Registro,
                               const std::string& descricao) {
    tav::GravaFalha(qryAtualiza_, tabela, Registro, descricao);
}

}  // namespace tav
