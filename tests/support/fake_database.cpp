#include "tests/support/fake_database.hpp"

#include <map>

#include "text/codepage.hpp"
#include "text/error.hpp"

namespace tav::teste {

namespace {

using D = TParameterDirection;
using T = TFieldType;

// Lowers ASCII letters only; bytes of 0x80 and above, such as accented CP1252 letters, are left as
// they are, so "É" and "é" still differ.
char Minuscula(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Minuscula(c);
    return r;
}

// Case-insensitive substring test, used for scripted failures and for recognising the special
// queries.
bool Contem(std::string_view texto, std::string_view trecho) {
    return Minusculas(texto).find(Minusculas(trecho)) != std::string::npos;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
    return Minusculas(a) == Minusculas(b);
}

// Trims only spaces and tabs at both ends, so a padded char column value matches an unpadded
// literal.
std::string_view Apara(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The name of a table as the fake files it: no schema, no brackets, lower case.
std::string ChaveTabela(std::string_view nome) {
    std::string r;
    for (char c : nome) {
        if (c != '[' && c != ']') r += Minuscula(c);
    }
    // Only a leading "dbo." is dropped, after the brackets are gone: "[dbo].[Tabela]" becomes
    // "tabela", while "x.Tabela" stays "x.tabela".
    if (r.rfind("dbo.", 0) == 0) r.erase(0, 4);
    return r;
}

// A size of 0, the default, turns off the length check in ExecutaProcedimento.
TParameter Param(std::string nome, T tipo, D direcao, int tamanho = 0) {
    TParameter p;
    p.Name = std::move(nome);
    p.DataType = tipo;
    p.Direction = direcao;
    p.Size = tamanho;
    return p;
}

// --- a small tokenizer, enough for the where clauses the service writes

struct Token {
    enum Tipo { Nome, Numero, Literal, Simbolo } tipo;
    std::string texto;
};

// Whitespace is skipped. Quoted literals lose their quotes, and '' inside them becomes one quote.
// Numbers may carry a leading minus when a digit follows it, as well as dots. Names also take . @
// # brackets and high bytes, so "[dbo].[T]" and "@p" are one token each; any other character is a
// one-character symbol. For example, "Id in (1,'a''b')" gives Nome Id, Nome in, Simbolo (, Numero
// 1, Simbolo ",", Literal a'b, Simbolo ).
std::vector<Token> Tokens(std::string_view sql) {
    std::vector<Token> r;
    size_t i = 0;
    auto nome = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '@' || c == '#' || c == '[' || c == ']' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    while (i < sql.size()) {
        char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            std::string s;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                        s += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // A literal with no closing quote runs to the end of the text.
                s += sql[i++];
            }
            r.push_back({Token::Literal, s});
        } else if ((c >= '0' && c <= '9') ||
                   (c == '-' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9')) {
            size_t j = i + 1;
            while (j < sql.size() && ((sql[j] >= '0' && sql[j] <= '9') || sql[j] == '.')) ++j;
            r.push_back({Token::Numero, std::string(sql.substr(i, j - i))});
            i = j;
        } else if (nome(c)) {
            size_t j = i;
            while (j < sql.size() && nome(sql[j])) ++j;
            r.push_back({Token::Nome, std::string(sql.substr(i, j - i))});
            i = j;
        } else {
            r.push_back({Token::Simbolo, std::string(1, c)});
            ++i;
        }
    }
    return r;
}

// A row satisfies a condition when its field in column coluna equals any one of valores.
struct Condicao {
    size_t coluna;
    std::vector<std::string> valores;  // any of them
};

}  // namespace

// ---------------------------------------------------------------------------

struct FakeDatabase::Estado {
    // When set by BancoDaConexao, the @@SERVERNAME answer takes its database name from the
    // connection string instead of "Site".
    bool bancoDaConexao = false;
    struct Tabela {
        std::vector<std::string> colunas;
        std::vector<std::vector<TField>> linhas;
    };
    struct Procedimento {
        std::string nome;
        std::vector<TParameter> parametros;
        std::map<std::string, TValorParametro> saidas;  // lower-case name
    };
    struct Falha {
        std::string trecho, mensagem;
        // Failures left to raise: a positive count goes down on each hit, 0 is spent, and a
        // negative count never goes down, so it raises every time.
        int vezes;
    };

    std::map<std::string, Tabela> tabelas;
    std::map<std::string, Procedimento> procedimentos;
    std::vector<Falha> falhas;
    std::vector<Chamada> chamadas;
    // Returned by every command, whatever the statement; RowsAffected changes it.
    int64_t linhasAfetadas = 1;

    // Records the operation and raises when a failure was scripted for it.
    Chamada& Registra(Chamada c) {
        // The call is stored before the failures are checked, so a call that raises still shows up
        // in the call list, marked Falhou. Only the first matching failure with a count left
        // fires.
        chamadas.push_back(std::move(c));
        Chamada& registrada = chamadas.back();
        for (auto& f : falhas) {
            if (f.vezes == 0 || !Contem(registrada.Texto, f.trecho)) continue;
            if (f.vezes > 0) --f.vezes;
            registrada.Falhou = true;
            throw Error(f.mensagem);
        }
        return registrada;
    }

    Procedimento& Declarado(const std::string& nome) {
        auto it = procedimentos.find(ChaveTabela(nome));
        if (it == procedimentos.end()) {
            // Marks the call just recorded as failed; this relies on every caller having called
            // Registra first.
            chamadas.back().Falhou = true;
            throw Error("Could not find stored procedure '" + nome + "'.");
        }
        return it->second;
    }

    TResultado Consulta(const std::string& sql) {
        // The site claim: granted, unless rows were given for "sp_getapplock".
        if (Contem(sql, "sp_getapplock")) {
            auto dada = tabelas.find("sp_getapplock");
            if (dada != tabelas.end()) return {dada->second.colunas, dada->second.linhas};
            return {{"Resultado"}, {{TField::Inteiro(0)}}};
        }
        // Who the server says it is: the rows given for "@@SERVERNAME", or
        // one fixed name whatever the connection string named.
        if (Contem(sql, "@@SERVERNAME")) {
            auto dada = tabelas.find("@@servername");
            if (dada != tabelas.end()) return {dada->second.colunas, dada->second.linhas};
            std::string banco = "Site";
            if (bancoDaConexao) {
                for (const Chamada& c : chamadas) {
                    if (c.tipo != Chamada::Tipo::Conexao) continue;
                    // Every recorded connection is scanned, so the last one naming a database
                    // wins. The offset 10 is the length of "Database={": "Database={Obras}" gives
                    // "Obras".
                    const size_t i = c.Texto.find("Database={");
                    if (i != std::string::npos)
                        banco = c.Texto.substr(i + 10, c.Texto.find('}', i) - i - 10);
                }
            }
            return {{"Servidor", "Banco"}, {{TField::Texto("FAKESQL"), TField::Texto(banco)}}};
        }
        // Any other query is read as a select: the name token right after the first "from" is the
        // table. With no "from", or no name after it, the result is empty.
        auto tokens = Tokens(sql);
        size_t i = 0;
        while (i < tokens.size() &&
               !(tokens[i].tipo == Token::Nome && IgualSemCaixa(tokens[i].texto, "from"))) {
            ++i;
        }
        if (i + 1 >= tokens.size() || tokens[i + 1].tipo != Token::Nome) return {};
        const std::string chave = ChaveTabela(tokens[i + 1].texto);
        auto it = tabelas.find(chave);
        if (it == tabelas.end()) {
            if (chave == "sysobjects") {
                return {{"Tabela", "Procedimento"}, {{TField(), TField()}}};
            }
            return {};
        }
        const Tabela& tabela = it->second;

        std::vector<Condicao> condicoes;
        // With no "where", w ends at the token count, no condition is built and every row comes
        // back.
        size_t w = i + 2;
        while (w < tokens.size() &&
               !(tokens[w].tipo == Token::Nome && IgualSemCaixa(tokens[w].texto, "where"))) {
            ++w;
        }
        // Each name token after "where" that names a column and is followed by "= value" or "in
        // (values)" becomes a condition, and a row must meet all of them. "and"/"or" are not read,
        // and other forms such as "<>" or a column compared with a column build no condition and
        // filter nothing.
        for (size_t k = w + 1; k < tokens.size(); ++k) {
            if (tokens[k].tipo != Token::Nome) continue;
            std::string nome = tokens[k].texto;
            // An alias prefix is dropped, so "t.Id" is looked up as "Id".
            if (auto p = nome.rfind('.'); p != std::string::npos) nome.erase(0, p + 1);
            size_t coluna = tabela.colunas.size();
            for (size_t c = 0; c < tabela.colunas.size(); ++c) {
                // If two columns match the name, the later one is used.
                if (IgualSemCaixa(tabela.colunas[c], ChaveTabela(nome))) coluna = c;
            }
            // The operator and the value need two more tokens; a column name that is last or next
            // to last is skipped.
            if (coluna == tabela.colunas.size() || k + 2 >= tokens.size()) continue;
            auto valor = [](const Token& t) {
                return t.tipo == Token::Literal || t.tipo == Token::Numero;
            };
            if (tokens[k + 1].texto == "=" && valor(tokens[k + 2])) {
                condicoes.push_back({coluna, {tokens[k + 2].texto}});
                k += 2;
            } else if (IgualSemCaixa(tokens[k + 1].texto, "in") && tokens[k + 2].texto == "(") {
                Condicao cond{coluna, {}};
                size_t j = k + 3;
                for (; j < tokens.size() && tokens[j].texto != ")"; ++j) {
                    if (valor(tokens[j])) cond.valores.push_back(tokens[j].texto);
                }
                condicoes.push_back(std::move(cond));
                k = j;
            }
        }

        TResultado r;
        r.Colunas = tabela.colunas;
        for (const auto& linha : tabela.linhas) {
            bool serve = true;
            for (const auto& cond : condicoes) {
                const TField& campo = linha[cond.coluna];
                bool algum = false;
                for (const auto& v : cond.valores) {
                    // Values are compared as text, trimmed and case-insensitively, so a stored "AB
                    // " matches 'ab' and a stored 3 matches 3. A null field never matches.
                    algum = algum ||
                            (!campo.IsNull() && IgualSemCaixa(Apara(campo.AsString()), Apara(v)));
                }
                serve = serve && algum;
            }
            if (serve) r.Linhas.push_back(linha);
        }
        return r;
    }
};

namespace {

class FakeConnection : public TADOConnection {
  public:
    explicit FakeConnection(std::shared_ptr<FakeDatabase::Estado> estado)
        : estado_(std::move(estado)) {}

    // A reopen first closes, recording a Desconexao, and then records the Conexao with a time-out
    // of 15. A scripted failure raised by Registra leaves the connection closed.
    void Open(const std::string& connectionString) override {
        Close();
        estado_->Registra({Chamada::Tipo::Conexao, connectionString, {}, 15, false});
        conectado_ = true;
    }

    void Close() override {
        if (!conectado_) return;
        conectado_ = false;
        // Recorded directly rather than through Registra, so FailOn can never make a close fail.
        estado_->chamadas.push_back({Chamada::Tipo::Desconexao, {}, {}, 0, false});
    }

    bool Connected() const override { return conectado_; }

    TResultado ExecutaConsulta(const std::string& sql, int timeout) override {
        estado_->Registra({Chamada::Tipo::Consulta, sql, {}, timeout, false});
        // The call is recorded before the open check, so a call on a closed connection still
        // appears in the list, marked failed.
        Aberta();
        return estado_->Consulta(sql);
    }

    int64_t ExecutaComando(const std::string& sql, int timeout) override {
        estado_->Registra({Chamada::Tipo::Comando, sql, {}, timeout, false});
        Aberta();
        // An update that names no table, as the server would answer it.
        auto tokens = Tokens(sql);
        // A statement that starts with "update set" names no table, and the fake raises the
        // server's syntax error for it.
        if (tokens.size() >= 2 && IgualSemCaixa(tokens[0].texto, "update") &&
            IgualSemCaixa(tokens[1].texto, "set")) {
            Falha("Incorrect syntax near the keyword 'set'.");
        }
        return estado_->linhasAfetadas;
    }

    std::vector<TParameter> LeParametrosProcedimento(const std::string& nome,
                                                     int timeout) override {
        estado_->Registra({Chamada::Tipo::Refresh, nome, {}, timeout, false});
        Aberta();
        // A copy of the declared parameters is returned; an undeclared procedure raises.
        return estado_->Declarado(nome).parametros;
    }

    void ExecutaProcedimento(const std::string& nome, std::vector<TParameter>& parametros,
                             int timeout) override {
        estado_->Registra({Chamada::Tipo::Procedimento, nome, parametros, timeout, false});
        Aberta();
        auto& proc = estado_->Declarado(nome);
        // Every parameter passed must be declared under the same name, ignoring case. A string
        // longer than the declared size raises truncation; a narrow string is measured in bytes
        // and a wide one in UTF-16 units, so "EE" for @TipoLog, size 1, fails. Return values and
        // size-0 parameters are not checked.
        for (auto& p : parametros) {
            const TParameter* declarado = nullptr;
            for (const auto& d : proc.parametros) {
                if (IgualSemCaixa(d.Name, p.Name)) declarado = &d;
            }
            if (declarado == nullptr) {
                Falha(p.Name + " is not a parameter for procedure " + nome + ".");
            }
            const int tamanho = declarado->Size;
            if (tamanho > 0 && p.Direction != D::pdReturnValue) {
                size_t comprimento = 0;
                if (auto* s = std::get_if<std::string>(&p.Value)) comprimento = s->size();
                if (auto* s = std::get_if<std::u16string>(&p.Value)) comprimento = s->size();
                if (comprimento > static_cast<size_t>(tamanho)) {
                    Falha("String or binary data would be truncated.");
                }
            }
        }
        // Only after every check passes do the non-input parameters take the values set with
        // Output. A return value with no such value gets 0, and an in/out parameter without one
        // keeps what was sent.
        for (auto& p : parametros) {
            if (p.Direction == D::pdInput) continue;
            auto it = proc.saidas.find(Minusculas(p.Name));
            if (it != proc.saidas.end()) {
                p.Value = it->second;
            } else if (p.Direction == D::pdReturnValue) {
                p.Value = int32_t{0};
            }
        }
    }

  private:
    void Aberta() {
        if (!conectado_) Falha("Operation is not allowed when the object is closed.");
    }
    // Marks the call recorded just before as failed, then raises the message as the server's
    // error.
    [[noreturn]] void Falha(const std::string& mensagem) {
        estado_->chamadas.back().Falhou = true;
        throw Error(mensagem);
    }

    std::shared_ptr<FakeDatabase::Estado> estado_;
    bool conectado_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> Chamada::Linhas() const {
    // Splits at CRLF only, so a lone "\n" stays inside a line and a trailing CRLF gives an empty
    // last line: "a\r\nb\r\n" gives {"a", "b", ""}.
    std::vector<std::string> r;
    size_t inicio = 0;
    for (;;) {
        size_t p = Texto.find("\r\n", inicio);
        // When no CRLF is left, p is npos and substr takes the rest of the text.
        r.push_back(Texto.substr(inicio, p == std::string::npos ? p : p - inicio));
        if (p == std::string::npos) break;
        inicio = p + 2;
    }
    return r;
}

// Searches the parameters recorded with the call, ignoring case, and returns the first match; a
// missing name raises an error naming the call.
const TParameter& Chamada::Parametro(std::string_view nome) const {
    for (const auto& p : Parametros) {
        if (IgualSemCaixa(p.Name, nome)) return p;
    }
    throw Error("the call of " + Texto + " has no parameter " + std::string(nome));
}

std::string Chamada::Param(std::string_view nome) const {
    return Parametro(nome).AsString();
}

FakeDatabase::FakeDatabase() : estado_(std::make_shared<Estado>()) {
    // These sizes are what the length check enforces: a @DescrLog over 255 or a @TipoLog over 1
    // raises truncation.
    Procedure("SisLogServicoGrava", {Param("@RETURN_VALUE", T::ftInteger, D::pdReturnValue),
                                     Param("@DescrLog", T::ftString, D::pdInput, 255),
                                     Param("@DescrServico", T::ftString, D::pdInput, 100),
                                     Param("@TipoLog", T::ftString, D::pdInput, 1),
                                     Param("@TipoRegOrigem", T::ftString, D::pdInput, 1),
                                     Param("@RegOrigem", T::ftInteger, D::pdInput)});
    Procedure("SisMonitoraServico", {Param("@RETURN_VALUE", T::ftInteger, D::pdReturnValue),
                                     Param("@CodServico", T::ftInteger, D::pdInput),
                                     Param("@NomeServico", T::ftString, D::pdInput, 100),
                                     Param("@TipoServico", T::ftString, D::pdInput, 50)});
    Procedure("TavPreparaTabela", {Param("@RETURN_VALUE", T::ftInteger, D::pdReturnValue),
                                   Param("@Usuario", T::ftString, D::pdInput, 50),
                                   Param("@FlagEnvia", T::ftString, D::pdInputOutput, 1)});
    Procedure("TavIntegracaoLogGrava", {Param("@RETURN_VALUE", T::ftInteger, D::pdReturnValue),
                                        Param("@Autorizacao", T::ftInteger, D::pdInput),
                                        Param("@Rotina", T::ftString, D::pdInput, 50),
                                        Param("@ErroIntegracao", T::ftString, D::pdInput, 8000),
                                        Param("@XmlEnv", T::ftWideMemo, D::pdInput),
                                        Param("@XmlRet", T::ftWideMemo, D::pdInput)});
}

FakeDatabase::~FakeDatabase() = default;

std::unique_ptr<TADOConnection> FakeDatabase::Connection() {
    return std::make_unique<FakeConnection>(estado_);
}

// Replaces the whole table. A row whose cell count differs from the column count raises before
// anything is stored.
void FakeDatabase::Rows(const std::string& tabela, std::vector<std::string> colunas,
                        std::vector<std::vector<Celula>> linhas) {
    Estado::Tabela t;
    t.colunas = std::move(colunas);
    for (auto& linha : linhas) {
        if (linha.size() != t.colunas.size()) {
            throw Error("FakeDatabase::Rows: a row of " + tabela + " has " +
                        std::to_string(linha.size()) + " cells for " +
                        std::to_string(t.colunas.size()) + " columns");
        }
        std::vector<TField> campos;
        for (auto& c : linha) campos.push_back(std::move(c.campo));
        t.linhas.push_back(std::move(campos));
    }
    estado_->tabelas[ChaveTabela(tabela)] = std::move(t);
}

// Unknown columns are added as they appear, and earlier rows are padded with a default TField, so
// the column order is first-seen order. If a table has {Id} and AddRow gives {Nome}, the columns
// become {Id, Nome} and the new row's Id is left default. A name given twice keeps its last cell.
void FakeDatabase::AddRow(const std::string& tabela,
                          std::vector<std::pair<std::string, Celula>> celulas) {
    auto& t = estado_->tabelas[ChaveTabela(tabela)];
    std::vector<TField> linha(t.colunas.size());
    for (auto& [nome, celula] : celulas) {
        size_t c = 0;
        while (c < t.colunas.size() && !IgualSemCaixa(t.colunas[c], nome)) ++c;
        if (c == t.colunas.size()) {
            t.colunas.push_back(nome);
            for (auto& anterior : t.linhas) anterior.emplace_back();
            linha.emplace_back();
        }
        linha[c] = std::move(celula.campo);
    }
    t.linhas.push_back(std::move(linha));
}

void FakeDatabase::Procedure(const std::string& nome, std::vector<TParameter> parametros) {
    // Redeclaring replaces the name and the parameters but keeps any outputs set earlier.
    auto& p = estado_->procedimentos[ChaveTabela(nome)];
    p.nome = nome;
    p.parametros = std::move(parametros);
}

// The procedure must already be declared; the parameter is stored lower-case, matching the lookup
// in ExecutaProcedimento.
void FakeDatabase::Output(const std::string& procedimento, const std::string& parametro,
                          TValorParametro valor) {
    auto it = estado_->procedimentos.find(ChaveTabela(procedimento));
    if (it == estado_->procedimentos.end()) {
        throw Error("FakeDatabase::Output: undeclared procedure " + procedimento);
    }
    it->second.saidas[Minusculas(parametro)] = std::move(valor);
}

// A count of vezes raises that many times; a negative count raises on every matching call.
void FakeDatabase::FailOn(std::string trecho, std::string mensagem, int vezes) {
    estado_->falhas.push_back({std::move(trecho), std::move(mensagem), vezes});
}

void FakeDatabase::BancoDaConexao() {
    estado_->bancoDaConexao = true;
}

void FakeDatabase::RowsAffected(int64_t linhas) {
    estado_->linhasAfetadas = linhas;
}

// A reference into the live list: it grows with later calls and is emptied by ClearCalls.
const std::vector<Chamada>& FakeDatabase::Calls() const {
    return estado_->chamadas;
}

std::vector<std::string> FakeDatabase::Statements() const {
    std::vector<std::string> r;
    for (const auto& c : estado_->chamadas) {
        if (c.tipo == Chamada::Tipo::Consulta || c.tipo == Chamada::Tipo::Comando) {
            r.push_back(c.Texto);
        }
    }
    return r;
}

// Returns copies. The name is compared with the recorded text, ignoring case but not through
// ChaveTabela, so "dbo.X" is not found as "X".
std::vector<Chamada> FakeDatabase::ProcCalls(std::string_view nome) const {
    std::vector<Chamada> r;
    for (const auto& c : estado_->chamadas) {
        if (c.tipo == Chamada::Tipo::Procedimento && IgualSemCaixa(c.Texto, nome)) r.push_back(c);
    }
    return r;
}

std::vector<std::string> FakeDatabase::ConnectionStrings() const {
    std::vector<std::string> r;
    for (const auto& c : estado_->chamadas) {
        if (c.tipo == Chamada::Tipo::Conexao) r.push_back(c.Texto);
    }
    return r;
}

// Only the call list is emptied; tables, procedures, outputs and failures stay as they were.
void FakeDatabase::ClearCalls() {
    estado_->chamadas.clear();
}

}  // namespace tav::teste
