#pragma once

// The gateway's and the routines' way to the records of a site: the activity
// log, the dump files under PastaXml and the integration log on spAtualiza.

#include <functional>
#include <string>

#include "database/activity_log.hpp"
#include "database/ado.hpp"
#include "gateway/registros.hpp"
#include "text/formats.hpp"

namespace tav {

class RegistrosSite final : public RegistrosGateway {
  public:
    using Relogio = std::function<DataHora()>;

    // GravaXml and PastaXml (the dump switch and root folder, ending in the
    // path separator) are read at every dump, so they follow the settings
    // the service makes at start; they must outlive this object. The clock
    // names the dump folders and files (Agora when empty).
    RegistrosSite(const LogBanco& log, TADOStoredProc& spAtualiza, TADOQuery& qryAtualiza,
                  const bool& GravaXml, const std::string& PastaXml, Relogio relogio = {})
        : log_(log),
          spAtualiza_(spAtualiza),
          qryAtualiza_(qryAtualiza),
          gravaXml_(GravaXml),
          pastaXml_(PastaXml),
          relogio_(std::move(relogio)) {}
    // The settings are held by reference: temporaries would not outlive it.
    RegistrosSite(const LogBanco&, TADOStoredProc&, TADOQuery&, bool&&, const std::string&,
                  Relogio = {}) = delete;
    RegistrosSite(const LogBanco&, TADOStoredProc&, TADOQuery&, const bool&, std::string&&,
                  Relogio = {}) = delete;

    void GravaLogTexto(std::string_view mensagem) override;
    void GravaLog(std::string_view mensagem, std::string_view tipo) override;
    void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                         std::string_view conteudo) override;
    void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                            const std::string& ErroIntegracao, std::string_view XmlEnv,
                            std::u16string XmlRet) override;

  private:
    const LogBanco& log_;
    TADOStoredProc& spAtualiza_;
    TADOQuery& qryAtualiza_;
    const bool& gravaXml_;
    const std::string& pastaXml_;
    Relogio relogio_;
};

}  // namespace tav
