#pragma once

// A RegistrosGateway that keeps everything the gateway operations write, for
// assertions, and can be told to fail at one of its steps.

#include <string>
#include <vector>

#include "gateway/registros.hpp"

namespace tav::teste {

struct ArquivoXmlGravado {
    std::string Nome, Pasta, Conteudo;
};

struct LogIntegracaoGravado {
    int Autorizacao = 0;
    std::string Rotina, ErroIntegracao, XmlEnv, XmlRet;
};

class RegistrosGravados : public RegistrosGateway {
  public:
    std::vector<std::string> LogTexto;
    std::vector<std::pair<std::string, std::string>> Log;  // message, type
    std::vector<ArquivoXmlGravado> Arquivos;
    std::vector<LogIntegracaoGravado> Integracao;

    // Messages that, when set, the matching operation raises as Error.
    std::string FalhaArquivoXml, FalhaLogIntegracao;

    void GravaLogTexto(std::string_view mensagem) override;
    void GravaLog(std::string_view mensagem, std::string_view tipo) override;
    void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                         std::string_view conteudo) override;
    void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                            const std::string& ErroIntegracao, std::string_view XmlEnv,
                            std::u16string XmlRet) override;
};

}  // namespace tav::teste
