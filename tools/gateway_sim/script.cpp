/*
 * Turns a JSON script into rules and picks, for each call the simulator receives, the answer of
 * the first rule that still applies. LeChamada pulls the routine word, record number and document
 * out of an envelope. InterpretaRoteiro checks every key and value, so a bad script raises instead
 * of matching nothing. RoteiroArquivo holds the parsed rules with the file's write time and size,
 * and Escolhe compares both on every call and reloads when either has changed. The per-rule
 * counters that carry out "skip" and "times" live in the rules themselves, so Escolhe updates them
 * under the mutex.
 */
#include "tools/gateway_sim/script.hpp"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "text/codepage.hpp"

namespace tav::teste {
namespace {

using nlohmann::json;

std::string_view NomeLocal(std::string_view nome) {
    // Drops a namespace prefix, so "soap:Body" is matched as "Body" whatever prefix the sender
    // chose.
    const size_t dp = nome.find(':');
    return dp == std::string_view::npos ? nome : nome.substr(dp + 1);
}

pugi::xml_node Procura(pugi::xml_node raiz, std::string_view nome) {
    // find_node searches depth-first, so the first element with that local name in document order
    // wins; a null node comes back when there is none.
    return raiz.find_node([nome](pugi::xml_node no) {
        return no.type() == pugi::node_element && NomeLocal(no.name()) == nome;
    });
}

// A script value as text: strings as written, numbers in decimal, so that
// "status": 429 and "status": "429" mean the same.
std::string Texto(const json& valor, const std::string& chave) {
    if (valor.is_string()) return valor.get<std::string>();
    // Only integers pass: 429 gives "429", while 4.5 or true raise.
    if (valor.is_number_integer()) return std::to_string(valor.get<long long>());
    throw std::runtime_error("\"" + chave + "\" must be a text or an integer");
}

// Texts of the contract's answer are given in UTF-8 and kept in the
// service's code page until the simulator writes them out.
std::string TextoCp1252(const json& valor, const std::string& chave) {
    const std::string utf8 = Texto(valor, chave);
    const std::optional<std::string> t = Utf8ToCp1252(utf8);
    // The conversion stands "?" in for what the code page lacks; refuse that.
    if (!t || Cp1252ToUtf8(*t) != utf8)
        throw std::runtime_error("\"" + chave + "\" has characters outside Windows-1252");
    return *t;
}

int Inteiro(const json& valor, const std::string& chave) {
    // A negative count or delay is refused here, so Pula, Vezes and Atraso are never below zero
    // when set from the script.
    if (!valor.is_number_integer() || valor.get<long long>() < 0)
        throw std::runtime_error("\"" + chave + "\" must be a non-negative integer");
    return static_cast<int>(valor.get<long long>());
}

bool Booleano(const json& valor, const std::string& chave) {
    if (!valor.is_boolean()) throw std::runtime_error("\"" + chave + "\" must be true or false");
    return valor.get<bool>();
}

Regra LeRegra(const json& r) {
    if (!r.is_object()) throw std::runtime_error("every rule must be an object");
    Regra regra;
    RespostaSimulada& a = regra.Resposta;
    // nlohmann::json keeps object keys in alphabetical order, so an explicit "erros" is read after
    // "atributo" and "detalhes", and its value stands over the true they set.
    for (const auto& [chave, valor] : r.items()) {
        if (chave == "operation") {
            regra.Operacao = Texto(valor, chave);
            if (regra.Operacao != "Autenticar" && regra.Operacao != "SendRest")
                throw std::runtime_error("\"operation\" is Autenticar or SendRest");
        } else if (chave == "tipo") {
            regra.Tipo = Texto(valor, chave);
        } else if (chave == "id") {
            regra.IdTessaline = Texto(valor, chave);
        } else if (chave == "skip") {
            regra.Pula = Inteiro(valor, chave);
        } else if (chave == "times") {
            regra.Vezes = Inteiro(valor, chave);
        } else if (chave == "http") {
            a.Http = Inteiro(valor, chave);
        } else if (chave == "contentType") {
            a.ContentType = Texto(valor, chave);
        } else if (chave == "body") {
            a.Corpo = Texto(valor, chave);  // sent byte for byte: UTF-8 as written
        } else if (chave == "delayMs") {
            a.Atraso = std::chrono::milliseconds(Inteiro(valor, chave));
        } else if (chave == "fault") {
            a.Fault = TextoCp1252(valor, chave);
        } else if (chave == "status") {
            a.StatusCode = TextoCp1252(valor, chave);
        } else if (chave == "message") {
            a.StatusMessage = TextoCp1252(valor, chave);
        } else if (chave == "protocolo") {
            a.Protocolo = TextoCp1252(valor, chave);
        } else if (chave == "dtHrTransmissao") {
            a.DtHrTransmissao = TextoCp1252(valor, chave);
        } else if (chave == "tempoEspera") {
            a.TempoEspera = TextoCp1252(valor, chave);
        } else if (chave == "omit") {
            if (!valor.is_array()) throw std::runtime_error("\"omit\" must be a list");
            for (const json& nome : valor) {
                const std::string n = Texto(nome, chave);
                if (n != "protocolo" && n != "dtHrTransmissao" && n != "StatusMessage")
                    throw std::runtime_error(
                        "\"omit\" names protocolo, dtHrTransmissao or StatusMessage");
                a.Omite.push_back(n);
            }
        } else if (chave == "header") {
            a.NoCabecalho = Booleano(valor, chave);
        } else if (chave == "erros") {
            a.Erros = Booleano(valor, chave);
        } else if (chave == "atributo") {
            // Naming a field or a detail implies the Erros block; without it these texts would not
            // appear in the answer.
            a.Erros = true;
            a.Atributo = TextoCp1252(valor, chave);
        } else if (chave == "detalhes") {
            a.Erros = true;
            a.Detalhes = TextoCp1252(valor, chave);
        } else if (chave == "semTokens") {
            a.SemTokens = Booleano(valor, chave);
        } else if (chave == "jwt_pucomex") {
            a.JwtPucomex = TextoCp1252(valor, chave);
        } else if (chave == "jwt_token") {
            a.JwtToken = TextoCp1252(valor, chave);
        } else if (chave == "access_token") {
            a.AccessToken = TextoCp1252(valor, chave);
        } else {
            throw std::runtime_error("unknown key \"" + chave + "\"");
        }
    }
    return regra;
}

// An unset filter matches any value; a set one only the exact text, with no case folding.
bool Aplica(const std::optional<std::string>& filtro, const std::string& valor) {
    return !filtro || *filtro == valor;
}

}  // namespace

Chamada LeChamada(const std::string& operacao, std::string_view envelope) {
    Chamada c;
    c.Operacao = operacao;
    pugi::xml_document doc;
    // A body that is not XML still yields a Chamada that carries its operation, so rules that
    // filter only on the operation can still take it.
    if (!doc.load_buffer(envelope.data(), envelope.size(), pugi::parse_default,
                         pugi::encoding_utf8))
        return c;
    // child_value of a missing (null) node is an empty string, so an absent element reads as "".
    c.Tipo = Procura(doc, "Tipo").child_value();
    c.IdTessaline = Procura(doc, "IdTessaline").child_value();
    c.PostData = Procura(doc, "PostData").child_value();
    return c;
}

std::vector<Regra> InterpretaRoteiro(std::string_view texto) {
    json doc;
    try {
        doc = json::parse(texto);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("not JSON: ") + e.what());
    }
    if (!doc.is_object()) throw std::runtime_error("the script is an object with \"rules\"");
    std::vector<Regra> regras;
    // "rules" is the only key allowed; an empty object parses to no rules at all.
    for (const auto& [chave, valor] : doc.items()) {
        if (chave != "rules") throw std::runtime_error("unknown key \"" + chave + "\"");
        if (!valor.is_array()) throw std::runtime_error("\"rules\" must be a list");
        for (size_t i = 0; i < valor.size(); ++i) {
            try {
                regras.push_back(LeRegra(valor[i]));
            } catch (const std::runtime_error& e) {
                // Rules are numbered from 1 in the message, matching their position in the file's
                // list.
                throw std::runtime_error("rule " + std::to_string(i + 1) + ": " + e.what());
            }
        }
    }
    return regras;
}

RoteiroArquivo::RoteiroArquivo(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {
    if (arquivo_.empty()) return;
    std::error_code ec;
    // A missing file leaves lido_ at its zero value, so the first Escolhe after the file appears
    // sees a change and loads it.
    if (!std::filesystem::exists(arquivo_, ec)) return;  // may be written later
    // The stamps are taken before reading, so the next Escolhe does not read the same file a
    // second time; a parse error raises out of the constructor.
    lido_ = std::filesystem::last_write_time(arquivo_);
    tamanho_ = std::filesystem::file_size(arquivo_);
    Recarrega();
}

void RoteiroArquivo::Recarrega() {
    std::ifstream f(arquivo_, std::ios::binary);
    std::ostringstream texto;
    texto << f.rdbuf();
    // The whole vector is replaced only when parsing succeeds, so a failed reload leaves the
    // previous rules and their counters as they were.
    regras_ = InterpretaRoteiro(texto.str());
}

std::optional<RespostaSimulada> RoteiroArquivo::Escolhe(const Chamada& c) {
    // The lock covers both the reload and the counter updates below, since the server answers
    // calls on several threads.
    std::lock_guard trava(mutex_);
    if (!arquivo_.empty()) {
        std::error_code ec;
        const auto quando = std::filesystem::last_write_time(arquivo_, ec);
        // Size is compared as well as time, so a rewrite that lands within the same timestamp but
        // changes the length is still seen.
        const auto tamanho = ec ? 0 : std::filesystem::file_size(arquivo_, ec);
        // A file that has vanished or cannot be read empties the rules; resetting the stamps makes
        // a file that reappears load again.
        if (ec) {
            regras_.clear();
            lido_ = {};
            tamanho_ = 0;
        } else if (quando != lido_ || tamanho != tamanho_) {
            try {
                Recarrega();
            } catch (const std::exception& e) {
                std::cerr << "gateway_sim: script " << arquivo_.string()
                          << " not taken, previous rules kept: " << e.what() << std::endl;
            }
            // The stamps move on even when the reload failed, so a broken file is reported once
            // and not reparsed on every call until it changes again.
            lido_ = quando;
            tamanho_ = tamanho;
        }
    }
    for (Regra& r : regras_) {
        if (!Aplica(r.Operacao, c.Operacao) || !Aplica(r.Tipo, c.Tipo) ||
            !Aplica(r.IdTessaline, c.IdTessaline))
            continue;
        // A rule that names a record or routine is about SendRest unless it
        // says otherwise; the authentication carries neither.
        if (!r.Operacao && (r.Tipo || r.IdTessaline) && c.Operacao != "SendRest") continue;
        // vistas counts every matching call, including those after the rule is used up. With
        // "skip": 2, "times": 1 the first two matching calls pass on, the third is answered, and
        // the fourth and later pass on.
        if (r.vistas++ < r.Pula) continue;
        // Vezes of -1 never runs out.
        if (r.Vezes >= 0 && r.usadas >= r.Vezes) continue;
        ++r.usadas;
        return r.Resposta;
    }
    // No rule took the call: the simulator falls back to its own queued answers or the contract's
    // success.
    return std::nullopt;
}

}  // namespace tav::teste
