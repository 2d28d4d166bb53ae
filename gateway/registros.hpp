#pragma once

// What the gateway operations write outside themselves: the activity log, the
// exchange dump files and the integration log of the site database. The
// event tables are not theirs: the routines write a record's outcome.
// The service object provides it over its log, dump settings and database
// components; tests provide doubles.

#include <string>
#include <string_view>

namespace tav {

class RegistrosGateway {
  public:
    virtual ~RegistrosGateway() = default;

    // One line in the daily text log.
    virtual void GravaLogTexto(std::string_view mensagem) = 0;
    // An entry in the database log and the text log; tipo "L" or "E".
    virtual void GravaLog(std::string_view mensagem, std::string_view tipo) = 0;
    // One exchange dump file (does nothing when dumps are off).
    virtual void GravaArquivoXml(const std::string& nome, const std::string& pasta,
                                 std::string_view conteudo) = 0;
    // Stored procedure TavIntegracaoLogGrava. The envelope is in the
    // service's code page; the answer comes already as UTF-16, which the
    // database layer binds as it is (an answer may be tens of megabytes).
    virtual void GravaLogIntegracao(int Autorizacao, const std::string& Rotina,
                                    const std::string& ErroIntegracao, std::string_view XmlEnv,
                                    std::u16string XmlRet) = 0;
};

}  // namespace tav
