#include "database/odbc.hpp"

// clang-format off
#include "database/odbc_headers.hpp"
// clang-format on

#include <algorithm>
#include <memory>
#include <vector>

#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");

namespace {

constexpr SQLSMALLINT SQL_SS_TIME2 = -154;
constexpr SQLULEN LoginTimeout = 15;
// nvarchar holds at most 4000 characters; longer texts go as nvarchar(max).
constexpr size_t MaximoWVarchar = 4000;

SQLWCHAR* W(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

bool Sucesso(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic text of a handle, vendor tags removed: the one that
// says what went wrong ("Login failed ..."), before the driver's summaries.
std::string Diagnostico(SQLSMALLINT tipo, SQLHANDLE handle) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR estado[6];
        SQLINTEGER nativo = 0;
        std::u16string mensagem(1024, u'\0');
        SQLSMALLINT tamanho = 0;
        SQLRETURN rc = SQLGetDiagRecW(tipo, handle, i, estado, &nativo, W(mensagem),
                                      static_cast<SQLSMALLINT>(mensagem.size()), &tamanho);
        if (rc == SQL_SUCCESS_WITH_INFO && tamanho >= static_cast<SQLSMALLINT>(mensagem.size())) {
            mensagem.assign(static_cast<size_t>(tamanho) + 1, u'\0');
            rc = SQLGetDiagRecW(tipo, handle, i, estado, &nativo, W(mensagem),
                                static_cast<SQLSMALLINT>(mensagem.size()), &tamanho);
        }
        if (!Sucesso(rc)) break;
        mensagem.resize(std::min<size_t>(static_cast<size_t>(tamanho), mensagem.size()));
        std::string linha = RemoveMarcasFornecedor(Utf16ToCp1252(mensagem));
        if (!linha.empty()) return linha;
    }
    return {};
}

[[noreturn]] void Falha(SQLSMALLINT tipo, SQLHANDLE handle, const char* operacao) {
    std::string texto = handle != SQL_NULL_HANDLE ? Diagnostico(tipo, handle) : std::string();
    if (texto.empty()) texto = std::string("ODBC failure in ") + operacao;
    throw Error(texto);
}

// One statement handle.
class Comando {
  public:
    Comando(SQLHDBC dbc, int timeout) {
        if (!Sucesso(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            Falha(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        }
        if (timeout >= 0) {
            SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        }
    }
    ~Comando() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    SQLHSTMT h() const { return stmt_; }

    void Verifica(SQLRETURN rc, const char* operacao) const {
        if (!Sucesso(rc) && rc != SQL_NO_DATA) Falha(SQL_HANDLE_STMT, stmt_, operacao);
    }

    SQLRETURN ExecDirect(std::string_view sql) {
        std::u16string texto = Cp1252ToUtf16(sql);
        SQLRETURN rc = SQLExecDirectW(stmt_, W(texto), static_cast<SQLINTEGER>(texto.size()));
        Verifica(rc, "SQLExecDirect");
        return rc;
    }

    // Skips whatever results remain, so that their errors surface.
    void Esgota() {
        for (;;) {
            SQLRETURN rc = SQLMoreResults(stmt_);
            if (rc == SQL_NO_DATA) return;
            Verifica(rc, "SQLMoreResults");
        }
    }

  private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// The text of a column, read in pieces as long as it is.
bool LeTexto(const Comando& cmd, SQLUSMALLINT coluna, std::u16string& texto) {
    texto.clear();
    char16_t pedaco[2048];
    for (;;) {
        SQLLEN indicador = 0;
        SQLRETURN rc = SQLGetData(cmd.h(), coluna, SQL_C_WCHAR, pedaco, sizeof pedaco, &indicador);
        if (rc == SQL_NO_DATA) return true;
        cmd.Verifica(rc, "SQLGetData");
        if (indicador == SQL_NULL_DATA) return false;
        const size_t cabem = sizeof pedaco / sizeof pedaco[0] - 1;
        size_t lidos = (indicador == SQL_NO_TOTAL || indicador / 2 > static_cast<SQLLEN>(cabem))
                           ? cabem
                           : static_cast<size_t>(indicador / 2);
        texto.append(pedaco, lidos);
        if (rc == SQL_SUCCESS) return true;
    }
}

enum class Leitura { Inteiro, Real, Logico, Tempo, Texto };

Leitura LeituraDe(SQLSMALLINT tipo) {
    switch (tipo) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return Leitura::Inteiro;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return Leitura::Real;
        case SQL_BIT:
            return Leitura::Logico;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_SS_TIME2:
            return Leitura::Tempo;
        default:
            return Leitura::Texto;
    }
}

TipoCampo TipoTempo(SQLSMALLINT tipo) {
    if (tipo == SQL_TYPE_DATE) return TipoCampo::Data;
    if (tipo == SQL_TYPE_TIME || tipo == SQL_SS_TIME2) return TipoCampo::Hora;
    return TipoCampo::DataHora;
}

TField LeCampo(const Comando& cmd, SQLUSMALLINT coluna, SQLSMALLINT tipo) {
    SQLLEN indicador = 0;
    switch (LeituraDe(tipo)) {
        case Leitura::Inteiro: {
            SQLBIGINT v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_SBIGINT, &v, 0, &indicador),
                         "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Inteiro(v);
        }
        case Leitura::Real: {
            double v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_DOUBLE, &v, 0, &indicador),
                         "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Real(v);
        }
        case Leitura::Logico: {
            unsigned char v = 0;
            cmd.Verifica(SQLGetData(cmd.h(), coluna, SQL_C_BIT, &v, 0, &indicador), "SQLGetData");
            return indicador == SQL_NULL_DATA ? TField() : TField::Logico(v != 0);
        }
        case Leitura::Tempo: {
            // Every driver converts date, time and datetime to a timestamp.
            SQL_TIMESTAMP_STRUCT t{};
            cmd.Verifica(
                SQLGetData(cmd.h(), coluna, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicador),
                "SQLGetData");
            if (indicador == SQL_NULL_DATA) return TField();
            DataHora d{t.year,
                       t.month,
                       t.day,
                       t.hour,
                       t.minute,
                       t.second,
                       static_cast<int>(t.fraction / 1000000)};
            return TField::Data(TipoTempo(tipo), d);
        }
        case Leitura::Texto:
            break;
    }
    std::u16string texto;
    if (!LeTexto(cmd, coluna, texto)) return TField();
    return TField::Texto(Utf16ToCp1252(texto));
}

// The columns of a result set: names and ODBC types.
struct Descricao {
    std::vector<std::string> nomes;
    std::vector<SQLSMALLINT> tipos;
};

// Moves past row counts to the first result set with columns and describes
// it; false when the command returns none.
bool PrimeiroResultado(const Comando& cmd, Descricao& colunas) {
    SQLSMALLINT quantas = 0;
    for (;;) {
        cmd.Verifica(SQLNumResultCols(cmd.h(), &quantas), "SQLNumResultCols");
        if (quantas > 0) break;
        SQLRETURN rc = SQLMoreResults(cmd.h());
        if (rc == SQL_NO_DATA) return false;
        cmd.Verifica(rc, "SQLMoreResults");
    }
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(quantas); ++c) {
        SQLWCHAR nome[256];
        SQLSMALLINT tamanho = 0, tipo = 0, decimais = 0, anulavel = 0;
        SQLULEN dimensao = 0;
        cmd.Verifica(SQLDescribeColW(cmd.h(), c, nome, 256, &tamanho, &tipo, &dimensao, &decimais,
                                     &anulavel),
                     "SQLDescribeCol");
        colunas.nomes.push_back(Utf16ToCp1252(std::u16string_view(
            reinterpret_cast<const char16_t*>(nome), std::min<size_t>(tamanho, 255))));
        colunas.tipos.push_back(tipo);
    }
    return true;
}

// The next row: false at the end of the result set.
bool BuscaLinha(const Comando& cmd) {
    SQLRETURN rc = SQLFetch(cmd.h());
    if (rc == SQL_NO_DATA) return false;
    cmd.Verifica(rc, "SQLFetch");
    return true;
}

void LeLinha(const Comando& cmd, const Descricao& colunas, std::vector<TField>& linha) {
    linha.clear();
    linha.reserve(colunas.tipos.size());
    for (size_t c = 0; c < colunas.tipos.size(); ++c) {
        linha.push_back(LeCampo(cmd, static_cast<SQLUSMALLINT>(c + 1), colunas.tipos[c]));
    }
}

TFieldType TipoParametro(SQLSMALLINT tipo, SQLINTEGER tamanho) {
    const bool max = tamanho <= 0 || tamanho >= 1073741823;
    switch (tipo) {
        case SQL_CHAR:
        case SQL_VARCHAR:
            return max ? TFieldType::ftMemo : TFieldType::ftString;
        case SQL_LONGVARCHAR:
            return TFieldType::ftMemo;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            return max ? TFieldType::ftWideMemo : TFieldType::ftWideString;
        case SQL_WLONGVARCHAR:
            return TFieldType::ftWideMemo;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
            return TFieldType::ftInteger;
        case SQL_BIGINT:
            return TFieldType::ftLargeint;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return TFieldType::ftFloat;
        case SQL_BIT:
            return TFieldType::ftBoolean;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
            return TFieldType::ftDateTime;
        default:
            return TFieldType::ftUnknown;
    }
}

bool Memo(TFieldType t) {
    return t == TFieldType::ftMemo || t == TFieldType::ftWideMemo;
}

// What one bound parameter needs to stay alive until the call is over.
struct Vinculo {
    enum class Tipo { Inteiro, Real, Texto } tipo = Tipo::Texto;
    SQLINTEGER inteiro = 0;
    double real = 0;
    std::u16string texto;  // the buffer, with room for the answer
    SQLLEN indicador = 0;
    bool largo = false;  // the caller gave a wide text
};

SQLSMALLINT DirecaoOdbc(TParameterDirection d) {
    switch (d) {
        case TParameterDirection::pdInput:
            return SQL_PARAM_INPUT;
        case TParameterDirection::pdInputOutput:
            return SQL_PARAM_INPUT_OUTPUT;
        default:
            return SQL_PARAM_OUTPUT;
    }
}

void Vincula(const Comando& cmd, SQLUSMALLINT numero, const TParameter& p, Vinculo& v) {
    const SQLSMALLINT direcao = DirecaoOdbc(p.Direction);
    const bool saida = direcao != SQL_PARAM_INPUT;
    v.indicador = 0;
    if (p.Direction == TParameterDirection::pdReturnValue) {
        v.tipo = Vinculo::Tipo::Inteiro;
    } else if (std::holds_alternative<int32_t>(p.Value)) {
        v.tipo = Vinculo::Tipo::Inteiro;
        v.inteiro = std::get<int32_t>(p.Value);
    } else if (std::holds_alternative<double>(p.Value)) {
        v.tipo = Vinculo::Tipo::Real;
        v.real = std::get<double>(p.Value);
    } else if (const auto* s = std::get_if<std::string>(&p.Value)) {
        v.texto = Cp1252ToUtf16(*s);
    } else if (const auto* s = std::get_if<std::u16string>(&p.Value)) {
        v.texto = *s;
        v.largo = true;
    } else {  // NULL: the declared type decides
        v.indicador = SQL_NULL_DATA;
        if (p.DataType == TFieldType::ftInteger || p.DataType == TFieldType::ftLargeint ||
            p.DataType == TFieldType::ftBoolean) {
            v.tipo = Vinculo::Tipo::Inteiro;
        } else if (p.DataType == TFieldType::ftFloat) {
            v.tipo = Vinculo::Tipo::Real;
        }
    }

    SQLRETURN rc;
    if (v.tipo == Vinculo::Tipo::Inteiro) {
        rc = SQLBindParameter(cmd.h(), numero, direcao, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v.inteiro,
                              0, &v.indicador);
    } else if (v.tipo == Vinculo::Tipo::Real) {
        rc = SQLBindParameter(cmd.h(), numero, direcao, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &v.real, 0,
                              &v.indicador);
    } else {
        const size_t comprimento = v.texto.size();
        const bool longo = Memo(p.DataType) || comprimento > MaximoWVarchar;
        size_t coluna =
            std::max<size_t>({comprimento, static_cast<size_t>(std::max(p.Size, 0)), 1});
        if (!longo) coluna = std::min(coluna, MaximoWVarchar);
        if (v.indicador != SQL_NULL_DATA) v.indicador = static_cast<SQLLEN>(comprimento * 2);
        // An output text needs room for the longest answer the server may give.
        size_t capacidade = comprimento;
        if (saida) capacidade = std::max(capacidade, longo ? size_t{65536} : coluna);
        v.texto.resize(capacidade + 1, u'\0');
        rc = SQLBindParameter(cmd.h(), numero, direcao, SQL_C_WCHAR,
                              longo ? SQL_WLONGVARCHAR : SQL_WVARCHAR, coluna, 0, v.texto.data(),
                              static_cast<SQLLEN>(v.texto.size() * 2), &v.indicador);
    }
    cmd.Verifica(rc, "SQLBindParameter");
}

void LeSaida(TParameter& p, const Vinculo& v) {
    if (v.indicador == SQL_NULL_DATA) {
        p.Value = std::monostate{};
        return;
    }
    switch (v.tipo) {
        case Vinculo::Tipo::Inteiro:
            p.Value = static_cast<int32_t>(v.inteiro);
            return;
        case Vinculo::Tipo::Real:
            p.Value = v.real;
            return;
        case Vinculo::Tipo::Texto: {
            size_t n = v.indicador >= 0 ? static_cast<size_t>(v.indicador) / 2 : 0;
            n = std::min(n, v.texto.size() - 1);
            std::u16string texto(v.texto.data(), n);
            if (v.largo) {
                p.Value = std::move(texto);
            } else {
                p.Value = Utf16ToCp1252(texto);
            }
            return;
        }
    }
}

// "dbo.[Nome]" -> schema "dbo", name "Nome".
std::pair<std::u16string, std::u16string> EsquemaENome(std::string_view nome) {
    std::string esquema, proprio(nome);
    if (auto p = proprio.rfind('.'); p != std::string::npos) {
        esquema = proprio.substr(0, p);
        proprio.erase(0, p + 1);
    }
    auto sem = [](std::string s) {
        std::string r;
        for (char c : s) {
            if (c != '[' && c != ']') r += c;
        }
        return r;
    };
    return {Cp1252ToUtf16(sem(esquema)), Cp1252ToUtf16(sem(proprio))};
}

constexpr int LinhasEmMemoria = 500;

// A result read as it arrives, on the reading connection. The connection
// ends it (Solta) before it closes or runs another reading there.
class LeituraOdbc : public TLeitura {
  public:
    LeituraOdbc(std::unique_ptr<Comando> cmd, Descricao colunas, int total)
        : cmd_(std::move(cmd)), colunas_(std::move(colunas)), total_(total) {}
    ~LeituraOdbc() override {
        if (registro_ != nullptr && *registro_ == this) *registro_ = nullptr;
    }
    LeituraOdbc(const LeituraOdbc&) = delete;
    LeituraOdbc& operator=(const LeituraOdbc&) = delete;

    // registro: where the connection keeps its open reading; falha: set
    // when the reading fails, since its session may then be lost.
    void Registra(LeituraOdbc** registro, bool* falha) {
        registro_ = registro;
        falha_ = falha;
        *registro = this;
    }

    // Frees the statement (unread rows are cancelled); later reads raise.
    void Solta() noexcept {
        if (cmd_) solta_ = true;
        cmd_.reset();
        registro_ = nullptr;
        falha_ = nullptr;
    }

    const std::vector<std::string>& Colunas() const override { return colunas_.nomes; }
    int Total() const override { return total_; }

    bool Proxima(std::vector<TField>& linha) override {
        if (solta_) throw Error("Operation is not allowed when the object is closed.");
        if (!cmd_) return false;
        try {
            if (BuscaLinha(*cmd_)) {
                LeLinha(*cmd_, colunas_, linha);
                return true;
            }
            // Done: the reading connection is free for the next one.
            auto cmd = std::move(cmd_);
            cmd->Esgota();
            return false;
        } catch (const Error&) {
            if (falha_ != nullptr) *falha_ = true;
            cmd_.reset();
            throw;
        }
    }

  private:
    std::unique_ptr<Comando> cmd_;
    Descricao colunas_;
    int total_;
    LeituraOdbc** registro_ = nullptr;
    bool* falha_ = nullptr;
    bool solta_ = false;
};

class OdbcConnection : public TADOConnection {
  public:
    OdbcConnection() {
        if (!Sucesso(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
            throw Error("ODBC: the environment could not be created");
        }
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }

    ~OdbcConnection() override {
        Desconecta();
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    void Open(const std::string& connectionString) override {
        Desconecta();
        stringConexao_.clear();
        dbc_ = Conecta(connectionString);
        stringConexao_ = connectionString;
    }

    void Close() override {
        DesconectaLeitura();
        stringConexao_.clear();
        if (dbc_ == SQL_NULL_HDBC) return;
        SQLRETURN rc = SQLDisconnect(dbc_);
        std::string mensagem;
        if (!Sucesso(rc)) mensagem = Diagnostico(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        if (!Sucesso(rc))
            throw Error(mensagem.empty() ? "ODBC failure in SQLDisconnect" : mensagem);
    }

    bool Connected() const override { return dbc_ != SQL_NULL_HDBC; }

    TResultado ExecutaConsulta(const std::string& sql, int timeout) override {
        Comando cmd(Conexao(), timeout);
        cmd.ExecDirect(sql);
        Descricao colunas;
        if (!PrimeiroResultado(cmd, colunas)) return {};
        TResultado r;
        while (BuscaLinha(cmd)) {
            r.Linhas.emplace_back();
            LeLinha(cmd, colunas, r.Linhas.back());
        }
        r.Colunas = std::move(colunas.nomes);
        cmd.Esgota();
        return r;
    }

    // The driver allows one active statement per connection, so a result
    // read as it arrives needs a connection of its own while the other
    // commands go on: the reading connection, opened with the same connection
    // string on first need and kept until the site's connection closes.
    //
    // A result of up to LinhasEmMemoria rows is read whole on the site's
    // connection, as any query; the reading connection is not needed. A
    // longer one is counted there by fetching its rows without reading their
    // columns, then run again on the reading connection and read as it comes.
    std::unique_ptr<TLeitura> AbreLeitura(const std::string& sql, int timeout) override {
        int total = 0;
        {
            Comando cmd(Conexao(), timeout);
            cmd.ExecDirect(sql);
            Descricao colunas;
            if (!PrimeiroResultado(cmd, colunas)) return LeituraEmMemoria({});
            TResultado r;
            while (BuscaLinha(cmd)) {
                ++total;
                if (total <= LinhasEmMemoria) {
                    r.Linhas.emplace_back();
                    LeLinha(cmd, colunas, r.Linhas.back());
                } else if (!r.Linhas.empty()) {
                    r.Linhas = {};
                }
            }
            cmd.Esgota();
            if (total <= LinhasEmMemoria) {
                r.Colunas = std::move(colunas.nomes);
                return LeituraEmMemoria(std::move(r));
            }
        }
        try {
            auto cmd = std::make_unique<Comando>(ConexaoLeitura(), timeout);
            cmd->ExecDirect(sql);
            Descricao colunas;
            if (!PrimeiroResultado(*cmd, colunas)) return LeituraEmMemoria({});
            auto leitura = std::make_unique<LeituraOdbc>(std::move(cmd), std::move(colunas), total);
            leitura->Registra(&ativa_, &leituraFalhou_);
            return leitura;
        } catch (const Error&) {
            // The session may be lost: the next reading logs in afresh.
            DesconectaLeitura();
            throw;
        }
    }

    int64_t ExecutaComando(const std::string& sql, int timeout) override {
        Comando cmd(Conexao(), timeout);
        SQLRETURN rc = cmd.ExecDirect(sql);
        SQLLEN linhas = 0;
        if (rc != SQL_NO_DATA) cmd.Verifica(SQLRowCount(cmd.h(), &linhas), "SQLRowCount");
        cmd.Esgota();
        return linhas;
    }

    std::vector<TParameter> LeParametrosProcedimento(const std::string& nome,
                                                     int timeout) override {
        Comando cmd(Conexao(), timeout);
        auto [esquema, proprio] = EsquemaENome(nome);
        SQLRETURN rc =
            SQLProcedureColumnsW(cmd.h(), nullptr, 0, esquema.empty() ? nullptr : W(esquema),
                                 static_cast<SQLSMALLINT>(esquema.size()), W(proprio),
                                 static_cast<SQLSMALLINT>(proprio.size()), nullptr, 0);
        cmd.Verifica(rc, "SQLProcedureColumns");

        std::vector<TParameter> parametros;
        for (;;) {
            rc = SQLFetch(cmd.h());
            if (rc == SQL_NO_DATA) break;
            cmd.Verifica(rc, "SQLFetch");
            std::u16string coluna, procedimento;
            LeTexto(cmd, 3, procedimento);
            LeTexto(cmd, 4, coluna);
            SQLSMALLINT papel = 0, tipo = 0;
            SQLINTEGER tamanho = 0;
            SQLLEN ind = 0;
            cmd.Verifica(SQLGetData(cmd.h(), 5, SQL_C_SSHORT, &papel, 0, &ind), "SQLGetData");
            cmd.Verifica(SQLGetData(cmd.h(), 6, SQL_C_SSHORT, &tipo, 0, &ind), "SQLGetData");
            cmd.Verifica(SQLGetData(cmd.h(), 8, SQL_C_SLONG, &tamanho, 0, &ind), "SQLGetData");
            if (ind == SQL_NULL_DATA) tamanho = 0;

            // The name is a search pattern: keep only the procedure asked for
            // ("Nome;1" is how SQL Server numbers procedures).
            std::string achado = Utf16ToCp1252(procedimento);
            if (auto p = achado.find(';'); p != std::string::npos) achado.resize(p);
            if (!SameTextAscii(achado, Utf16ToCp1252(proprio))) continue;

            TParameter p;
            p.Name = Utf16ToCp1252(coluna);
            switch (papel) {
                case SQL_PARAM_INPUT:
                    p.Direction = TParameterDirection::pdInput;
                    break;
                case SQL_PARAM_INPUT_OUTPUT:
                    p.Direction = TParameterDirection::pdInputOutput;
                    break;
                case SQL_PARAM_OUTPUT:
                    p.Direction = TParameterDirection::pdOutput;
                    break;
                case SQL_RETURN_VALUE:
                    p.Direction = TParameterDirection::pdReturnValue;
                    break;
                default:
                    continue;  // result-set columns
            }
            p.DataType = TipoParametro(tipo, tamanho);
            const bool texto =
                p.DataType == TFieldType::ftString || p.DataType == TFieldType::ftWideString;
            p.Size = texto ? static_cast<int>(tamanho) : 0;
            parametros.push_back(std::move(p));
        }
        if (parametros.empty()) throw Error("Could not find stored procedure '" + nome + "'.");
        return parametros;
    }

    void ExecutaProcedimento(const std::string& nome, std::vector<TParameter>& parametros,
                             int timeout) override {
        Comando cmd(Conexao(), timeout);
        // The return value, when declared, is the first marker.
        std::vector<TParameter*> ordem;
        bool retorno = false;
        for (auto& p : parametros) {
            if (p.Direction == TParameterDirection::pdReturnValue && !retorno) {
                ordem.push_back(&p);
                retorno = true;
            }
        }
        for (auto& p : parametros) {
            if (p.Direction != TParameterDirection::pdReturnValue) ordem.push_back(&p);
        }

        std::string chamada = retorno ? "{?=call " : "{call ";
        chamada += nome;
        const size_t marcas = ordem.size() - (retorno ? 1 : 0);
        if (marcas > 0) {
            chamada += '(';
            for (size_t i = 0; i < marcas; ++i) chamada += i ? ",?" : "?";
            chamada += ')';
        }
        chamada += '}';

        std::vector<Vinculo> vinculos(ordem.size());
        for (size_t i = 0; i < ordem.size(); ++i) {
            Vincula(cmd, static_cast<SQLUSMALLINT>(i + 1), *ordem[i], vinculos[i]);
        }
        // No rows from the procedure answers SQL_NO_DATA: that is success.
        cmd.ExecDirect(chamada);
        // Output values arrive after the last result.
        cmd.Esgota();
        for (size_t i = 0; i < ordem.size(); ++i) {
            if (ordem[i]->Direction != TParameterDirection::pdInput) {
                LeSaida(*ordem[i], vinculos[i]);
            }
        }
    }

  private:
    SQLHDBC Conexao() const {
        if (dbc_ == SQL_NULL_HDBC) {
            throw Error("Operation is not allowed when the object is closed.");
        }
        return dbc_;
    }

    // The reading connection, free for a new statement: a reading still open
    // on it is ended first.
    SQLHDBC ConexaoLeitura() {
        Conexao();
        if (leituraFalhou_) DesconectaLeitura();
        SoltaLeitura();
        if (leitura_ == SQL_NULL_HDBC) leitura_ = Conecta(stringConexao_);
        return leitura_;
    }

    SQLHDBC Conecta(const std::string& connectionString) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!Sucesso(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc))) {
            Falha(SQL_HANDLE_ENV, env_, "SQLAllocHandle");
        }
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(LoginTimeout),
                          0);
        std::u16string texto = Cp1252ToUtf16(connectionString);
        SQLSMALLINT tamanho = 0;
        SQLRETURN rc =
            SQLDriverConnectW(dbc, nullptr, W(texto), static_cast<SQLSMALLINT>(texto.size()),
                              nullptr, 0, &tamanho, SQL_DRIVER_NOPROMPT);
        if (!Sucesso(rc)) {
            std::string mensagem = Diagnostico(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            if (mensagem.empty()) mensagem = "Unable to connect to data source";
            throw Error(mensagem);
        }
        return dbc;
    }

    void SoltaLeitura() noexcept {
        if (ativa_ != nullptr) ativa_->Solta();
        ativa_ = nullptr;
    }

    // Closes the reading connection; a reading still open there ends.
    void DesconectaLeitura() noexcept {
        SoltaLeitura();
        leituraFalhou_ = false;
        if (leitura_ == SQL_NULL_HDBC) return;
        SQLDisconnect(leitura_);
        SQLFreeHandle(SQL_HANDLE_DBC, leitura_);
        leitura_ = SQL_NULL_HDBC;
    }

    // Closes without raising: a session that died must not block the next.
    void Desconecta() noexcept {
        DesconectaLeitura();
        if (dbc_ == SQL_NULL_HDBC) return;
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    std::string stringConexao_;
    SQLHDBC leitura_ = SQL_NULL_HDBC;
    LeituraOdbc* ativa_ = nullptr;  // the reading open on leitura_
    bool leituraFalhou_ = false;
};

// A value in braces, so that ";" and "=" inside it are not syntax. The ODBC
// rule doubles "}"; FreeTDS instead ends the value at the first "};", so
// there a value holding "};" cannot be passed at all and is refused.
std::string Chaves(std::string_view chave, std::string_view valor, bool freetds) {
    std::string r = std::string(chave) + "={";
    if (freetds) {
        if (valor.find("};") != std::string_view::npos) {
            throw Error("o valor de " + std::string(chave) +
                        " contém \"};\", que o driver FreeTDS não aceita");
        }
        r += valor;
    } else {
        for (char c : valor) {
            r += c;
            if (c == '}') r += '}';
        }
    }
    r += "};";
    return r;
}

}  // namespace

std::unique_ptr<TADOConnection> CriaConexaoOdbc() {
    return std::make_unique<OdbcConnection>();
}

std::string RemoveMarcasFornecedor(std::string_view mensagem) {
    while (!mensagem.empty() && mensagem.front() == '[') {
        const size_t fim = mensagem.find(']');
        if (fim == std::string_view::npos) break;
        mensagem.remove_prefix(fim + 1);
    }
    return std::string(mensagem);
}

std::string MontaStringConexao(const DadosConexao& site) {
    const std::string driver = site.Driver.empty() ? DriverOdbcPadrao() : site.Driver;
    const bool freetds = UpperCase(driver).find("FREETDS") != std::string::npos;

    std::string s = Chaves("Driver", driver, freetds);
    const size_t virgula = site.Server.rfind(',');
    if (freetds && virgula != std::string::npos) {
        s += Chaves("Server", Trim(site.Server.substr(0, virgula)), freetds);
        s += Chaves("Port", Trim(site.Server.substr(virgula + 1)), freetds);
    } else {
        s += Chaves("Server", site.Server, freetds);
    }
    s += Chaves("Database", site.DatabaseName, freetds);
    s += Chaves("UID", site.User, freetds);
    s += Chaves("PWD", site.Password, freetds);
    if (freetds) s += "TDS_Version=7.4;ClientCharset=UTF-8;";
    s += site.OdbcExtra;
    return s;
}

}  // namespace tav
