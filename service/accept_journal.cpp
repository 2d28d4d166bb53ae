#include "service/accept_journal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "database/bookkeeping.hpp"
#include "logging/text_log.hpp"
#include "platform/durable_file.hpp"
#include "routines/frame.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

constexpr std::string_view kCabecalho = "TAVACEI3";
// Files written before the event's fingerprint (2) and before the site's own
// names (1) were kept; read, never written.
constexpr std::string_view kCabecalhosAnteriores[] = {"TAVACEI2", "TAVACEI1"};
// Keyed by the configuration's text (older files, and their entries carried).
constexpr char kAdicao = 'A';
constexpr char kRemocao = 'R';
// Keyed by the site's own names.
constexpr char kAdicaoPropria = 'B';
constexpr char kRemocaoPropria = 'D';
// The same with the event's fingerprint and when the acceptance came in.
constexpr char kAdicaoEvento = 'E';
// More zeros in a row than any record holds (its empty fields' lengths): at
// the file's end, the room left after the records.
constexpr size_t kZerosDaFolga = 16;
// No record comes near this; a length beyond it is damage, not data.
constexpr uint32_t kMaiorRegistro = 1u << 20;

constexpr std::array<uint32_t, 256> TabelaCrc() {
    std::array<uint32_t, 256> tabela{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tabela[i] = c;
    }
    return tabela;
}

// CRC-32 (IEEE 802.3, as zlib computes it).
uint32_t Crc32(std::string_view dados) {
    static constexpr std::array<uint32_t, 256> tabela = TabelaCrc();
    uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : dados) c = tabela[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void Acrescenta32(std::string& saida, uint32_t valor) {
    for (int i = 0; i < 4; ++i) saida += static_cast<char>((valor >> (8 * i)) & 0xFFu);
}

uint32_t Le32(std::string_view dados, size_t posicao) {
    uint32_t valor = 0;
    for (int i = 0; i < 4; ++i)
        valor |= static_cast<uint32_t>(static_cast<unsigned char>(dados[posicao + i])) << (8 * i);
    return valor;
}

void AcrescentaCampo(std::string& saida, std::string_view campo) {
    Acrescenta32(saida, static_cast<uint32_t>(campo.size()));
    saida += campo;
}

std::string Codifica(char tipo, std::span<const std::string_view> campos) {
    std::string carga(1, tipo);
    for (const std::string_view campo : campos) AcrescentaCampo(carga, campo);
    std::string registro;
    Acrescenta32(registro, static_cast<uint32_t>(carga.size()));
    Acrescenta32(registro, Crc32(carga));
    return registro + carga;
}

std::string Codifica(char tipo, std::initializer_list<std::string_view> campos) {
    return Codifica(tipo, std::span<const std::string_view>(campos.begin(), campos.size()));
}

std::string Texto64(int64_t valor) {
    std::string r;
    const auto v = static_cast<uint64_t>(valor);
    for (int i = 0; i < 8; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFFu);
    return r;
}

int64_t Le64(std::string_view dados) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < dados.size(); ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(dados[i])) << (8 * i);
    return static_cast<int64_t>(v);
}

// An addition as this version writes it: 'E' for the site's own names, 'A'
// (carried from older files) for the configuration's text, both with the
// event's fingerprint and the receipt time.
std::string CodificaAdicao(const ChaveSite& site, const EnvioAceito& v) {
    const std::string recebido = Texto64(v.RecebidoEm);
    // An entry carried under the configuration's names keeps its event and
    // receipt time too (only files with this header hold 10 fields in 'A').
    return Codifica(site.Propria ? kAdicaoEvento : kAdicao,
                    {site.Servidor, site.Banco, v.Rotina, v.Registro, v.DtIntegracao, v.Protocolo,
                     v.DescrRetorno, v.StatusCode, v.Impressao, recebido});
}

// The fields of a payload after its type byte; false when it does not parse.
bool LeCampos(std::string_view carga, std::vector<std::string>& campos) {
    size_t p = 1;
    while (p < carga.size()) {
        if (carga.size() - p < 4) return false;
        const uint32_t n = Le32(carga, p);
        p += 4;
        if (carga.size() - p < n) return false;
        campos.emplace_back(carga.substr(p, n));
        p += n;
    }
    return true;
}

std::string TextoErrno(int codigo) {
    return FromSystemText(std::strerror(codigo == 0 ? EIO : codigo));
}

// One record read at a position.
struct Registro {
    size_t Tamanho = 0;  // header and payload
    char Tipo = 0;
    std::vector<std::string> Campos;
};

// The whole, sound record at p, if one is there: a plausible length within
// the data, the checksum and the fields of a known type.
std::optional<Registro> RegistroEm(std::string_view texto, size_t p) {
    if (texto.size() < p + 8) return std::nullopt;
    const uint32_t n = Le32(texto, p);
    if (n == 0 || n > kMaiorRegistro || texto.size() - p - 8 < n) return std::nullopt;
    const std::string_view carga = texto.substr(p + 8, n);
    if (Crc32(carga) != Le32(texto, p + 4)) return std::nullopt;
    Registro r;
    r.Tamanho = 8 + n;
    r.Tipo = carga[0];
    if (!LeCampos(carga, r.Campos)) return std::nullopt;
    const bool adicao = r.Tipo == kAdicao || r.Tipo == kAdicaoPropria;
    const bool remocao = r.Tipo == kRemocao || r.Tipo == kRemocaoPropria;
    if ((adicao && r.Campos.size() == 8) || (remocao && r.Campos.size() == 4)) return r;
    if ((r.Tipo == kAdicaoEvento || r.Tipo == kAdicao) && r.Campos.size() == 10 &&
        r.Campos[9].size() == 8)
        return r;
    return std::nullopt;
}

// The next sound record after p, or npos.
size_t ProximoRegistro(std::string_view texto, size_t p) {
    for (size_t q = p + 1; q + 8 <= texto.size(); ++q) {
        if (RegistroEm(texto, q)) return q;
    }
    return std::string_view::npos;
}

bool SoZeros(std::string_view texto, size_t desde) {
    return desde >= texto.size() || texto.find_first_not_of('\0', desde) == std::string_view::npos;
}

std::string Numero(uint64_t n) {
    return std::to_string(n);
}

}  // namespace

std::string ArquivoDiario(std::string_view arquivoCfg) {
    const std::string cfg(arquivoCfg);
    const size_t barra = cfg.find_last_of("/\\");
    const size_t ponto = cfg.rfind('.');
    const bool temExtensao =
        ponto != std::string::npos && (barra == std::string::npos || ponto > barra);
    return (temExtensao ? cfg.substr(0, ponto) : cfg) + ".Aceites.jnl";
}

LeituraDiario LeDiario(const std::string& caminho) {
    LeituraDiario r;
    std::string dados;
    {
        struct Fecha {
            void operator()(std::FILE* f) const { std::fclose(f); }
        };
        errno = 0;
        std::unique_ptr<std::FILE, Fecha> f(AbreArquivo(caminho, "rb"));
        if (!f) {
            if (errno != ENOENT) throw Error(TextoErrno(errno));
            return r;
        }
        char bloco[65536];
        size_t n;
        while ((n = std::fread(bloco, 1, sizeof bloco, f.get())) > 0) dados.append(bloco, n);
        if (std::ferror(f.get())) throw Error(TextoErrno(errno));
    }
    const auto algumCabecalho = [](auto&& condicao) {
        if (condicao(kCabecalho)) return true;
        for (const std::string_view c : kCabecalhosAnteriores)
            if (condicao(c)) return true;
        return false;
    };
    if (dados.size() < kCabecalho.size()) {
        // Empty, or a header torn while the file was first made.
        if (!algumCabecalho([&](std::string_view c) { return c.starts_with(dados); }))
            throw Error(U"cabeçalho desconhecido"_cp);
        return r;
    }
    const std::string_view texto(dados);
    if (!algumCabecalho([&](std::string_view c) { return texto.starts_with(c); })) {
        // Someone else's file: never overwritten.
        throw Error(U"cabeçalho desconhecido"_cp);
    }

    const auto localiza = [&](const ChaveSite& site, std::string_view rotina,
                              std::string_view registro) {
        return std::find_if(r.Entradas.begin(), r.Entradas.end(), [&](const auto& e) {
            return e.Site == site && e.Envio.Rotina == rotina && e.Envio.Registro == registro;
        });
    };
    size_t p = kCabecalho.size();
    while (p < texto.size()) {
        const auto registro = RegistroEm(texto, p);
        if (!registro) {
            // A zero length with nothing but zeros after it is the room left.
            if (SoZeros(texto, p)) break;
            const size_t seguinte = ProximoRegistro(texto, p);
            if (seguinte == std::string_view::npos) {
                // Nothing sound after it. Only a record the file ends inside
                // of (its header cut short, or its length running past the
                // end) is a torn write; a whole record that does not check
                // (a changed byte of its payload, checksum or length) may be
                // an acceptance, and is damage. A file that ends in its room
                // of zeros (longer than any run of zeros a record holds) was
                // not cut short: a length running past its end was changed.
                const size_t resto = texto.size() - p;
                const uint32_t n = resto >= 8 ? Le32(texto, p) : 0;
                const bool cortado = resto < 8 || (n <= kMaiorRegistro && resto - 8 < n);
                const size_t ultimo = texto.find_last_not_of('\0');
                const bool folga =
                    ultimo == std::string_view::npos || texto.size() - ultimo > kZerosDaFolga;
                if (cortado && !folga) break;
            }
            if (!r.Danificado) {
                r.Danificado = true;
                r.Posicao = p;
                r.Defeito = seguinte == std::string_view::npos
                                ? U"último registro ilegível"_cp
                                : U"registro ilegível seguido de registros válidos"_cp;
            }
            if (seguinte == std::string_view::npos) break;
            p = seguinte;
            continue;
        }
        const auto& c = registro->Campos;
        switch (registro->Tipo) {
            case kAdicao:
            case kAdicaoPropria:
            case kAdicaoEvento: {
                LeituraDiario::Entrada e{{registro->Tipo != kAdicao, c[0], c[1]},
                                         {c[2], c[3], c[4], c[5], c[6], c[7]}};
                if (c.size() == 10) {
                    e.Envio.Impressao = c[8];
                    e.Envio.RecebidoEm = Le64(c[9]);
                }
                const auto i = localiza(e.Site, e.Envio.Rotina, e.Envio.Registro);
                if (i != r.Entradas.end()) r.Entradas.erase(i);
                r.Entradas.push_back(std::move(e));
                break;
            }
            default: {
                const auto i =
                    localiza({registro->Tipo == kRemocaoPropria, c[0], c[1]}, c[2], c[3]);
                if (i != r.Entradas.end()) r.Entradas.erase(i);
                break;
            }
        }
        p += registro->Tamanho;
    }
    return r;
}

namespace {

// The names of the "*.jnl" files in a folder that are files (links are not
// followed), in order.
std::vector<std::string> NomesDiarios(const std::filesystem::path& pasta) {
    namespace fs = std::filesystem;
    std::error_code erro;
    std::vector<std::string> nomes;
    for (fs::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro)) {
        const std::string nome = FromSystemText(it->path().filename().string());
        if (nome.size() > 4 && nome.ends_with(".jnl") &&
            it->symlink_status(erro).type() == fs::file_type::regular)
            nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

}  // namespace

std::vector<DiarioEncontrado> DiariosDaPasta(const std::string& pasta) {
    std::vector<DiarioEncontrado> r;
    for (const std::string& nome : NomesDiarios(ToSystemPath(pasta))) {
        DiarioEncontrado d;
        d.Caminho = pasta + nome;
        try {
            const LeituraDiario l = LeDiario(d.Caminho);
            d.Vivas = l.Entradas.size();
            d.Danificado = l.Danificado;
            d.Posicao = l.Posicao;
            d.Defeito = l.Defeito;
        } catch (const std::exception& falha) {
            d.Erro = falha.what();
        }
        r.push_back(std::move(d));
    }
    return r;
}

DiarioAceites::DiarioAceites(std::string caminho) : caminho_(std::move(caminho)) {}

DiarioAceites::~DiarioAceites() = default;

void DiarioAceites::Falha(const std::string& acao, const std::string& texto) {
    arquivo_.reset();
    motivo_ =
        U"Diário de envios aceitos "_cp + caminho_ + U" não pode ser "_cp + acao + ": " + texto;
    throw AceitesIndisponiveis(motivo_);
}

void DiarioAceites::Prepara() {
    if (arquivo_) return;
    if (!carregado_) Carrega();
    if (danificado_) return;  // left as it is for the operator
    Reescreve();
}

void DiarioAceites::Le() {
    if (!carregado_) Carrega();
}

std::vector<ChaveSite> DiarioAceites::Sites() const {
    std::vector<ChaveSite> r;
    for (const Entrada& e : entradas_)
        if (std::find(r.begin(), r.end(), e.Site) == r.end()) r.push_back(e.Site);
    return r;
}

void DiarioAceites::Carrega() {
    LeituraDiario lido;
    try {
        lido = LeDiario(caminho_);
    } catch (const std::exception& falha) {
        Falha("lido", falha.what());
    }
    entradas_ = std::move(lido.Entradas);
    danificado_ = lido.Danificado;
    posicaoDano_ = lido.Posicao;
    defeito_ = std::move(lido.Defeito);
    // What follows the last whole record (a torn write) is dropped by the
    // rewrite that comes next; a damaged file is never rewritten.
    carregado_ = true;
}

std::string TextoDanoDiario(std::string_view caminho, uint64_t posicao, std::string_view defeito) {
    return U"Diário de envios aceitos "_cp + std::string(caminho) + " danificado no byte " +
           Numero(posicao) + ": " + std::string(defeito);
}

std::string DiarioAceites::TextoDano() const {
    return TextoDanoDiario(caminho_, posicaoDano_, defeito_);
}

std::string DiarioAceites::Recomeca(const DataHora& agora) {
    if (!carregado_) Carrega();
    if (!danificado_)
        throw Error(U"Diário de envios aceitos "_cp + caminho_ + U" não está danificado"_cp);
    const std::string base = caminho_ + "." + CarimboCopia(agora);
    std::string copia = base + ".danificado";
    // A copy, not a rename: should this stop half way, the damaged file is
    // still in place and the instance still relays nothing, and a run again
    // (within the same second too) makes a copy of its own.
    std::error_code erro;
    for (int n = 2;; ++n) {
        std::filesystem::copy_file(ToSystemPath(caminho_), ToSystemPath(copia),
                                   std::filesystem::copy_options::none, erro);
        if (erro != std::errc::file_exists || n > 1000) break;
        copia = base + "-" + std::to_string(n) + ".danificado";
    }
    if (erro) {
        throw Error(U"Diário de envios aceitos "_cp + caminho_ + U" não pode ser copiado para "_cp +
                    copia + ": " + FromSystemText(erro.message()));
    }
    {
        errno = 0;
        std::unique_ptr<std::FILE, Fecha> f(AbreArquivo(copia, "r+b"));
        if (f) SincronizaArquivo(f.get());
    }
    danificado_ = false;
    try {
        Reescreve();
    } catch (...) {
        danificado_ = true;
        throw;
    }
    return copia;
}

void DiarioAceites::Reescreve() {
    arquivo_.reset();
    const std::string temporario = caminho_ + ".tmp";
    std::string dados(kCabecalho);
    for (const Entrada& e : entradas_) dados += CodificaAdicao(e.Site, e.Envio);
    const uint64_t usados = dados.size();
    // Whole blocks of the file system's usual size.
    const uint64_t capacidade = (usados + kFolga + 4095) / 4096 * 4096;
    dados.resize(capacidade, '\0');
    try {
        {
            errno = 0;
            std::unique_ptr<std::FILE, Fecha> f(AbreArquivo(temporario, "wb"));
            if (!f) Falha("gravado", TextoErrno(errno));
            if (std::fwrite(dados.data(), 1, dados.size(), f.get()) != dados.size())
                Falha("gravado", TextoErrno(errno));
            SincronizaArquivo(f.get());
            if (std::fclose(f.release()) != 0) Falha("gravado", TextoErrno(errno));
        }
        SubstituiArquivo(ToSystemPath(temporario), ToSystemPath(caminho_));
        errno = 0;
        arquivo_.reset(AbreArquivo(caminho_, "r+b"));
        if (!arquivo_ || std::fseek(arquivo_.get(), static_cast<long>(usados), SEEK_SET) != 0)
            Falha("gravado", TextoErrno(errno));
    } catch (const AceitesIndisponiveis&) {
        throw;
    } catch (const std::exception& falha) {
        Falha("gravado", falha.what());
    }
    tamanho_ = usados;
    capacidade_ = capacidade;
    motivo_.clear();
}

void DiarioAceites::Acrescenta(const std::string& registro, bool sincroniza) {
    if (!arquivo_) throw AceitesIndisponiveis(motivo_);
    if (tamanho_ + registro.size() > capacidade_) {
        // No room left: the file made anew from memory, which already holds
        // this change, carries it.
        Reescreve();
        return;
    }
    try {
        errno = 0;
        if (std::fwrite(registro.data(), 1, registro.size(), arquivo_.get()) != registro.size())
            Falha("gravado", TextoErrno(errno));
        if (sincroniza) {
            SincronizaDados(arquivo_.get());
        } else if (std::fflush(arquivo_.get()) != 0) {
            Falha("gravado", TextoErrno(errno));
        }
    } catch (const AceitesIndisponiveis&) {
        throw;
    } catch (const std::exception& falha) {
        // A part of the record may be on the disk; the rewrite of the next
        // Prepara replaces the file from memory.
        Falha("gravado", falha.what());
    }
    tamanho_ += registro.size();
}

std::vector<DiarioAceites::Entrada>::const_iterator DiarioAceites::Localiza(
    const ChaveSite& site, std::string_view Rotina, std::string_view Registro) const {
    return std::find_if(entradas_.begin(), entradas_.end(), [&](const Entrada& e) {
        return e.Site == site && e.Envio.Rotina == Rotina && e.Envio.Registro == Registro;
    });
}

std::vector<EnvioAceito> DiarioAceites::Pendentes(const ChaveSite& site) const {
    std::vector<EnvioAceito> r;
    for (const Entrada& e : entradas_) {
        if (e.Site == site) r.push_back(e.Envio);
    }
    return r;
}

bool DiarioAceites::Contem(const ChaveSite& site, std::string_view Rotina,
                           std::string_view Registro) const {
    return Localiza(site, Rotina, Registro) != entradas_.end();
}

void DiarioAceites::Guarda(const ChaveSite& site, const EnvioAceito& envio) {
    const auto i = Localiza(site, envio.Rotina, envio.Registro);
    if (i != entradas_.end()) entradas_.erase(i);
    entradas_.push_back({site, envio});
    if (danificado_) throw AceitesIndisponiveis(TextoDano());
    Acrescenta(CodificaAdicao(site, envio), true);
}

void DiarioAceites::Esquece(const ChaveSite& site, std::string_view Rotina,
                            std::string_view Registro) {
    const auto i = Localiza(site, Rotina, Registro);
    if (i == entradas_.end()) return;
    entradas_.erase(i);
    // The damaged file stays as it was found; the mark is merely written
    // once more after the next start.
    if (danificado_) return;
    // Not synced: a removal lost to a crash only makes the same mark be
    // written once more at the next start, and the next addition's sync
    // carries it to the disk anyway.
    Acrescenta(Codifica(site.Propria ? kRemocaoPropria : kRemocao,
                        {site.Servidor, site.Banco, Rotina, Registro}),
               false);
}

void DiarioAceites::ConsultaPasta() {
    alheias_.clear();
    outros_.clear();
    const size_t barra = caminho_.find_last_of("/\\");
    const std::string pasta =
        barra == std::string::npos ? std::string() : caminho_.substr(0, barra + 1);
    for (const std::string& nome : NomesDiarios(ToSystemPath(pasta.empty() ? "." : pasta))) {
        if (pasta + nome == caminho_) continue;
        DiarioEncontrado d;
        d.Caminho = pasta + nome;
        try {
            LeituraDiario l = LeDiario(d.Caminho);
            d.Vivas = l.Entradas.size();
            d.Danificado = l.Danificado;
            d.Posicao = l.Posicao;
            d.Defeito = l.Defeito;
            for (Entrada& e : l.Entradas) alheias_.emplace_back(outros_.size(), std::move(e));
        } catch (const std::exception& falha) {
            d.Erro = falha.what();
        }
        outros_.push_back(std::move(d));
    }
}

std::optional<DiarioAceites::Achado> DiarioAceites::ProcuraEvento(
    std::string_view Rotina, std::string_view Registro, std::string_view Impressao,
    std::initializer_list<const ChaveSite*> sites) const {
    const auto mesmo = [&](const Entrada& e) {
        if (e.Envio.Registro != Registro || e.Envio.Rotina != Rotina) return false;
        if (!e.Envio.Impressao.empty()) return !Impressao.empty() && e.Envio.Impressao == Impressao;
        for (const ChaveSite* site : sites)
            if (site && e.Site == *site) return true;
        return false;
    };
    if (!Impressao.empty()) {
        for (const Entrada& e : entradas_)
            if (!e.Envio.Impressao.empty() && mesmo(e)) return Achado{e.Envio, caminho_, true};
    }
    for (const auto& [diario, e] : alheias_)
        if (mesmo(e)) return Achado{e.Envio, outros_[diario].Caminho, false};
    return std::nullopt;
}

void DiarioAceites::EsqueceEvento(const EnvioAceito& envio) {
    if (envio.Impressao.empty()) return;
    std::vector<ChaveSite> sites;
    for (const Entrada& e : entradas_) {
        if (e.Envio.Registro == envio.Registro && e.Envio.Rotina == envio.Rotina &&
            e.Envio.Impressao == envio.Impressao)
            sites.push_back(e.Site);
    }
    for (const ChaveSite& site : sites) Esquece(site, envio.Rotina, envio.Registro);
}

std::vector<EnvioAceito> AceitesDaFilial::Pendentes() const {
    std::vector<EnvioAceito> r = diario_.Pendentes(propria_);
    for (EnvioAceito& e : diario_.Pendentes(configuracao_)) {
        if (!diario_.Contem(propria_, e.Rotina, e.Registro)) r.push_back(std::move(e));
    }
    return r;
}

void MarcaAceitesPendentes(AceitesDaFilial& aceites, TADOQuery& qryAtualiza, const LogTexto& log) {
    for (const EnvioAceito& e : aceites.Pendentes()) {
        const std::string nome = e.Rotina + " Registro " + e.Registro;
        const std::string tabela = rotinas::TabelaDaRotina(e.Rotina);
        // What the table holds decides: a mark written by someone else
        // stands, and the entry stays to tell of the acceptance.
        try {
            const MarcaAtual atual = LeMarca(qryAtualiza, tabela, e.Registro);
            // The column holds the protocol as the mark cut it.
            if (atual.FlagIntegracao == "N" ||
                (atual.FlagIntegracao == "S" && atual.Protocolo != ProtocoloDaMarca(e.Protocolo))) {
                log.GravaLogTexto(U"Envio já Aceito não marcado - "_cp + nome + " Protocolo " +
                                  e.Protocolo + U": já marcado '"_cp + atual.FlagIntegracao +
                                  "' Protocolo " + atual.Protocolo + ", mantido");
                continue;
            }
        } catch (const std::exception& falha) {
            log.GravaLogTexto("Erro de Rotina - " + e.Rotina + ": " + falha.what());
            continue;
        }
        log.GravaLogTexto(U"Marcando Envio já Aceito - "_cp + nome + " Protocolo " + e.Protocolo);
        const std::optional<int64_t> linhas =
            rotinas::MarcaAceite(qryAtualiza, log, tabela, e.Registro, e);
        if (linhas && *linhas > 0) {
            aceites.Esquece(e.Rotina, e.Registro);
        } else if (linhas) {
            log.GravaLogTexto("Erro de Rotina - " + e.Rotina +
                              U": Envio já Aceito não marcado - "_cp + nome + " Protocolo " +
                              e.Protocolo + ": nenhum registro atualizado");
        }
    }
}

}  // namespace tav
