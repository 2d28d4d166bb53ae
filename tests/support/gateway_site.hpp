#pragma once

// The gateway's records on a site as the service keeps them, for tests that
// follow an exchange to disk and into the database double: the activity log,
// the dump files under PastaXml and the integration bookkeeping on
// spAtualiza and qryAtualiza.

#include <string>

#include "database/activity_log.hpp"
#include "database/ado.hpp"
#include "gateway/registros.hpp"

namespace tav::teste {

class RegistrosSite : public RegistrosGateway {
  public:
    // GravaXml and PastaXml: the dump switch and root folder (ending in the
    // path separator) of the configuration.
    RegistrosSite(const LogBanco& log, TADOStoredProc& spAtualiza, TADOQuery& qryAtualiza,
                  bool GravaXml, std::string PastaXml)
        : log_(log),
          spAtualiza_(spAtualiza),
          qryAtualiza_(qryAtualiza),
          gravaXml_(GravaXml),
          pastaXml_(std::move(PastaXml)) {}

    void GravaLogTexto(std::string_view mensagem) override;
    void GravaLog(std::string_view mensagem, std::string_view tipo) override;
    void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                         std::string_view conteudo) override;
    void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                            const std::string& ErroIntegracao, std::string_view XmlEnv,
                            std::string_view XmlRet) override;
    void GravaFalha(const std::string& tabela, const std::string& Registro,
                    const std::string& descricao) override;

  private:
    const LogBanco& log_;
    TADOStoredProc& spAtualiza_;
    TADOQuery& qryAtualiza_;
    bool gravaXml_;
    std::string pastaXml_;
};

}  // namespace tav::teste
