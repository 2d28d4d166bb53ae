#pragma once

// The format of the journal of accepted relays, apart from any file: a
// header ("TAVACEI3"; "TAVACEI2" and "TAVACEI1" files are read as well) and a
// sequence of records, each
//
//   length (4 bytes, little-endian) | CRC-32 of the payload (4 bytes) | payload
//
// an addition (the site, the routine word, the record number, what the mark
// writes, the event's fingerprint and when the acceptance came in: record
// 'E') or a removal (the site, routine word and record number), followed by
// zeros (the room the file keeps for the next records). The site is what the
// server says it is (@@SERVERNAME and DB_NAME(), records 'E', 'B' and 'D');
// files written before held the configuration's Server and DatabaseName text
// instead (records 'A' and 'R'), and before that no fingerprint (records
// 'B'): those entries are still read ('A' entries are written with the
// fingerprint and receipt time fields of 'E' once they have them).
//
// A torn write is a last record the bytes end inside of (its header cut
// short, or its length running past the end): it is dropped. Anything else
// that is not a sound record, the last one included (a changed byte of its
// payload, checksum or length), may have taken acceptances with it: the
// journal is then "damaged", and every record that can still be read is.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/accepted_relay.hpp"

namespace tav {

// The key of a site's entries.
struct ChaveSite {
    // True: the server's own names (@@SERVERNAME, DB_NAME()); false: the
    // configuration's Server and DatabaseName text, as older files hold.
    bool Propria = true;
    std::string Servidor, Banco;
    auto operator<=>(const ChaveSite&) const = default;
};

// A journal as it was read: its live entries, and where it is damaged.
struct LeituraDiario {
    struct Entrada {
        ChaveSite Site;
        EnvioAceito Envio;
    };
    std::vector<Entrada> Entradas;
    bool Danificado = false;
    uint64_t Posicao = 0;  // the byte offset of the first damage
    std::string Defeito;   // what is wrong there
};

// The header this version writes.
inline constexpr std::string_view kCabecalhoDiario = "TAVACEI3";

// The record of an addition, and of a removal, as this version writes them.
std::string CodificaAdicao(const ChaveSite& site, const EnvioAceito& envio);
std::string CodificaRemocao(const ChaveSite& site, std::string_view Rotina,
                            std::string_view Registro);

// The entries a journal's bytes (the whole file, from its header) hold.
// Raises Error ("cabeçalho desconhecido") when they are not a journal; an
// empty text, or a header torn while the file was first made, holds none.
LeituraDiario InterpretaDiario(std::string_view dados);

}  // namespace tav
