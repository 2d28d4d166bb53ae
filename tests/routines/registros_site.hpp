#pragma once

// The service's side of the gateway operations over the site database's
// components and the text log, wired as the service object wires them; for
// component tests and benchmarks of the routines.

#include <string>
#include <string_view>

#include "database/activity_log.hpp"
#include "database/ado.hpp"
#include "database/bookkeeping.hpp"
#include "gateway/registros.hpp"
#include "logging/text_log.hpp"
#include "text/codepage.hpp"

namespace tav::teste {

// The service's side of the gateway operations, over the site database's
// components and the text log, as the service object wires it.
class RegistrosSite : public RegistrosGateway {
  public:
    RegistrosSite(TADOStoredProc& spGravaLog, TADOStoredProc& spAtualiza, TADOQuery& qryAtualiza,
                  const LogTexto& log, std::string servico)
        : spGravaLog_(spGravaLog),
          spAtualiza_(spAtualiza),
          qryAtualiza_(qryAtualiza),
          log_(log),
          servico_(std::move(servico)) {}

    void GravaLogTexto(std::string_view mensagem) override { log_.GravaLogTexto(mensagem); }
    void GravaLog(std::string_view mensagem, std::string_view tipo) override {
        tav::GravaLog(spGravaLog_, log_, servico_, mensagem, tipo);
    }
    void GravaArquivoXml(const std::string&, const std::string&, std::string_view) override {}
    void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                            const std::string& ErroIntegracao, std::string_view XmlEnv,
                            std::string_view XmlRet) override {
        tav::GravaLogIntegracao(spAtualiza_, Autorizacao, Rotina, ErroIntegracao,
                                Cp1252ToUtf16(XmlEnv), Cp1252ToUtf16(XmlRet));
    }
    void GravaFalha(const std::string& tabela, const std::string& Registro,
                    const std::string& descricao) override {
        tav::GravaFalha(qryAtualiza_, tabela, Registro, descricao);
    }

  private:
    TADOStoredProc& spGravaLog_;
    TADOStoredProc& spAtualiza_;
    TADOQuery& qryAtualiza_;
    const LogTexto& log_;
    std::string servico_;
};

}  // namespace tav::teste
