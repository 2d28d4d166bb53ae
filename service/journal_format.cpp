// The journal's records: their bytes, checksum and fields, written and read.

#include "service/journal_format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "text/cp1252_literal.hpp"
#include "text/error.hpp"

namespace tav {
namespace {

constexpr std::string_view kCabecalho = kCabecalhoDiario;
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

// Whether the bytes start with a header this version reads; with prefixo, a
// header torn while the file was first made (the bytes start one) is too.
bool CabecalhoConhecido(std::string_view dados, bool prefixo) {
    const auto conhece = [&](std::string_view c) {
        return prefixo ? c.starts_with(dados) : dados.starts_with(c);
    };
    if (conhece(kCabecalho)) return true;
    for (const std::string_view c : kCabecalhosAnteriores)
        if (conhece(c)) return true;
    return false;
}

// What is at p is no sound record and nothing sound follows it. Only a
// record the bytes end inside of (its header cut short, or its length
// running past the end) is a torn write; a whole record that does not check
// (a changed byte of its payload, checksum or length) may be an acceptance,
// and is damage. Bytes that end in their room of zeros (longer than any run
// of zeros a record holds) were not cut short: a length running past their
// end was changed.
bool EscritaRasgada(std::string_view texto, size_t p) {
    const size_t resto = texto.size() - p;
    const uint32_t n = resto >= 8 ? Le32(texto, p) : 0;
    const bool cortado = resto < 8 || (n <= kMaiorRegistro && resto - 8 < n);
    const size_t ultimo = texto.find_last_not_of('\0');
    const bool folga = ultimo == std::string_view::npos || texto.size() - ultimo > kZerosDaFolga;
    return cortado && !folga;
}

// A sound record's change to the entries read before it.
void Aplica(const Registro& registro, std::vector<LeituraDiario::Entrada>& entradas) {
    const auto localiza = [&](const ChaveSite& site, std::string_view rotina,
                              std::string_view numero) {
        return std::find_if(entradas.begin(), entradas.end(), [&](const auto& e) {
            return e.Site == site && e.Envio.Rotina == rotina && e.Envio.Registro == numero;
        });
    };
    const auto& c = registro.Campos;
    switch (registro.Tipo) {
        case kAdicao:
        case kAdicaoPropria:
        case kAdicaoEvento: {
            LeituraDiario::Entrada e{{registro.Tipo != kAdicao, c[0], c[1]},
                                     {c[2], c[3], c[4], c[5], c[6], c[7]}};
            if (c.size() == 10) {
                e.Envio.Impressao = c[8];
                e.Envio.RecebidoEm = Le64(c[9]);
            }
            const auto i = localiza(e.Site, e.Envio.Rotina, e.Envio.Registro);
            if (i != entradas.end()) entradas.erase(i);
            entradas.push_back(std::move(e));
            break;
        }
        default: {
            const auto i = localiza({registro.Tipo == kRemocaoPropria, c[0], c[1]}, c[2], c[3]);
            if (i != entradas.end()) entradas.erase(i);
            break;
        }
    }
}

}  // namespace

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

std::string CodificaRemocao(const ChaveSite& site, std::string_view Rotina,
                            std::string_view Registro) {
    return Codifica(site.Propria ? kRemocaoPropria : kRemocao,
                    {site.Servidor, site.Banco, Rotina, Registro});
}

LeituraDiario InterpretaDiario(std::string_view texto) {
    LeituraDiario r;
    if (texto.size() < kCabecalho.size()) {
        // Empty, or a header torn while the file was first made.
        if (!CabecalhoConhecido(texto, true)) throw Error(U"cabeçalho desconhecido"_cp);
        return r;
    }
    // Someone else's file: never overwritten.
    if (!CabecalhoConhecido(texto, false)) throw Error(U"cabeçalho desconhecido"_cp);
    size_t p = kCabecalho.size();
    while (p < texto.size()) {
        const auto registro = RegistroEm(texto, p);
        if (registro) {
            Aplica(*registro, r.Entradas);
            p += registro->Tamanho;
            continue;
        }
        // A zero length with nothing but zeros after it is the room left.
        if (SoZeros(texto, p)) break;
        const size_t seguinte = ProximoRegistro(texto, p);
        if (seguinte == std::string_view::npos && EscritaRasgada(texto, p)) break;
        if (!r.Danificado) {
            r.Danificado = true;
            r.Posicao = p;
            r.Defeito = seguinte == std::string_view::npos
                            ? U"último registro ilegível"_cp
                            : U"registro ilegível seguido de registros válidos"_cp;
        }
        if (seguinte == std::string_view::npos) break;
        p = seguinte;
    }
    return r;
}

}  // namespace tav
