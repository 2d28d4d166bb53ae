#pragma once

// /CHECK: the configuration file read as the service reads it, and what in it
// is likely not what its writer meant. A finding never changes what the
// service does with the file; the service writes the same findings once at
// start.

#include <string>
#include <string_view>
#include <vector>

#include "service/config.hpp"

namespace tav {

struct Achado {
    std::string Secao;  // as written in the file; empty: the file as a whole
    std::string Chave;  // empty: the section as a whole
    std::string Texto;  // what is wrong, and what the service does instead
};

// "[Secao] Chave: Texto" (Windows-1252).
std::string TextoAchado(const Achado& achado);

// The findings of the file already read, in file order. ini is the reader of
// c.ArquivoCfg; c gives the values as the service took them.
std::vector<Achado> VerificaConfiguracao(const ArquivoIni& ini, const Configuracao& c);

// The findings of the configuration file beside the given program. Raises
// ArquivoIlegivel when the file is there but cannot be taken; a missing file
// is one finding.
std::vector<Achado> VerificaConfiguracao(std::string_view executavel);

}  // namespace tav
