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
    std::string oculta;
    tav::GravaArquivoXml(gravaXml_, pastaXml_, nome, pasta, Oculta(conteudo, oculta), relogio_);
}

void RegistrosSite::GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                                       const std::string& ErroIntegracao, std::string_view XmlEnv,
                                       std::u16string XmlRet) {
    std::string oculta;
    const Segredos* segredos = log_.Texto().SegredosOcultos();
    if (segredos) XmlRet = segredos->Oculta(std::move(XmlRet));
    tav::GravaLogIntegracao(spAtualiza_, Autorizacao, Rotina, Oculta(ErroIntegracao),
                            Cp1252ToUtf16(Oculta(XmlEnv, oculta)), std::move(XmlRet));
}

std::string_view RegistrosSite::Oculta(std::string_view texto, std::string& copia) const {
    const Segredos* segredos = log_.Texto().SegredosOcultos();
    return segredos ? segredos->Oculta(texto, copia) : texto;
}

std::string RegistrosSite::Oculta(std::string_view texto) const {
    std::string copia;
    return std::string(Oculta(texto, copia));
}

}  // namespace tav
