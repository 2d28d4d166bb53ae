#include "database/odbc.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "database/odbc_columns.hpp"
#include "database/odbc_handles.hpp"
#include "database/odbc_parameters.hpp"
#include "database/odbc_types.hpp"
#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/helpers.hpp"

namespace tav {

using namespace odbc;

namespace {

constexpr SQLULEN kLoginTimeout = 15;

constexpr int kLinhasEmMemoria = 500;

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
        reserva_.Libera();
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
        Comando cmd(Conexao(), timeout, &reserva_);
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
    // A result of up to kLinhasEmMemoria rows is read whole on the site's
    // connection, as any query; the reading connection is not needed. A
    // longer one is counted there by fetching its rows without reading their
    // columns, then run again on the reading connection and read as it comes.
    std::unique_ptr<TLeitura> AbreLeitura(const std::string& sql, int timeout) override {
        int total = 0;
        {
            Comando cmd(Conexao(), timeout, &reserva_);
            cmd.ExecDirect(sql);
            Descricao colunas;
            if (!PrimeiroResultado(cmd, colunas)) return LeituraEmMemoria({});
            TResultado r;
            while (BuscaLinha(cmd)) {
                ++total;
                if (total <= kLinhasEmMemoria) {
                    r.Linhas.emplace_back();
                    LeLinha(cmd, colunas, r.Linhas.back());
                } else if (!r.Linhas.empty()) {
                    r.Linhas = {};
                }
            }
            cmd.Esgota();
            if (total <= kLinhasEmMemoria) {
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
        Comando cmd(Conexao(), timeout, &reserva_);
        SQLRETURN rc = cmd.ExecDirect(sql);
        SQLLEN linhas = 0;
        if (rc != SQL_NO_DATA) cmd.Verifica(SQLRowCount(cmd.h(), &linhas), "SQLRowCount");
        cmd.Esgota();
        return linhas;
    }

    std::vector<TParameter> LeParametrosProcedimento(const std::string& nome,
                                                     int timeout) override {
        Comando cmd(Conexao(), timeout, &reserva_);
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
            const auto direcao = DirecaoDoPapel(papel);
            if (!direcao) continue;  // result-set columns
            p.Direction = *direcao;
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
        Comando cmd(Conexao(), timeout, &reserva_);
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
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeout),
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
        reserva_.Libera();
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    Reserva reserva_;  // a statement handle of dbc_ kept between statements
    std::string stringConexao_;
    SQLHDBC leitura_ = SQL_NULL_HDBC;
    LeituraOdbc* ativa_ = nullptr;  // the reading open on leitura_
    bool leituraFalhou_ = false;
};

}  // namespace

std::unique_ptr<TADOConnection> CriaConexaoOdbc() {
    return std::make_unique<OdbcConnection>();
}

}  // namespace tav
