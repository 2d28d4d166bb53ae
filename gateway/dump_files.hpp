#pragma once

// The exchange dump files: a copy of every envelope sent to the gateway and of
// every answer, one file per message, filed by day and by routine under
// PastaXml:
//
//   PastaXml + yyyy + sep + mm + sep + dd + sep + folder word + sep + file name
//
// The folder word is "Autenticar" for the authentication files and the
// routine word for the relay files.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {

// A dump that could not be written: the message is the file system's text,
// Caminho the file's path.
struct ErroArquivoXml : Error {
    ErroArquivoXml(std::string mensagem, std::string caminho)
        : Error(std::move(mensagem)), Caminho(std::move(caminho)) {}
    std::string Caminho;
};

// Writes conteudo (an internal Windows-1252 text) and a CR LF to the file
// nomeArquivo in today's folder for pasta, in the system's text encoding,
// replacing any file of that name; missing folders are made. Does nothing at
// all, not even a folder, when GravaXml is off. PastaXml ends in the path
// separator. The date comes from relogio (by default Agora()).
//
// Raises ErroArquivoXml with the file system's text when a folder or the file cannot
// be made or written; the file is closed in every case.
void GravaArquivoXml(bool GravaXml, std::string_view PastaXml, std::string_view nomeArquivo,
                     std::string_view pasta, std::string_view conteudo,
                     const std::function<DataHora()>& relogio = {});

}  // namespace tav
