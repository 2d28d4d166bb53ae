/*
 * Gives test code the column names each routine reads from its view: one fixed header list and a
 * function that picks a routine's body list. The routine is matched by address against the rotinas
 * constants, not by comparing contents. Only those very objects are recognised; a copy of one of
 * them falls through to the last list. Each list is returned by value, so a caller can change it
 * freely.
 */
#pragma once

// The columns the routines read from their views, to build whole rows in tests.

#include <string>
#include <vector>

#include "routines/frame.hpp"

namespace tav::teste {

// clang-format off
inline const std::vector<std::string> kColunasCabecalho = {
    "tipoOperacao", "idEvento", "dtHrOcorrencia", "dtHrRegistro", "cpfOperOcor", "cpfOperReg",
    "protocoloEventoRetifCanc", "contingencia", "codRecinto"};

// The body columns of the routine's view.
inline std::vector<std::string> ColunasCorpo(const rotinas::Rotina& rotina) {
    // Comparison is by identity: the test holds only when the argument is the
    // kCredenciamentoVeiculo object itself.
    if (&rotina == &rotinas::kCredenciamentoVeiculo)
        return {"placa", "marca", "modelo", "ano", "satelite", "cnpjResponsavel", "cpfResponsavel",
                "dtHrInicioValidade", "dtHrFimValidade", "hrPrevistaEntrada", "hrPrevistaSaida",
                "areas", "credenciamentoAtivo"};
    if (&rotina == &rotinas::kCredenciamentoPessoa)
        return {"cpf", "documentoEstrangeiro", "Est_num", "Est_tipo", "Est_validade",
                "Est_paisEmissor", "nacionalidade", "genero", "cnh", "nome", "dtNascimento",
                "fone", "cpfRepresentado", "cnpjRepresentado", "nomeRepresentado",
                "qualificacao", "funcao", "dtHrInicioValidade", "dtHrFimValidade",
                "hrPrevistaEntrada", "hrPrevistaSaida", "areas", "credenciamentoAtivo",
                "motivacao"};
    if (&rotina == &rotinas::kAcessoPessoa)
        return {"cpf", "direcao", "identificacao", "identidadeEstrangeiro", "nome", "reserva",
                "voo", "catraca"};
    if (&rotina == &rotinas::kAcessoVeiculo)
        return {"operacao", "direcao", "protocoloAgenda", "dtHrAgenda", "tipoGranel", "placa",
                "ocrPlaca", "oogDimensao", "oogPeso", "cnpjTransportador", "nmTransportador",
                "Motprotocolo", "Motcpf", "Motnome", "placaCarreta1", "taraCarreta1",
                "placaCarreta2", "taraCarreta2", "codRecintoDestino", "modal", "gate"};
    if (&rotina == &rotinas::kPesagemVeiculo)
        return {"pesoBrutoManifesto", "placa", "tara", "taraConjunto", "pesoBrutoBalanca", "ncm",
                "vazio", "capturaAutoPeso", "dutos", "volume", "balanca", "placaCarreta1",
                "taraCarreta1", "placaCarreta2", "taraCarreta2"};
    if (&rotina == &rotinas::kLiberacaoNavio)
        return {"embarqueDesembarque", "tipoEvento", "numConteiner", "taraConteiner",
                "tipoGranel", "numLote", "pesoBrutoManifesto", "pesoBrutoBalanca", "imoNavio",
                "nomeNavio", "viagem", "escala", "placa", "posicaoNavio", "proximoNavio",
                "portainer"};
    // The list's order is the order returned, so code that builds rows by position depends on it.
    if (&rotina == &rotinas::kGeorreferenciamento)
        return {"idAreaEquipamento", "nome", "areaEquipamentoAtivo", "azimuteCamera", "tipo"};
    if (&rotina == &rotinas::kIndisponibilidade)
        return {"equipamento", "disponivel", "dataHoraPrevisaoDisponibilidade",
                "motivoIndisponibilidade"};
    // Every routine not matched above gets this list, with no error or empty result for an unknown
    // routine.
    return {"imoNavio", "nomeNavio", "viagem", "escala", "dataHoraPrevisaoChegada",
            "dataHoraPrevisaoSaida", "dataHoraChegada", "dataHoraSaida",
            "dataHoraInicioOperacao", "dataHoraFimOperacao"};
}
// clang-format on

}  // namespace tav::teste
