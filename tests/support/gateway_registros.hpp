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

struct RetornoGravado {
    std::string Rotina, DtIntegracao, Protocolo, DescrRetorno, Registro, StatusCode;
};

struct FalhaGravada {
    std::string Tabela, Registro, Descricao;
};

class RegistrosGravados : public RegistrosGateway {
  public:
    std::vector<std::string> LogTexto;
    std::vector<std::pair<std::string, std::string>> Log;  // message, type
    std::vector<ArquivoXmlGravado> Arquivos;
    std::vector<LogIntegracaoGravado> Integracao;
    std::vector<RetornoGravado> Retornos;
    std::vector<FalhaGravada> Falhas;
    // False: RegistraRetorno reports a statement that did not run.
    bool RetornoRoda = true;

    // Messages that, when set, the matching operation raises as Error.
    std::string FalhaArquivoXml, FalhaLogIntegracao, FalhaGravaFalha;

    void GravaLogTexto(std::string_view mensagem) override;
    void GravaLog(std::string_view mensagem, std::string_view tipo) override;
    void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                         std::string_view conteudo) override;
    void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                            const std::string& ErroIntegracao, std::string_view XmlEnv,
                            std::u16string XmlRet) override;
    bool RegistraRetorno(std::string_view Rotina, std::string_view DtIntegracao,
                         std::string_view Protocolo, std::string_view DescrRetorno,
                         std::string_view Registro, std::string_view StatusCode) override;
    void GravaFalha(const std::string& tabela, const std::string& Registro,
                    const std::string& descricao) override;
};

}  // namespace tav::teste
