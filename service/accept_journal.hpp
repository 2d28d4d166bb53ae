#pragma once

// The journal of accepted relays: one small file beside the executable, named
// after the ServiceName, holding every acceptance of the portal whose mark the
// site database has not yet written, for every site of the instance.
//
// The file is a header and a sequence of records, each
//
//   length (4 bytes, little-endian) | CRC-32 of the payload (4 bytes) | payload
//
// an addition (the site, the routine word, the record number and what the
// mark writes) or a removal (the site, routine word and record number),
// followed by zeros. The file is made with room for many records and each
// record is written in place over the zeros, so that an addition reaches the
// disk without changing the file's size: only its data is flushed. Every
// addition is on the disk before the caller goes on; a removal is handed to
// the system only, as losing it merely repeats a mark. A zero length, a torn
// or damaged record ends the journal: it and whatever follows are dropped when
// the file is opened. When the room runs out the file is made anew from
// memory, with the live entries only and fresh room after them.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routines/accepted_relays.hpp"

namespace tav {

class TADOQuery;
class LogTexto;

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

    // The sites (server, database) that hold entries, in the order of their
    // first entry.
    std::vector<std::pair<std::string, std::string>> Sites() const;

    bool Disponivel() const { return arquivo_ != nullptr; }
    const std::string& Motivo() const { return motivo_; }
    const std::string& Caminho() const { return caminho_; }

    // The entries of one site, in the order they were accepted.
    std::vector<EnvioAceito> Pendentes(std::string_view Servidor, std::string_view Banco) const;
    bool Contem(std::string_view Servidor, std::string_view Banco, std::string_view Rotina,
                std::string_view Registro) const;
    // Raise AceitesIndisponiveis when the record cannot be written (or the
    // journal is already unavailable); memory is updated in every case.
    void Guarda(std::string_view Servidor, std::string_view Banco, const EnvioAceito& envio);
    void Esquece(std::string_view Servidor, std::string_view Banco, std::string_view Rotina,
                 std::string_view Registro);

    // Bytes of the file in use (the header and the records), and the file's
    // size, in use or zero (for tests).
    uint64_t Tamanho() const { return tamanho_; }
    uint64_t Capacidade() const { return capacidade_; }

    // The room made after the live entries whenever the file is made anew.
    static constexpr uint64_t kFolga = 64 * 1024;

  private:
    struct Entrada {
        std::string Servidor, Banco;
        EnvioAceito Envio;
    };
    void Carrega();
    void Reescreve();
    void Acrescenta(const std::string& registro, bool sincroniza);
    [[noreturn]] void Falha(const std::string& acao, const std::string& texto);
    std::vector<Entrada>::const_iterator Localiza(std::string_view Servidor, std::string_view Banco,
                                                  std::string_view Rotina,
                                                  std::string_view Registro) const;

    struct Fecha {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string caminho_;
    std::unique_ptr<std::FILE, Fecha> arquivo_;  // open at tamanho_ while usable
    bool carregado_ = false;
    std::string motivo_;
    std::vector<Entrada> entradas_;
    uint64_t tamanho_ = 0;
    uint64_t capacidade_ = 0;
};

// The journal seen from one site (server and database), as the routines use it.
class AceitesDaFilial final : public MemoriaAceites {
  public:
    AceitesDaFilial(DiarioAceites& diario, std::string Servidor, std::string Banco)
        : diario_(diario), servidor_(std::move(Servidor)), banco_(std::move(Banco)) {}

    bool Disponivel() const override { return diario_.Disponivel(); }
    std::string Motivo() const override { return diario_.Motivo(); }
    bool Contem(std::string_view Rotina, std::string_view Registro) const override {
        return diario_.Contem(servidor_, banco_, Rotina, Registro);
    }
    void Guarda(const EnvioAceito& envio) override { diario_.Guarda(servidor_, banco_, envio); }
    void Esquece(std::string_view Rotina, std::string_view Registro) override {
        diario_.Esquece(servidor_, banco_, Rotina, Registro);
    }
    std::vector<EnvioAceito> Pendentes() const { return diario_.Pendentes(servidor_, banco_); }

  private:
    DiarioAceites& diario_;
    std::string servidor_, banco_;
};

// Writes the marks of the site's remembered acceptances, with the statement of
// a normal success, and forgets each one whose mark was written. A text log
// line names each. Raises AceitesIndisponiveis when a removal cannot be
// written.
void MarcaAceitesPendentes(AceitesDaFilial& aceites, TADOQuery& qryAtualiza, const LogTexto& log);

}  // namespace tav
