// The journal's file: read whole, written in place over its room of zeros,
// made anew from memory; and the other journals of its folder, read only.

#include "service/accept_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/durable_file.hpp"
#include "text/codepage.hpp"
#include "text/cp1252_literal.hpp"
#include "text/error.hpp"
#include "text/formats.hpp"

namespace tav {
namespace {

std::string TextoErrno(int codigo) {
    return FromSystemText(std::strerror(codigo == 0 ? EIO : codigo));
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
    const ArquivoLido lido = LeArquivoInteiro(caminho, kMaiorDiario);
    if (lido.Ausente == ENOENT) return {};
    if (lido.Ausente) throw Error(TextoErrno(lido.Ausente));
    if (lido.Excede) throw Error(U"arquivo maior que 1 GB"_cp);
    return InterpretaDiario(lido.Dados);
}

namespace {

// The names of the "*.jnl" files in a folder that are files (links are not
// followed), with temporarios the "*.jnl.tmp" too, in order.
std::vector<std::string> NomesDiarios(const std::filesystem::path& pasta,
                                      bool temporarios = false) {
    namespace fs = std::filesystem;
    std::error_code erro;
    std::vector<std::string> nomes;
    for (fs::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro)) {
        const std::string nome = FromSystemText(it->path().filename().string());
        const bool diario = (nome.size() > 4 && nome.ends_with(".jnl")) ||
                            (temporarios && nome.size() > 8 && nome.ends_with(".jnl.tmp"));
        if (diario && it->symlink_status(erro).type() == fs::file_type::regular)
            nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

}  // namespace

std::vector<std::string> ArquivosDiarios(const std::string& pasta, bool temporarios) {
    std::vector<std::string> r;
    for (const std::string& nome : NomesDiarios(ToSystemPath(pasta), temporarios))
        r.push_back(pasta + nome);
    return r;
}

std::vector<DiarioEncontrado> DiariosDaPasta(const std::string& pasta) {
    std::vector<DiarioEncontrado> r;
    for (std::string& caminho : ArquivosDiarios(pasta)) {
        DiarioEncontrado d;
        d.Caminho = std::move(caminho);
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
    std::string dados(kCabecalhoDiario);
    for (const Entrada& e : entradas_) dados += CodificaAdicao(e.Site, e.Envio);
    const uint64_t usados = dados.size();
    // Whole blocks of the file system's usual size.
    const uint64_t capacidade = (usados + kFolga + 4095) / 4096 * 4096;
    dados.resize(capacidade, '\0');
    try {
        GravaArquivoInteiro(caminho_, dados);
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
    Acrescenta(CodificaRemocao(site, Rotina, Registro), false);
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

}  // namespace tav
