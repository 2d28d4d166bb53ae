/*
 * Keeps in memory everything the gateway operations write, for test assertions, and makes the XML
 * dump or integration log step raise Error when its failure message is set.
 */
#include "tests/support/gateway_registros.hpp"

#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav::teste {

void RegistrosGravados::GravaLogTexto(std::string_view mensagem) {
    LogTexto.emplace_back(mensagem);
}

// LogTexto also gets the bare message, so it holds the messages of both log methods in call order.
void RegistrosGravados::GravaLog(std::string_view mensagem, std::string_view tipo) {
    Log.emplace_back(std::string(mensagem), std::string(tipo));
    LogTexto.emplace_back(mensagem);
}

void RegistrosGravados::GravaArquivoXml(const std::string& nome, const std::string& pasta,
                                        std::string_view conteudo) {
    // The check comes before the push, so a failed dump leaves Arquivos unchanged.
    if (!FalhaArquivoXml.empty()) throw Error(FalhaArquivoXml);
    Arquivos.push_back({nome, pasta, std::string(conteudo)});
}

void RegistrosGravados::GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                                           const std::string& ErroIntegracao,
                                           std::string_view XmlEnv, std::u16string XmlRet) {
    if (!FalhaLogIntegracao.empty()) throw Error(FalhaLogIntegracao);
    // The returned XML is kept narrowed through Utf16ToCp1252.
    Integracao.push_back(
        {Autorizacao, Rotina, ErroIntegracao, std::string(XmlEnv), Utf16ToCp1252(XmlRet)});
}

}  // namespace tav::teste
