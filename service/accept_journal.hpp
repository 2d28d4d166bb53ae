#pragma once

// The journal of accepted relays: one small file beside the executable, named
// after the configuration file (so that a new ServiceName keeps it), holding
// every acceptance of the portal whose mark the site database has not yet
// written, for every site of the instance.
//
// The file is a header and a sequence of records (service/journal_format.hpp).
// The names are for display and for the marks written at a site's start;
// what keeps an event from being relayed again is its fingerprint, looked up
// before each relay in this journal and, read-only, in every other journal
// of the folder (ProcuraEvento). The routines see the journal through a
// site's adapter (service/site_journal.hpp).
//
// The file is made with room for many records and each record is written in
// place over the zeros, so that an addition reaches the disk without
// changing the file's size (nor needing room on a full disk): only its data
// is flushed. Every addition is on the disk before the caller goes on; a
// removal is handed to the system only, as losing it merely repeats a mark.
// When the room runs out the file is made anew from memory, with the live
// entries only and fresh room after them.
//
// A torn last record is dropped. Any other record that does not read (see
// the format) may have taken acceptances with it: the journal is then
// "damaged". Every record that can still be read is, the file is left
// untouched, and nothing may be relayed (Disponivel is false) until an
// operator sets the file aside (Recomeca).

#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/journal_format.hpp"
#include "text/formats.hpp"

namespace tav {

// Reads a journal file without changing it. Raises Error with the system's
// text when it cannot be read, or when it is not a journal.
LeituraDiario LeDiario(const std::string& caminho);

// The files of a folder (pasta: ending in a separator) a journal may be in:
// every "*.jnl" that is a file (links are not followed), and with
// temporarios the "*.jnl.tmp" a rewrite that stopped half way left, in the
// order of their names.
std::vector<std::string> ArquivosDiarios(const std::string& pasta, bool temporarios = false);

// The journals in a folder (every "*.jnl" that is one) and what each holds.
struct DiarioEncontrado {
    std::string Caminho;
    size_t Vivas = 0;  // live entries
    bool Danificado = false;
    uint64_t Posicao = 0;
    std::string Defeito;  // what is wrong there
    std::string Erro;     // it could not be read
};
std::vector<DiarioEncontrado> DiariosDaPasta(const std::string& pasta);

// How a journal's damage is told: "Diário de envios aceitos <caminho>
// danificado no byte <posicao>: <defeito>".
std::string TextoDanoDiario(std::string_view caminho, uint64_t posicao, std::string_view defeito);

// No journal comes near this (millions of entries); a file beyond it is not
// one, and is not read into memory.
inline constexpr size_t kMaiorDiario = size_t{1} << 30;

// The journal's file for a configuration file: its name without the
// extension, then ".Aceites.jnl", in the same folder.
std::string ArquivoDiario(std::string_view arquivoCfg);

class DiarioAceites {
  public:
    // caminho: the journal's file (Windows-1252). Nothing is read or written
    // before Prepara.
    explicit DiarioAceites(std::string caminho);
    ~DiarioAceites();
    DiarioAceites(const DiarioAceites&) = delete;
    DiarioAceites& operator=(const DiarioAceites&) = delete;

    // Makes the journal ready to be written: the first time, reads the file
    // (dropping a torn tail) and rewrites it; after a failed write, rewrites
    // it from memory. Raises AceitesIndisponiveis with the path and the
    // system's text when the file cannot be read or written.
    void Prepara();

    // Reads the file into memory once, writing nothing (for /STATUS). Raises
    // AceitesIndisponiveis as Prepara does when the file cannot be read.
    void Le();

    // The sites that hold entries, in the order of their first entry.
    std::vector<ChaveSite> Sites() const;

    bool Disponivel() const { return arquivo_ != nullptr && !danificado_; }
    const std::string& Motivo() const { return motivo_; }
    const std::string& Caminho() const { return caminho_; }

    // Damage found when the file was read (see the file's comment): the file
    // is not written again, and Motivo says where it is.
    bool Danificado() const { return danificado_; }
    uint64_t PosicaoDano() const { return posicaoDano_; }
    // "Diário de envios aceitos <path> danificado no byte <n>: <defect>"
    std::string TextoDano() const;

    // The way out of damage, for the operator, with no cycle running: the
    // file is copied aside as <path>.<yyyymmdd-hhnnss>.danificado and made
    // anew with every entry that could be read. Returns the copy's path.
    // Raises Error when it is not damaged or cannot be written.
    std::string Recomeca(const DataHora& agora);

    // The entries of one site, in the order they were accepted.
    std::vector<EnvioAceito> Pendentes(const ChaveSite& site) const;
    bool Contem(const ChaveSite& site, std::string_view Rotina, std::string_view Registro) const;
    // Raise AceitesIndisponiveis when the record cannot be written (or the
    // journal is already unavailable); memory is updated in every case.
    void Guarda(const ChaveSite& site, const EnvioAceito& envio);
    // A damaged journal forgets in memory only.
    void Esquece(const ChaveSite& site, std::string_view Rotina, std::string_view Registro);

    // Reads every other journal of this one's folder (other configuration
    // files, former names, a standby's copy), never writing them, for
    // ProcuraEvento. Done before each cycle: their owners may have written
    // since. What each held or why it could not be read is in Outros().
    void ConsultaPasta();
    const std::vector<DiarioEncontrado>& Outros() const { return outros_; }

    // The held acceptance of one event, found by its fingerprint whatever
    // site names it was kept under: in this journal first, then in the
    // others of the folder. An entry of an older format, without a
    // fingerprint, in another journal is found by the site's names (sites).
    struct Achado {
        EnvioAceito Envio;
        std::string Caminho;   // the journal that holds it
        bool Proprio = false;  // this journal: the only one EsqueceEvento changes
    };
    std::optional<Achado> ProcuraEvento(std::string_view Rotina, std::string_view Registro,
                                        std::string_view Impressao,
                                        std::initializer_list<const ChaveSite*> sites = {}) const;
    // Forgets this journal's entries of the event, under whatever site.
    void EsqueceEvento(const EnvioAceito& envio);

    // The same with the site's own names.
    std::vector<EnvioAceito> Pendentes(std::string_view Servidor, std::string_view Banco) const {
        return Pendentes(ChaveSite{true, std::string(Servidor), std::string(Banco)});
    }
    bool Contem(std::string_view Servidor, std::string_view Banco, std::string_view Rotina,
                std::string_view Registro) const {
        return Contem(ChaveSite{true, std::string(Servidor), std::string(Banco)}, Rotina, Registro);
    }
    void Guarda(std::string_view Servidor, std::string_view Banco, const EnvioAceito& envio) {
        Guarda(ChaveSite{true, std::string(Servidor), std::string(Banco)}, envio);
    }
    void Esquece(std::string_view Servidor, std::string_view Banco, std::string_view Rotina,
                 std::string_view Registro) {
        Esquece(ChaveSite{true, std::string(Servidor), std::string(Banco)}, Rotina, Registro);
    }
    size_t Vivas() const { return entradas_.size(); }

    // Bytes of the file in use (the header and the records), and the file's
    // size, in use or zero (for tests).
    uint64_t Tamanho() const { return tamanho_; }
    uint64_t Capacidade() const { return capacidade_; }

    // The room made after the live entries whenever the file is made anew.
    static constexpr uint64_t kFolga = 64 * 1024;

  private:
    using Entrada = LeituraDiario::Entrada;
    void Carrega();
    void Reescreve();
    void Acrescenta(const std::string& registro, bool sincroniza);
    [[noreturn]] void Falha(const std::string& acao, const std::string& texto);
    std::vector<Entrada>::const_iterator Localiza(const ChaveSite& site, std::string_view Rotina,
                                                  std::string_view Registro) const;

    struct Fecha {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string caminho_;
    std::unique_ptr<std::FILE, Fecha> arquivo_;  // open at tamanho_ while usable
    bool carregado_ = false;
    std::string motivo_;
    bool danificado_ = false;
    uint64_t posicaoDano_ = 0;
    std::string defeito_;
    std::vector<Entrada> entradas_;
    // The entries of the folder's other journals, read-only.
    std::vector<std::pair<size_t, Entrada>> alheias_;  // index into outros_
    std::vector<DiarioEncontrado> outros_;
    uint64_t tamanho_ = 0;
    uint64_t capacidade_ = 0;
};

}  // namespace tav
