/*
 * Gives the service ADO-style data access over the connection's back end. TField holds one typed
 * value and turns it into text, an integer or a float. TParameter does the same over a variant,
 * and TParameters finds parameters by name, ignoring case and a leading '@'. TADOQuery sends its
 * SQL text through the connection in one of two ways: as a whole result held in memory, or, with a
 * server cursor, as a forward reading fetched one row ahead. TADOStoredProc reads or runs a
 * procedure's parameters, and each back-end call goes through Repassa.
 */
#include "database/ado.hpp"

#include <cmath>
#include <limits>

#include "text/codepage.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"
#include "text/helpers.hpp"

namespace tav {

namespace {

// Only one leading '@' is removed, so "@DescrLog" and "DescrLog" match in FindParam.
std::string_view SemArroba(std::string_view nome) {
    if (!nome.empty() && nome.front() == '@') nome.remove_prefix(1);
    return nome;
}

// Days since 30/12/1899, the date-time number of the system's heritage.
double DiasDesde1899(const DataHora& d) {
    // The time of day becomes a fraction of 86,400,000 ms. For example, 12:00 gives 0.5, so
    // 01/01/1900 12:00 gives 2 + 0.5 = 2.5, and 30/12/1899 00:00 gives 0.
    const double fracao =
        (d.Hora * 3600000.0 + d.Minuto * 60000.0 + d.Segundo * 1000.0 + d.Milissegundo) /
        86400000.0;
    return static_cast<double>(DiasDesde1970(d.Ano, d.Mes, d.Dia) - DiasDesde1970(1899, 12, 30)) +
           fracao;
}

// nearbyint rounds in the current rounding mode. The negated test also rejects NaN, because every
// comparison with NaN is false.
int32_t ParaInt32(double valor) {
    const double arredondado = std::nearbyint(valor);
    if (!(arredondado >= std::numeric_limits<int32_t>::min() &&
          arredondado <= std::numeric_limits<int32_t>::max())) {
        throw Error("'" + FloatParaTexto(valor) + "' is not a valid integer value");
    }
    return static_cast<int32_t>(arredondado);
}

}  // namespace

// ---------------------------------------------------------------------------
// TField

TField TField::Texto(std::string valor) {
    TField f;
    f.tipo_ = TipoCampo::Texto;
    f.texto_ = std::move(valor);
    return f;
}

TField TField::Inteiro(int64_t valor) {
    TField f;
    f.tipo_ = TipoCampo::Inteiro;
    f.inteiro_ = valor;
    return f;
}

TField TField::Real(double valor) {
    TField f;
    f.tipo_ = TipoCampo::Real;
    f.real_ = valor;
    return f;
}

TField TField::Logico(bool valor) {
    TField f;
    f.tipo_ = TipoCampo::Logico;
    // A boolean is kept as 0 or 1 in inteiro_, so AsInteger and AsFloat read it the same way as an
    // integer.
    f.inteiro_ = valor ? 1 : 0;
    return f;
}

// The type is passed in, so this one factory serves the DataHora, Data and Hora kinds.
TField TField::Data(TipoCampo tipo, const DataHora& valor) {
    TField f;
    f.tipo_ = tipo;
    f.data_ = valor;
    return f;
}

std::string TField::AsString() const {
    switch (tipo_) {
        case TipoCampo::Nulo:
            return {};
        case TipoCampo::Inteiro:
            return std::to_string(inteiro_);
        case TipoCampo::Real:
            return FloatParaTexto(real_);
        case TipoCampo::Logico:
            // A logical field reads as "True" or "False"; a null field gives an empty string.
            return inteiro_ ? "True" : "False";
        case TipoCampo::DataHora:
            return DataHoraParaTexto(data_);
        case TipoCampo::Data:
            return DataParaTexto(data_);
        case TipoCampo::Hora:
            return HoraParaTexto(data_);
        case TipoCampo::Texto:
            return texto_;
    }
    return {};
}

int32_t TField::AsInteger() const {
    switch (tipo_) {
        case TipoCampo::Inteiro:
        case TipoCampo::Logico:
            // inteiro_ is 64-bit. A value such as 3000000000 does not fit in int32_t and raises.
            if (inteiro_ < std::numeric_limits<int32_t>::min() ||
                inteiro_ > std::numeric_limits<int32_t>::max()) {
                throw Error("'" + std::to_string(inteiro_) + "' is not a valid integer value");
            }
            return static_cast<int32_t>(inteiro_);
        case TipoCampo::Texto:
            return TextoParaInteiro(texto_);
        default:  // NULL (0), a real, a date or time: their number, rounded
            return ParaInt32(AsFloat());
    }
}

double TField::AsFloat() const {
    switch (tipo_) {
        case TipoCampo::Nulo:
            return 0;
        case TipoCampo::Inteiro:
        case TipoCampo::Logico:
            return static_cast<double>(inteiro_);
        case TipoCampo::Real:
            return real_;
        case TipoCampo::DataHora:
        case TipoCampo::Data:
            return DiasDesde1899(data_);
        // The date is forced to the day-zero date, so only the time fraction remains: 06:00 gives
        // 0.25.
        case TipoCampo::Hora: {
            DataHora d = data_;
            d.Ano = 1899, d.Mes = 12, d.Dia = 30;
            return DiasDesde1899(d);
        }
        case TipoCampo::Texto:
            return TextoParaFloat(texto_);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Parameters

std::string TParameter::AsString() const {
    struct Visitante {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        // Wide text goes back to the code page before it is returned.
        std::string operator()(const std::u16string& s) const { return Utf16ToCp1252(s); }
        std::string operator()(int32_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FloatParaTexto(v); }
    };
    return std::visit(Visitante{}, Value);
}

int32_t TParameter::AsInteger() const {
    struct Visitante {
        int32_t operator()(std::monostate) const { return 0; }
        int32_t operator()(const std::string& s) const { return TextoParaInteiro(s); }
        int32_t operator()(const std::u16string& s) const {
            return TextoParaInteiro(Utf16ToCp1252(s));
        }
        int32_t operator()(int32_t v) const { return v; }
        // A double parameter goes through the same rounding and range check as a field.
        int32_t operator()(double v) const { return ParaInt32(v); }
    };
    return std::visit(Visitante{}, Value);
}

// The search is linear, and the first match wins, so of two parameters with the same name only the
// earlier one is ever found.
TParameter* TParameters::FindParam(std::string_view nome) {
    for (auto& p : lista_) {
        if (SameTextAscii(SemArroba(p.Name), SemArroba(nome))) return &p;
    }
    return nullptr;
}

const TParameter* TParameters::FindParam(std::string_view nome) const {
    // The const overload reuses the mutable search, which changes nothing.
    return const_cast<TParameters*>(this)->FindParam(nome);
}

TParameter& TParameters::ParamByName(std::string_view nome) {
    if (TParameter* p = FindParam(nome)) return *p;
    throw Error("Parameter '" + std::string(nome) + "' not found.");
}

const TParameter& TParameters::ParamByName(std::string_view nome) const {
    return const_cast<TParameters*>(this)->ParamByName(nome);
}

// A new parameter is always appended, even when one with the same name already exists.
TParameter& TParameters::CreateParameter(std::string nome, TFieldType tipo,
                                         TParameterDirection direcao, int tamanho) {
    TParameter p;
    p.Name = std::move(nome);
    p.DataType = tipo;
    p.Direction = direcao;
    p.Size = tamanho;
    lista_.push_back(std::move(p));
    return lista_.back();
}

// ---------------------------------------------------------------------------
// Query

void TSQLLines::SetText(std::string texto) {
    // Every earlier line is replaced by this single text.
    linhas_.clear();
    linhas_.push_back(std::move(texto));
}

std::string TSQLLines::Text() const {
    std::string texto;
    for (size_t i = 0; i < linhas_.size(); ++i) {
        // Lines are joined with CRLF and no separator follows the last one: {"select * ", "from
        // V"} becomes "select * \r\nfrom V".
        if (i > 0) texto += "\r\n";
        texto += linhas_[i];
    }
    return texto;
}

TADOQuery::TADOQuery(TADOConnection& connection, std::string name)
    : connection_(&connection), name_(std::move(name)) {}

namespace {

// A back end's operation: its failure is the database's text, raised again
// with the connection's secrets masked.
template <typename Operacao>
auto Repassa(const TADOConnection& conexao, Operacao&& operacao) -> decltype(operacao()) {
    // The operation's result is passed through unchanged; only failures are intercepted.
    try {
        return operacao();
    } catch (const std::exception& falha) {
        conexao.SegredosOcultos().Relanca(falha);
    }
}

class LeituraResultado : public TLeitura {
  public:
    explicit LeituraResultado(TResultado r) : r_(std::move(r)) {}
    const std::vector<std::string>& Colunas() const override { return r_.Colunas; }
    int Total() const override { return static_cast<int>(r_.Linhas.size()); }
    bool Proxima(std::vector<TField>& linha) override {
        // Returns false once every row has been handed over. Total still counts all rows, because
        // the moved-from entries stay in the vector.
        if (proxima_ >= r_.Linhas.size()) return false;
        // Each row is handed over once: what was read is released as it goes.
        linha = std::move(r_.Linhas[proxima_++]);
        return true;
    }

  private:
    TResultado r_;
    size_t proxima_ = 0;
};

}  // namespace

std::unique_ptr<TLeitura> LeituraEmMemoria(TResultado resultado) {
    return std::make_unique<LeituraResultado>(std::move(resultado));
}

// The whole query runs here, and its result is then served one row at a time.
std::unique_ptr<TLeitura> TADOConnection::AbreLeitura(const std::string& sql, int timeout) {
    return LeituraEmMemoria(ExecutaConsulta(sql, timeout));
}

void TADOQuery::Open() {
    Close();
    // The first row is fetched at once, so Eof is known as soon as Open returns.
    if (CursorLocation == TCursorLocation::clUseServer) {
        leitura_ = Repassa(*connection_,
                           [&] { return connection_->AbreLeitura(SQL.Text(), CommandTimeout); });
        fim_ = true;  // stays so if the first read fails
        fim_ = !Repassa(*connection_, [&] { return leitura_->Proxima(atual_); });
    } else {
        // Without a server cursor, every row is held in resultado_ and read by index.
        resultado_ = Repassa(
            *connection_, [&] { return connection_->ExecutaConsulta(SQL.Text(), CommandTimeout); });
    }
    linha_ = 0;
    ativo_ = true;
}

int64_t TADOQuery::ExecSQL() {
    // Any open result is dropped before the command runs.
    Close();
    return Repassa(*connection_,
                   [&] { return connection_->ExecutaComando(SQL.Text(), CommandTimeout); });
}

// After Close there is no reading, so Eof is true because the empty result has 0 rows.
void TADOQuery::Close() {
    resultado_ = {};
    leitura_.reset();
    atual_.clear();
    fim_ = false;
    linha_ = 0;
    ativo_ = false;
}

int TADOQuery::RecordCount() const {
    if (leitura_) return leitura_->Total();
    return static_cast<int>(resultado_.Linhas.size());
}

bool TADOQuery::Eof() const {
    if (leitura_) return fim_;
    return linha_ >= resultado_.Linhas.size();
}

void TADOQuery::First() {
    // A forward reading goes back to its first row only by running again.
    if (leitura_ && linha_ > 0) {
        Open();
        return;
    }
    linha_ = 0;
}

// linha_ counts the rows passed in both modes. In reading mode, the following row is also fetched
// into atual_.
void TADOQuery::Next() {
    if (Eof()) return;
    ++linha_;
    if (leitura_) {
        fim_ = true;  // stays so if the read fails
        fim_ = !Repassa(*connection_, [&] { return leitura_->Proxima(atual_); });
    }
}

const TField* TADOQuery::FindField(std::string_view nome) const {
    // At Eof a known column yields this shared null field instead of indexing past the rows;
    // nullptr means only that no column has that name.
    static const TField nulo;
    const auto& colunas = FieldNames();
    for (size_t i = 0; i < colunas.size(); ++i) {
        if (SameTextAscii(colunas[i], nome)) {
            if (Eof()) return &nulo;
            // The column index i serves both the fetched row and the held rows.
            return leitura_ ? &atual_[i] : &resultado_.Linhas[linha_][i];
        }
    }
    return nullptr;
}

const TField& TADOQuery::FieldByName(std::string_view nome) const {
    if (const TField* f = FindField(nome)) return *f;
    // When the component has a name it leads the message, as in "qryRegistros: Field 'x' not
    // found".
    std::string mensagem = name_.empty() ? std::string() : name_ + ": ";
    throw Error(mensagem + "Field '" + std::string(nome) + "' not found");
}

// ---------------------------------------------------------------------------
// Stored procedure

TADOStoredProc::TADOStoredProc(TADOConnection& connection, std::string name)
    : connection_(&connection), name_(std::move(name)) {}

void TADOStoredProc::Refresh() {
    // The parameter list is replaced as a whole by the one the back end reports for ProcedureName.
    auto lista = Repassa(*connection_, [&] {
        return connection_->LeParametrosProcedimento(ProcedureName, CommandTimeout);
    });
    Parameters.Lista() = std::move(lista);
}

void TADOStoredProc::ExecProc() {
    Repassa(*connection_, [&] {
        connection_->ExecutaProcedimento(ProcedureName, Parameters.Lista(), CommandTimeout);
    });
}

// Wraps the text in single quotes and doubles each quote inside it: O'Brien becomes 'O''Brien'.
std::string QuotedStr(std::string_view texto) {
    std::string r;
    r.reserve(texto.size() + 2);
    r += '\'';
    for (char c : texto) {
        r += c;
        if (c == '\'') r += '\'';
    }
    r += '\'';
    return r;
}

}  // namespace tav
