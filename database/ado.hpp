#pragma once

// The service's database components, in the manner of ADO: a connection
// opened from a connection string, queries whose SQL is built line by line,
// and stored procedures named at run time with parameters set by name.
//
// TADOQuery and TADOStoredProc are the components the service keeps
// (qryRegistros, spAtualiza, ...). Every command goes through the
// TADOConnection they are bound to, which is the only class a back end
// implements (ODBC in odbc.hpp, an in-memory site database in the tests); only
// a query open with a server-side cursor holds a reading of the back end's. A component outlives
// the connection's Close/Open, so the same components serve every site in turn.
//
// All texts are Windows-1252 byte strings, except wide parameter values
// (std::u16string), which reach the server without passing through the code
// page.
//
// Failures raise tav::Error with the database's own text (vendor tags removed),
// the connection's secrets masked (TADOConnection::OcultaSegredos).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/formats.hpp"
#include "text/secrets.hpp"

namespace tav {

// ---------------------------------------------------------------------------
// Field values

// What a column held, as far as its text form and numeric reads care.
enum class TipoCampo {
    Nulo,      // SQL NULL
    Inteiro,   // tinyint, smallint, int, bigint
    Real,      // float, real, decimal, numeric, money
    Logico,    // bit
    DataHora,  // datetime, smalldatetime, datetime2
    Data,      // date
    Hora,      // time
    Texto,     // character types and anything else read as text
};

// One column value of one row. Copyable and self-contained.
class TField {
  public:
    TField() = default;  // NULL
    static TField Texto(std::string valor);
    static TField Inteiro(int64_t valor);
    static TField Real(double valor);
    static TField Logico(bool valor);
    static TField Data(TipoCampo tipo, const DataHora& valor);  // DataHora, Data or Hora

    TipoCampo Tipo() const { return tipo_; }
    bool IsNull() const { return tipo_ == TipoCampo::Nulo; }

    // The column's text form: NULL -> ""; integers in decimal; reals in the
    // process number format (FloatParaTexto); date-times "dd/mm/yyyy hh:nn:ss"
    // (date alone at midnight); dates "dd/mm/yyyy"; times "hh:nn:ss"; bit
    // "True"/"False"; texts as they are.
    std::string AsString() const;
    // NULL -> 0. A text is converted and raises the conversion's message on
    // bad text ("'12x' is not a valid integer value"); a real is rounded.
    int32_t AsInteger() const;
    // NULL -> 0. A text is read in the process number format; a date-time
    // gives days since 30/12/1899 with the time as fraction.
    double AsFloat() const;

  private:
    TipoCampo tipo_ = TipoCampo::Nulo;
    std::string texto_;
    int64_t inteiro_ = 0;
    double real_ = 0;
    DataHora data_{};
};

// A whole result set, read at once: the client keeps the rows, so that other
// commands can run on the same connection while a query is open (the driver
// allows one active statement per connection).
struct TResultado {
    std::vector<std::string> Colunas;
    std::vector<std::vector<TField>> Linhas;  // each as long as Colunas
};

// A result read forward, one row at a time, so that it need not be held whole.
// Total() is the number of rows the result held when it was opened (for a
// result read as it arrives, a count taken by the back end before the reading
// began).
class TLeitura {
  public:
    virtual ~TLeitura() = default;
    virtual const std::vector<std::string>& Colunas() const = 0;
    virtual int Total() const = 0;
    // The next row into linha (as long as Colunas); false at the end.
    virtual bool Proxima(std::vector<TField>& linha) = 0;
};

// A whole result as a TLeitura.
std::unique_ptr<TLeitura> LeituraEmMemoria(TResultado resultado);

// ---------------------------------------------------------------------------
// Parameters

enum class TParameterDirection { pdInput, pdInputOutput, pdOutput, pdReturnValue };

// Declared type of a parameter. ftUnknown: taken from the value when binding.
enum class TFieldType {
    ftUnknown,
    ftString,      // varchar / char
    ftWideString,  // nvarchar / nchar
    ftMemo,        // varchar(max) / text
    ftWideMemo,    // nvarchar(max) / ntext
    ftInteger,     // int, smallint, tinyint
    ftLargeint,    // bigint
    ftFloat,       // float, real, decimal, numeric, money
    ftBoolean,     // bit
    ftDateTime,    // datetime types
};

// A parameter value: NULL, a Windows-1252 text, a wide text, an integer or a
// real. A plain text literal assigns a std::string: p.Value = "USERTAV".
using TValorParametro = std::variant<std::monostate, std::string, std::u16string, int32_t, double>;

struct TParameter {
    std::string Name;  // as the server names it, with "@"
    TFieldType DataType = TFieldType::ftUnknown;
    TParameterDirection Direction = TParameterDirection::pdInput;
    int Size = 0;  // characters for texts; 0 = not declared
    TValorParametro Value;

    bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }
    // NULL -> ""; wide texts converted to Windows-1252; numbers as FloatParaTexto.
    std::string AsString() const;
    int32_t AsInteger() const;
};

class TParameters {
  public:
    // Lookup ignores letter case and a leading "@": "@FlagEnvia", "flagenvia".
    // ParamByName raises "Parameter '<name>' not found." when there is none.
    TParameter& ParamByName(std::string_view nome);
    const TParameter& ParamByName(std::string_view nome) const;
    TParameter* FindParam(std::string_view nome);
    const TParameter* FindParam(std::string_view nome) const;

    TParameter& CreateParameter(std::string nome, TFieldType tipo, TParameterDirection direcao,
                                int tamanho = 0);
    void Clear() { lista_.clear(); }
    int Count() const { return static_cast<int>(lista_.size()); }
    TParameter& operator[](int i) { return lista_.at(static_cast<size_t>(i)); }
    const TParameter& operator[](int i) const { return lista_.at(static_cast<size_t>(i)); }
    std::vector<TParameter>& Lista() { return lista_; }
    const std::vector<TParameter>& Lista() const { return lista_; }

  private:
    std::vector<TParameter> lista_;
};

// ---------------------------------------------------------------------------
// Connection: the back-end interface

class TADOConnection {
  public:
    virtual ~TADOConnection() = default;

    // Closes any open session, then connects with the given connection string.
    virtual void Open(const std::string& connectionString) = 0;
    // No effect when closed.
    virtual void Close() = 0;
    virtual bool Connected() const = 0;

    // What the components call. Time-outs in seconds (0 = none).
    // A command that returns rows: the first result set, whole.
    virtual TResultado ExecutaConsulta(const std::string& sql, int timeout) = 0;
    // A command that returns rows, for reading forward: the first result set,
    // which a back end may deliver as it arrives instead of whole. Other
    // commands may run on the connection while it is read. By default, the
    // whole result of ExecutaConsulta.
    virtual std::unique_ptr<TLeitura> AbreLeitura(const std::string& sql, int timeout);
    // A command without rows: the rows affected (-1 when the server does not say).
    virtual int64_t ExecutaComando(const std::string& sql, int timeout) = 0;
    // The parameter list of a stored procedure as the server declares it,
    // return value first. Raises when the procedure does not exist.
    virtual std::vector<TParameter> LeParametrosProcedimento(const std::string& nome,
                                                             int timeout) = 0;
    // Calls the procedure with the parameters in order; fills the values of
    // the output, input-output and return-value parameters.
    virtual void ExecutaProcedimento(const std::string& nome, std::vector<TParameter>& parametros,
                                     int timeout) = 0;

    // Masked in the failures the components raise: a server's message may
    // quote a value (a conversion's), a driver's its connection string.
    // Empty: nothing is masked.
    void OcultaSegredos(Segredos segredos) { segredos_ = std::move(segredos); }
    const Segredos& SegredosOcultos() const { return segredos_; }

  private:
    Segredos segredos_;
};

// ---------------------------------------------------------------------------
// Query component

// The statement text, line by line (ADO's SQL.Add). The text sent is the lines
// joined by CR LF.
class TSQLLines {
  public:
    void Add(std::string linha) { linhas_.push_back(std::move(linha)); }
    void Clear() { linhas_.clear(); }
    // Replaces the whole text with one entry, kept as written (no splitting).
    void SetText(std::string texto);
    std::string Text() const;
    const std::vector<std::string>& Linhas() const { return linhas_; }
    int Count() const { return static_cast<int>(linhas_.size()); }

  private:
    std::vector<std::string> linhas_;
};

// Where the rows of an open query are kept. clUseClient: all of them, read
// at Open. clUseServer: read forward as the loop moves on (TADOConnection::
// AbreLeitura), so a long result costs no more memory than a short one;
// First() then runs the statement again, and RecordCount is the count the
// back end took when the query was opened.
enum class TCursorLocation { clUseClient, clUseServer };

class TADOQuery {
  public:
    explicit TADOQuery(TADOConnection& connection, std::string name = {});

    TSQLLines SQL;
    int CommandTimeout = 30;  // seconds
    TCursorLocation CursorLocation = TCursorLocation::clUseClient;

    const std::string& Name() const { return name_; }
    TADOConnection& Connection() const { return *connection_; }

    // Runs the statement and keeps its rows; the cursor is on the first row.
    void Open();
    // Runs a statement without rows; returns the rows affected.
    int64_t ExecSQL();
    // Releases the rows. No effect when closed.
    void Close();
    bool Active() const { return ativo_; }

    int RecordCount() const;
    bool Eof() const;
    void First();
    void Next();

    // The named column of the current row, matched without regard to case.
    // At the end of the rows every column reads as NULL. Raises
    // "<query>: Field '<name>' not found" when the result has no such column,
    // and when the query is closed.
    const TField& FieldByName(std::string_view nome) const;
    // The same, or nullptr.
    const TField* FindField(std::string_view nome) const;
    const std::vector<std::string>& FieldNames() const {
        return leitura_ ? leitura_->Colunas() : resultado_.Colunas;
    }

  private:
    TADOConnection* connection_;
    std::string name_;
    TResultado resultado_;
    size_t linha_ = 0;
    bool ativo_ = false;
    // clUseServer: the open reading and its current row.
    std::unique_ptr<TLeitura> leitura_;
    std::vector<TField> atual_;
    bool fim_ = false;
};

// ---------------------------------------------------------------------------
// Stored-procedure component

class TADOStoredProc {
  public:
    explicit TADOStoredProc(TADOConnection& connection, std::string name = {});

    std::string ProcedureName;
    int CommandTimeout = 30;  // seconds
    TParameters Parameters;

    const std::string& Name() const { return name_; }
    TADOConnection& Connection() const { return *connection_; }

    // Replaces the parameter list with the server's declaration of
    // ProcedureName (all values NULL).
    void Refresh();
    // Calls ProcedureName with Parameters; output values are read back into
    // them.
    void ExecProc();
    // Nothing to release between calls; kept for the callers' sequence.
    void Close() {}

    TParameter& ParamByName(std::string_view nome) { return Parameters.ParamByName(nome); }

  private:
    TADOConnection* connection_;
    std::string name_;
};

// A text as an SQL string literal: in apostrophes, inner apostrophes doubled.
std::string QuotedStr(std::string_view texto);

}  // namespace tav
