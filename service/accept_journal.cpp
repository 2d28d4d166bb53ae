#include "service/accept_journal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "database/bookkeeping.hpp"
#include "logging/text_log.hpp"
#include "platform/durable_file.hpp"
#include "text/codepage.hpp"

namespace tav {
namespace {

constexpr std::string_view kCabecalho = "TAVACEI1";
constexpr char kAdicao = 'A';
constexpr char kRemocao = 'R';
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

std::string Codifica(char tipo, std::initializer_list<std::string_view> campos) {
    std::string carga(1, tipo);
    for (const std::string_view campo : campos) AcrescentaCampo(carga, campo);
    std::string registro;
    Acrescenta32(registro, static_cast<uint32_t>(carga.size()));
    Acrescenta32(registro, Crc32(carga));
    return registro + carga;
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

}  // namespace

DiarioAceites::DiarioAceites(std::string caminho) : caminho_(std::move(caminho)) {}

DiarioAceites::~DiarioAceites() = default;

void DiarioAceites::Falha(const std::string& acao, const std::string& texto) {
    arquivo_.reset();
    motivo_ = "Diário de envios aceitos " + caminho_ + " não pode ser " + acao + ": " + texto;
    throw AceitesIndisponiveis(motivo_);
}

void DiarioAceites::Prepara() {
    if (arquivo_) return;
    if (!carregado_) Carrega();
    Reescreve();
}

void DiarioAceites::Le() {
    if (!carregado_) Carrega();
}

std::vector<std::pair<std::string, std::string>> DiarioAceites::Sites() const {
    std::vector<std::pair<std::string, std::string>> r;
    for (const Entrada& e : entradas_) {
        const std::pair<std::string, std::string> site{e.Servidor, e.Banco};
        if (std::find(r.begin(), r.end(), site) == r.end()) r.push_back(site);
    }
    return r;
}

void DiarioAceites::Carrega() {
    std::string dados;
    {
        errno = 0;
        std::unique_ptr<std::FILE, Fecha> f(AbreArquivo(caminho_, "rb"));
        if (!f) {
            if (errno != ENOENT) Falha("lido", TextoErrno(errno));
        } else {
            char bloco[65536];
            size_t n;
            while ((n = std::fread(bloco, 1, sizeof bloco, f.get())) > 0) dados.append(bloco, n);
            if (std::ferror(f.get())) Falha("lido", TextoErrno(errno));
        }
    }
    if (dados.size() < kCabecalho.size()) {
        // Empty, or a header torn while the file was first made.
        if (!kCabecalho.starts_with(dados)) Falha("lido", "cabeçalho desconhecido");
        dados.clear();
    } else if (!std::string_view(dados).starts_with(kCabecalho)) {
        // Someone else's file: never overwritten.
        Falha("lido", "cabeçalho desconhecido");
    }

    const std::string_view texto(dados);
    size_t p = kCabecalho.size();
    while (texto.size() >= p + 8) {
        const uint32_t n = Le32(texto, p);
        if (n == 0 || n > kMaiorRegistro || texto.size() - p - 8 < n) break;
        const std::string_view carga = texto.substr(p + 8, n);
        if (Crc32(carga) != Le32(texto, p + 4)) break;
        std::vector<std::string> c;
        if (!LeCampos(carga, c)) break;
        if (carga[0] == kAdicao && c.size() == 8) {
            Entrada e{c[0], c[1], {c[2], c[3], c[4], c[5], c[6], c[7]}};
            const auto i = Localiza(e.Servidor, e.Banco, e.Envio.Rotina, e.Envio.Registro);
            if (i != entradas_.end()) entradas_.erase(i);
            entradas_.push_back(std::move(e));
        } else if (carga[0] == kRemocao && c.size() == 4) {
            const auto i = Localiza(c[0], c[1], c[2], c[3]);
            if (i != entradas_.end()) entradas_.erase(i);
        } else {
            break;
        }
        p += 8 + n;
    }
    // What follows the last whole record (a torn write) is dropped by the
    // rewrite that comes next.
    carregado_ = true;
}

void DiarioAceites::Reescreve() {
    arquivo_.reset();
    const std::string temporario = caminho_ + ".tmp";
    std::string dados(kCabecalho);
    for (const Entrada& e : entradas_) {
        const EnvioAceito& v = e.Envio;
        dados += Codifica(kAdicao, {e.Servidor, e.Banco, v.Rotina, v.Registro, v.DtIntegracao,
                                    v.Protocolo, v.DescrRetorno, v.StatusCode});
    }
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
    std::string_view Servidor, std::string_view Banco, std::string_view Rotina,
    std::string_view Registro) const {
    return std::find_if(entradas_.begin(), entradas_.end(), [&](const Entrada& e) {
        return e.Servidor == Servidor && e.Banco == Banco && e.Envio.Rotina == Rotina &&
               e.Envio.Registro == Registro;
    });
}

std::vector<EnvioAceito> DiarioAceites::Pendentes(std::string_view Servidor,
                                                  std::string_view Banco) const {
    std::vector<EnvioAceito> r;
    for (const Entrada& e : entradas_) {
        if (e.Servidor == Servidor && e.Banco == Banco) r.push_back(e.Envio);
    }
    return r;
}

bool DiarioAceites::Contem(std::string_view Servidor, std::string_view Banco,
                           std::string_view Rotina, std::string_view Registro) const {
    return Localiza(Servidor, Banco, Rotina, Registro) != entradas_.end();
}

void DiarioAceites::Guarda(std::string_view Servidor, std::string_view Banco,
                           const EnvioAceito& envio) {
    const auto i = Localiza(Servidor, Banco, envio.Rotina, envio.Registro);
    if (i != entradas_.end()) entradas_.erase(i);
    entradas_.push_back({std::string(Servidor), std::string(Banco), envio});
    Acrescenta(Codifica(kAdicao, {Servidor, Banco, envio.Rotina, envio.Registro, envio.DtIntegracao,
                                  envio.Protocolo, envio.DescrRetorno, envio.StatusCode}),
               true);
}

void DiarioAceites::Esquece(std::string_view Servidor, std::string_view Banco,
                            std::string_view Rotina, std::string_view Registro) {
    const auto i = Localiza(Servidor, Banco, Rotina, Registro);
    if (i == entradas_.end()) return;
    entradas_.erase(i);
    // Not synced: a removal lost to a crash only makes the same mark be
    // written once more at the next start, and the next addition's sync
    // carries it to the disk anyway.
    Acrescenta(Codifica(kRemocao, {Servidor, Banco, Rotina, Registro}), false);
}

void MarcaAceitesPendentes(AceitesDaFilial& aceites, TADOQuery& qryAtualiza, const LogTexto& log) {
    for (const EnvioAceito& e : aceites.Pendentes()) {
        log.GravaLogTexto("Marcando Envio já Aceito - " + e.Rotina + " Registro " + e.Registro +
                          " Protocolo " + e.Protocolo);
        if (RegistraRetorno(qryAtualiza, log, e.Rotina, e.DtIntegracao, e.Protocolo, e.DescrRetorno,
                            e.Registro, e.StatusCode)) {
            aceites.Esquece(e.Rotina, e.Registro);
        }
    }
}

}  // namespace tav
