#pragma once

// What a reading of a gateway answer gives, as one text, so that the forward
// reader and the tree readers can be compared with one equality: every value
// read (or its absence, or the error reading it raised), the outcome flags
// and the Erros markup. For the reader tests and the answers fuzz target.

#include <string>

#include "gateway/answer_xml.hpp"
#include "text/error.hpp"

namespace tav::teste {

inline std::string MostraLido(const TextoLido& t) {
    if (!t) return "(ausente)";
    try {
        return "=" + t.Texto();
    } catch (const Error& e) {
        return std::string("!") + e.what();
    }
}

inline std::string TextoEnvio(const StatusEnvio& s) {
    std::string r = "falha=";
    r += s.Falha ? "1" : "0";
    r += MostraLido(s.TextoFalha);
    r += s.TemStatusResult ? " status" : " -";
    for (const TextoLido* t : {&s.StatusCode, &s.StatusMessage, &s.TempoEspera, &s.protocolo,
                               &s.dtHrTransmissao, &s.atributo, &s.detalhes}) {
        r += '|';
        r += MostraLido(*t);
    }
    r += s.TemErros ? " erros[" : " -[";
    return r + s.MarcacaoErros + "]";
}

inline std::string TextoAutenticar(const RespostaAutenticar& a) {
    std::string r = a.TemResultado ? "resultado" : "-";
    for (const TextoLido* t : {&a.jwt_pucomex, &a.jwt_token, &a.access_token, &a.StatusCode,
                               &a.StatusMessage, &a.MensagemAvulsa}) {
        r += '|';
        r += MostraLido(*t);
    }
    return r;
}

// The text of a reading, or of the error that stopped it.
template <class F>
std::string LeituraOuErro(F&& leitura) {
    try {
        return leitura();
    } catch (const Error& e) {
        return std::string("erro: ") + e.what();
    }
}

}  // namespace tav::teste
