// The documents of the nine routines, built from rows of the in-memory site
// database: one record with every member filled per routine, compared byte
// for byte, then the member rules and lists that tell the routines apart.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/ado.hpp"
#include "json/json.hpp"
#include "routines/frame.hpp"
#include "tests/routines/routine_columns.hpp"
#include "tests/support/fake_database.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {
namespace {

using rotinas::Rotina;
using teste::Celula;
using teste::ColunasCorpo;
using Linha = std::vector<std::pair<std::string, Celula>>;

// The nine header columns, filled.
Linha Cabecalho() {
    // Registro 7 leads the row, so Documento reads record 7 and the numeric detail queries filter
    // on it. The other cells are the header columns, each filled so that every header member shows
    // up in kCabecalho.
    return {
        {"Registro", "7"},
        {"tipoOperacao", "I"},
        {"idEvento", "EV1"},
        {"dtHrOcorrencia", "05/03/2024 10:00:00"},
        {"dtHrRegistro", "05/03/2024 10:05:00"},
        {"cpfOperOcor", "11122233344"},
        {"cpfOperReg", "55566677788"},
        {"protocoloEventoRetifCanc", "PRT9"},
        {"contingencia", "N"},
        {"codRecinto", "8931356"},
    };
}

const std::string kCabecalho =
    R"({"tipoOperacao":"I","idEvento":"EV1",)"
    R"("dataHoraOcorrencia":"05/03/2024\u002010\u003A00\u003A00",)"
    R"("dataHoraRegistro":"05/03/2024\u002010\u003A05\u003A00",)"
    R"("cpfOperadorOcorrencia":"11122233344","cpfOperadorRegistro":"55566677788",)"
    R"("protocoloEventoRetificadoOuExcluido":"PRT9","contingencia":"N","codigoRecinto":"8931356")";

// Takes the row by value and appends the extra cells after it. Header cells therefore always come
// before body cells, and the caller's row is left as it was.
Linha Com(Linha linha, const Linha& mais) {
    for (const auto& celula : mais) linha.push_back(celula);
    return linha;
}

// Each test gets a fresh fake database. Documento runs the routine's view and builds its document,
// and Detalhes lists the detail reads the database saw.
class Documentos : public ::testing::Test {
  protected:
    // The connection is opened in the constructor body, once every member, queries included, has
    // been built.
    Documentos() { conexao_->Open("site"); }

    // The document of the first pending record of the routine's view.
    std::string Documento(const Rotina& rotina) {
        // The same query object serves every call in a test's loop. It is closed and its SQL
        // cleared before the next view's text is added.
        registros_.Close();
        registros_.SQL.Clear();
        registros_.SQL.Add("select * ");
        // There is no where clause: each test leaves one row in the view, and MontaDocumento works
        // from the row that Open makes current.
        registros_.SQL.Add("from   " + std::string(rotina.View) + " G (nolock)");
        registros_.Open();
        // Registro is read as text first, so a NULL or empty value is passed as 0 without
        // AsInteger being called on it. RegistroVazioLeItensDoNumeroZero expects the item read to
        // filter on Registro = 0 in that case.
        const std::string registro = registros_.FieldByName("Registro").AsString();
        TJSONObject documento;
        // Fills documento from the current row of registros_; detalhe_ is handed over for reading
        // the detail views.
        rotinas::MontaDocumento(
            rotina, registros_, detalhe_,
            registro.empty() ? 0 : registros_.FieldByName("Registro").AsInteger(), documento);
        return documento.ToText();
    }

    // Keeps only statements starting with "select *\r\n", the form the detail reads take. The main
    // query starts "select * " with a space, so it is left out. rfind at position 0 is a
    // starts-with test.
    std::vector<std::string> Detalhes() const {
        std::vector<std::string> r;
        for (const std::string& s : db_.Statements())
            if (s.rfind("select *\r\n", 0) == 0) r.push_back(s);
        return r;
    }

    // Members are built in declaration order: db_ first, then the connection it hands out, then
    // the two queries bound to that connection. Moving db_ below them would use it before it
    // exists.
    teste::FakeDatabase db_;
    std::unique_ptr<TADOConnection> conexao_ = db_.Connection();
    TADOQuery registros_{*conexao_, "qryRegistros"};
    TADOQuery detalhe_{*conexao_, "qrPedidoItem"};
};

// One record with every member filled per routine: the body cells of its
// view, the rows of its detail views, the document after the header and,
// where they were checked, the statements that read the details.
struct Completo {
    const Rotina* rotina;
    Linha corpo;
    // Pairs of detail table and row, added in this order. Rows whose Registro matches neither the
    // record nor its camera key must not show up in the document.
    std::vector<std::pair<std::string, Linha>> detalhes;
    std::string esperado;
    std::vector<std::string> statements;  // empty: not checked
};

TEST_F(Documentos, RegistroCompleto) {
    // What the cases pin down. Columns get new member names: dtHrInicioValidade becomes
    // dataInicioValidade, and Motnome becomes motorista.nome. Text is trimmed and loses accents,
    // so " José Ação " becomes "Jose Acao". Est_ columns nest as documentoEstrangeiro, and the
    // trailer columns become listaSemirreboque with idElemento 1 and 2. Detail rows for Registro 8
    // or CAT2 are left out. Camera lists are keyed by the catraca, gate, balanca or portainer
    // text. Liberacao sends tipoEvento's "E" as embarqueDesembarque. Coordinates get six decimals
    // with a point.
    const Completo casos[] = {
        {&rotinas::kCredenciamentoVeiculo,
         {{"placa", "ABC1D23"},
          {"marca", "VW"},
          {"modelo", "Gol"},
          {"ano", "2020"},
          {"satelite", "SAT1"},
          {"cnpjResponsavel", "12345678000199"},
          {"cpfResponsavel", "11122233344"},
          {"dtHrInicioValidade", "01/03/2024"},
          {"dtHrFimValidade", "31/12/2024"},
          {"hrPrevistaEntrada", "08:00"},
          {"hrPrevistaSaida", "18:00"},
          {"areas", "A1,A2"},
          {"credenciamentoAtivo", "S"}},
         {},
         R"(,"placa":"ABC1D23","marca":"VW","modelo":"Gol","ano":"2020",)"
         R"("satelite":"SAT1","cnpjResponsavel":"12345678000199",)"
         R"("cpfResponsavel":"11122233344","dataInicioValidade":"01/03/2024",)"
         R"("dataFimValidade":"31/12/2024","horaPrevistaEntrada":"08\u003A00",)"
         R"("horaPrevistaSaida":"18\u003A00","areas":"A1\u002CA2",)"
         R"("credenciamentoAtivo":"S"})",
         {}},
        {&rotinas::kCredenciamentoPessoa,
         {{"cpf", "11122233344"},
          {"documentoEstrangeiro", "S"},
          {"Est_num", "P123"},
          {"Est_tipo", "PASSAPORTE"},
          {"Est_validade", "01/01/2030"},
          {"Est_paisEmissor", "AR"},
          {"nacionalidade", "AR"},
          {"genero", "M"},
          {"cnh", "CNH1"},
          {"nome", U" José Ação "_cp},
          {"dtNascimento", "02/02/1980"},
          {"fone", "1133334444"},
          {"cpfRepresentado", "99988877766"},
          {"cnpjRepresentado", "12345678000199"},
          {"nomeRepresentado", "Porto SA"},
          {"qualificacao", "Q1"},
          {"funcao", "Motorista"},
          {"dtHrInicioValidade", "01/03/2024"},
          {"dtHrFimValidade", "31/12/2024"},
          {"hrPrevistaEntrada", "08:00"},
          {"hrPrevistaSaida", "18:00"},
          {"areas", "A1"},
          {"credenciamentoAtivo", "S"},
          {"motivacao", "Visita"}},
         {},
         R"(,"cpf":"11122233344","documentoEstrangeiro":{"numero":"P123",)"
         R"("tipo":"PASSAPORTE","validade":"01/01/2030","paisEmissor":"AR"},)"
         R"("paisNacionalidade":"AR","genero":"M","cnh":"CNH1",)"
         R"("nome":"Jose\u0020Acao","dataNascimento":"02/02/1980",)"
         R"("fone":"1133334444","cpfRepresentado":"99988877766",)"
         R"("cnpjRepresentado":"12345678000199","nomeRepresentado":"Porto\u0020SA",)"
         R"("qualificacao":"Q1","funcao":"Motorista","dataInicioValidade":"01/03/2024",)"
         R"("dataFimValidade":"31/12/2024","horaPrevistaEntrada":"08\u003A00",)"
         R"("horaPrevistaSaida":"18\u003A00","areas":"A1","credenciamentoAtivo":"S",)"
         R"("motivacao":"Visita"})",
         {}},
        // The member is trimmed; the camera statement keeps the column as it is.
        {&rotinas::kAcessoPessoa,
         {{"cpf", "11122233344"},
          {"direcao", "E"},
          {"identificacao", "ID1"},
          {"identidadeEstrangeiro", "RG9"},
          {"nome", "Ana"},
          {"reserva", "R1"},
          {"voo", "V1"},
          {"catraca", "CAT1 "}},
         {{"TavListaCameraView",
           {{"Registro", "CAT1 "}, {"idElemento", "C1"}, {"protocoloCamera", "PC1"}}},
          {"TavListaCameraView",
           {{"Registro", "CAT1 "}, {"idElemento", "C2"}, {"protocoloCamera", "PC2"}}},
          {"TavListaCameraView",
           {{"Registro", "CAT2"}, {"idElemento", "C3"}, {"protocoloCamera", "PC3"}}}},
         R"(,"cpf":"11122233344","direcao":"E","identificacao":"ID1",)"
         R"("identidadeEstrangeiro":"RG9","nome":"Ana","reserva":"R1","voo":"V1",)"
         R"("catraca":"CAT1","listaCameras":[{"idElemento":"C1","protocoloCamera":"PC1"},)"
         R"({"idElemento":"C2","protocoloCamera":"PC2"}]})",
         {"select *\r\nfrom   TavListaCameraView G (nolock) \r\n"
          "where  Registro = 'CAT1 '"}},
        {&rotinas::kAcessoVeiculo,
         {{"operacao", "C"},
          {"direcao", "E"},
          {"protocoloAgenda", "AG1"},
          {"dtHrAgenda", "05/03/2024 09:00:00"},
          {"tipoGranel", "01"},
          {"placa", "ABC1D23"},
          {"ocrPlaca", "ABC1D23"},
          {"oogDimensao", "N"},
          {"oogPeso", "N"},
          {"cnpjTransportador", "12345678000199"},
          {"nmTransportador", "Transportes Ltda"},
          {"Motprotocolo", "MP1"},
          {"Motcpf", "11122233344"},
          {"Motnome", U"João"_cp},
          {"placaCarreta1", "CAR0001"},
          {"taraCarreta1", "5000"},
          {"placaCarreta2", "CAR0002"},
          {"taraCarreta2", "4800"},
          {"codRecintoDestino", "8931357"},
          {"modal", "R"},
          {"gate", "G1"}},
         {{"TavAcessoVeiculoItemView",
           {{"Registro", "7"}, {"idElemento", "1"}, {"chaveNfe", "NFE1"}}},
          {"TavAcessoVeiculoItemView",
           {{"Registro", "7"}, {"idElemento", "2"}, {"chaveNfe", "NFE2"}}},
          {"TavAcessoVeiculoItemView",
           {{"Registro", "8"}, {"idElemento", "1"}, {"chaveNfe", "NFE8"}}},
          {"TavListaCameraView",
           {{"Registro", "G1"}, {"idElemento", "C1"}, {"protocoloCamera", "PC1"}}}},
         R"(,"operacao":"C","direcao":"E","protocoloAgenda":"AG1",)"
         R"("dtHrAgenda":"05/03/2024\u002009\u003A00\u003A00","tipoGranel":"01",)"
         R"("placa":"ABC1D23","ocrPlaca":"ABC1D23","oogDimensao":"N","oogPeso":"N",)"
         R"("cnpjTransportador":"12345678000199","nomeTransportador":"Transportes\u0020Ltda",)"
         R"("motorista":{"protocoloCredenciamento":"MP1","cpf":"11122233344","nome":"Joao"},)"
         R"("listaSemirreboque":[{"idElemento":"1","placa":"CAR0001","tara":"5000"},)"
         R"({"idElemento":"2","placa":"CAR0002","tara":"4800"}],)"
         R"("codigoRecintoDestino":"8931357","modal":"R","gate":"G1",)"
         R"("listaNfe":[{"idElemento":"1","chaveNfe":"NFE1"},{"idElemento":"2","chaveNfe":"NFE2"}],)"
         R"("listaCameras":[{"idElemento":"C1","protocoloCamera":"PC1"}]})",
         {"select *\r\nfrom   TavAcessoVeiculoItemView G (nolock) \r\n"
          "where  Registro = 7",
          "select *\r\nfrom   TavListaCameraView G (nolock) \r\n"
          "where  Registro = 'G1'"}},
        {&rotinas::kPesagemVeiculo,
         {{"pesoBrutoManifesto", "25000,5"},
          {"placa", "ABC1D23"},
          {"tara", "15000"},
          {"taraConjunto", "20000"},
          {"pesoBrutoBalanca", "45000"},
          {"ncm", "10019900"},
          {"vazio", "N"},
          {"capturaAutoPeso", "S"},
          {"dutos", "N"},
          {"volume", "2"},
          {"balanca", "BAL1"},
          {"placaCarreta1", "CAR0001"},
          {"taraCarreta1", "5000"},
          {"placaCarreta2", "CAR0002"},
          {"taraCarreta2", "4800"}},
         {{"TavListaCameraView",
           {{"Registro", "BAL1"}, {"idElemento", "C9"}, {"protocoloCamera", "PC9"}}},
          {"TavPesagemVeiculoNfe", {{"Registro", "7"}, {"item", "1"}, {"chaveNfe", "NFE1"}}}},
         R"(,"pesoBrutoManifesto":"25000\u002C5","placa":"ABC1D23","tara":"15000",)"
         R"("taraConjunto":"20000","pesoBrutoBalanca":"45000","ncm":"10019900",)"
         R"("vazio":"N","capturaAutoPeso":"S","dutos":"N","volume":"2","balanca":"BAL1",)"
         R"("listaSemirreboque":[{"idElemento":"1","placa":"CAR0001","tara":"5000"},)"
         R"({"idElemento":"2","placa":"CAR0002","tara":"4800"}],)"
         R"("listaCameras":[{"idElemento":"C9","protocoloCamera":"PC9"}],)"
         R"("listaNfe":[{"idElemento":"1","chaveNfe":"NFE1"}]})",
         {"select *\r\nfrom   TavListaCameraView G (nolock) \r\n"
          "where  Registro = 'BAL1'",
          "select *\r\nfrom   TavPesagemVeiculoNfe G (nolock) \r\n"
          "where  Registro = 7"}},
        {&rotinas::kLiberacaoNavio,
         {{"embarqueDesembarque", "S"},
          {"tipoEvento", "E"},
          {"numConteiner", "MSCU1234567"},
          {"taraConteiner", "2200"},
          {"tipoGranel", "01"},
          {"numLote", "L1"},
          {"pesoBrutoManifesto", "25000"},
          {"pesoBrutoBalanca", "25100"},
          {"imoNavio", "9123456"},
          {"nomeNavio", "Navio Azul"},
          {"viagem", "V01"},
          {"escala", "E01"},
          {"placa", "ABC1D23"},
          {"posicaoNavio", "010203"},
          {"proximoNavio", "9234567"},
          {"portainer", "PT1"}},
         {{"TavLiberacaoNavioPorto", {{"Registro", "7"}, {"item", "1"}, {"porto", "BRSSZ"}}},
          {"TavLiberacaoNavioPortoDest", {{"Registro", "7"}, {"item", "1"}, {"porto", "ARBUE"}}},
          {"TavLiberacaoNavioDestino", {{"Registro", "7"}, {"item", "1"}, {"destino", "AR"}}},
          {"TavListaCameraView",
           {{"Registro", "PT1"}, {"idElemento", "C5"}, {"protocoloCamera", "PC5"}}}},
         R"(,"embarqueDesembarque":"E","numConteiner":"MSCU1234567",)"
         R"("taraConteiner":"2200","tipoGranel":"01","numLote":"L1",)"
         R"("pesoBrutoManifesto":"25000","pesoBrutoBalanca":"25100",)"
         R"("navio":{"imo":"9123456","nome":"Navio\u0020Azul"},"viagem":"V01",)"
         R"("escala":"E01","placa":"ABC1D23","posicaoNavio":"010203",)"
         R"("proximoNavio":"9234567","portainer":"PT1",)"
         R"("listaPortoCarregamento":[{"idElemento":"1","porto":"BRSSZ"}],)"
         R"("listaPortoDescarregamento":[{"idElemento":"1","porto":"ARBUE"}],)"
         R"("listaPaisDestinoFinalCarga":[{"idElemento":"1","pais":"AR"}],)"
         R"("listaCameras":[{"idElemento":"C5","protocoloCamera":"PC5"}]})",
         {"select *\r\nfrom   TavLiberacaoNavioPorto G (nolock) \r\n"
          "where  Registro = 7",
          "select *\r\nfrom   TavLiberacaoNavioPortoDest G (nolock) \r\n"
          "where  Registro = 7",
          "select *\r\nfrom   TavLiberacaoNavioDestino G (nolock) \r\n"
          "where  Registro = 7",
          "select *\r\nfrom   TavListaCameraView G (nolock) \r\n"
          "where  Registro = 'PT1'"}},
        {&rotinas::kGeorreferenciamento,
         {{"idAreaEquipamento", "AREA1"},
          {"nome", U"Pátio Norte"_cp},
          {"areaEquipamentoAtivo", "S"},
          {"azimuteCamera", "90"},
          {"tipo", "A"}},
         {{"TavGeorreferenciamentoItemView",
           {{"Registro", "7"},
            {"idElemento", "1"},
            {"latitude", TField::Real(-23.5)},
            {"longitude", TField::Real(-46.1234567)}}},
          {"TavGeorreferenciamentoItemView",
           {{"Registro", "7"},
            {"idElemento", "2"},
            {"latitude", TField::Real(0)},
            {"longitude", TField::Real(1234.5)}}}},
         R"(,"idAreaEquipamento":"AREA1","nome":"Patio\u0020Norte",)"
         R"("areaEquipamentoAtivo":"S","azimuteCamera":"90","tipo":"A",)"
         R"("listaCoordenadas":[{"idElemento":"1","latitude":"-23.500000",)"
         R"("longitude":"-46.123457"},{"idElemento":"2","latitude":"0.000000",)"
         R"("longitude":"1234.500000"}]})",
         {"select *\r\nfrom   TavGeorreferenciamentoItemView G (nolock) \r\n"
          "where  Registro = 7"}},
        {&rotinas::kIndisponibilidade,
         {{"equipamento", "BAL1"},
          {"disponivel", "N"},
          {"dataHoraPrevisaoDisponibilidade", "06/03/2024 12:00:00"},
          {"motivoIndisponibilidade", U"Manutenção"_cp}},
         {},
         R"(,"equipamento":"BAL1","disponivel":"N",)"
         R"("dataHoraPrevisaoDisponibilidade":"06/03/2024\u002012\u003A00\u003A00",)"
         R"("motivoIndisponibilidade":"Manutencao"})",
         {}},
        {&rotinas::kAgendamentoNavio,
         {{"imoNavio", "9123456"},
          {"nomeNavio", "Azul"},
          {"viagem", "V01"},
          {"escala", "E01"},
          {"dataHoraPrevisaoChegada", "01/03/2024"},
          {"dataHoraPrevisaoSaida", "03/03/2024"},
          {"dataHoraChegada", "02/03/2024"},
          {"dataHoraSaida", "04/03/2024"},
          {"dataHoraInicioOperacao", "02/03/2024"},
          {"dataHoraFimOperacao", "03/03/2024"}},
         {},
         R"(,"navio":{"imo":"9123456","nome":"Azul"},"viagem":"V01","escala":"E01",)"
         R"("agendamento":{"dataHoraPrevisaoChegada":"01/03/2024",)"
         R"("dataHoraPrevisaoSaida":"03/03/2024"},)"
         R"("chegada":{"dataHoraChegada":"02/03/2024","dataHoraSaida":"04/03/2024"},)"
         R"("periodoOperacao":{"dataHoraInicioOperacao":"02/03/2024",)"
         R"("dataHoraFimOperacao":"03/03/2024"}})",
         {}},
    };
    for (const Completo& caso : casos) {
        // Labels any failure with the view of the case being checked.
        SCOPED_TRACE(std::string(caso.rotina->View));
        // Sets every view any routine reads to no rows, details included. This way the camera and
        // item lists only see this case's rows, not ones left by an earlier case.
        for (const char* tabela :
             {"TavCredenciamentoVeiculoView", "TavCredenciamentoPessoaView", "TavAcessoPessoaView",
              "TavListaCameraView", "TavAcessoVeiculoView", "TavAcessoVeiculoItemView",
              "TavPesagemVeiculoView", "TavPesagemVeiculoNfe", "TavLiberacaoNavioView",
              "TavLiberacaoNavioPorto", "TavLiberacaoNavioPortoDest", "TavLiberacaoNavioDestino",
              "TavGeorreferenciamentoView", "TavGeorreferenciamentoItemView",
              "TavIndisponibilidadeView", "TavAgendamentoNavioView"})
            db_.Rows(tabela, {}, {});
        // Forgets the statements run so far, so Detalhes returns only the reads made for this
        // case's document.
        db_.ClearCalls();
        // The routine's view gets a single row: the header cells followed by the body cells.
        db_.AddRow(std::string(caso.rotina->View), Com(Cabecalho(), caso.corpo));
        for (const auto& [tabela, linha] : caso.detalhes) db_.AddRow(tabela, linha);
        // Each case string starts with the comma after codigoRecinto and carries the closing
        // brace, so plain concatenation gives the full document.
        EXPECT_EQ(Documento(*caso.rotina), kCabecalho + caso.esperado);
        // Whole vectors are compared, so both the count and the order of the detail reads must
        // match. For example, the three navio port tables come before the camera list.
        if (!caso.statements.empty()) {
            EXPECT_EQ(Detalhes(), caso.statements);
        }
    }
}

// A record whose every column is blank, control characters or NULL: what is
// left is exactly the members written always, and the objects and lists
// written even when empty.
struct Vazio {
    const Rotina* rotina;
    // The whole expected document, header included.
    std::string esperado;
};

// Expected header when every header column is blank. protocoloEventoRetificadoOuExcluido is
// missing, while the other eight members are written as empty strings.
const std::string kCabecalhoVazio =
    R"({"tipoOperacao":"","idEvento":"","dataHoraOcorrencia":"","dataHoraRegistro":"",)"
    R"("cpfOperadorOcorrencia":"","cpfOperadorRegistro":"","contingencia":"","codigoRecinto":"")";
// Header for routines with CpfOperadorSeNaoVazio set, which Corpo picks by that flag. Here the two
// operator cpf members are dropped too when blank.
const std::string kCabecalhoVazioAcesso =
    R"({"tipoOperacao":"","idEvento":"","dataHoraOcorrencia":"","dataHoraRegistro":"",)"
    R"("contingencia":"","codigoRecinto":"")";

TEST_F(Documentos, RegistroVazioDeixaSoOQueESempreEscrito) {
    // Per routine, the members an all-blank record keeps. The credenciamento routines keep their
    // validity and status members. Acesso de veiculo keeps an empty motorista object and an empty
    // trailer list. The others keep only empty navio, agendamento or coordinate containers, or
    // nothing past the header.
    const std::vector<Vazio> casos = {
        {&rotinas::kCredenciamentoVeiculo,
         kCabecalhoVazio +
             R"(,"placa":"","marca":"","modelo":"","ano":"","cnpjResponsavel":"",)"
             R"("dataInicioValidade":"","dataFimValidade":"","horaPrevistaEntrada":"",)"
             R"("horaPrevistaSaida":"","credenciamentoAtivo":""})"},
        {&rotinas::kCredenciamentoPessoa,
         kCabecalhoVazio +
             R"(,"dataInicioValidade":"","dataFimValidade":"","horaPrevistaEntrada":"",)"
             R"("horaPrevistaSaida":"","credenciamentoAtivo":"","motivacao":""})"},
        {&rotinas::kAcessoPessoa, kCabecalhoVazioAcesso + "}"},
        {&rotinas::kAcessoVeiculo,
         kCabecalhoVazioAcesso + R"(,"motorista":{},"listaSemirreboque":[]})"},
        {&rotinas::kPesagemVeiculo, kCabecalhoVazio + "}"},
        {&rotinas::kLiberacaoNavio, kCabecalhoVazio + R"(,"navio":{}})"},
        {&rotinas::kGeorreferenciamento, kCabecalhoVazio + R"(,"listaCoordenadas":[]})"},
        {&rotinas::kIndisponibilidade, kCabecalhoVazio + "}"},
        {&rotinas::kAgendamentoNavio, kCabecalhoVazio + R"(,"navio":{},"agendamento":{}})"},
    };
    // Four kinds of blank: a space, spaces with a tab, a line break, and the control character
    // 0x01 before a space. Each must end up as an empty value.
    const char* brancos[] = {" ", "  \t", "\r\n", "\x01 "};
    for (const Vazio& caso : casos) {
        SCOPED_TRACE(std::string(caso.rotina->View));
        Linha linha = {{"Registro", "7"}};
        // i runs across both loops, so the body's pattern of NULL and blank cells carries on from
        // wherever the header loop left it.
        int i = 0;
        // Header columns cycle through the four blanks; none of them is NULL.
        for (const std::string& coluna : teste::kColunasCabecalho)
            linha.emplace_back(coluna, brancos[i++ % 4]);
        // i++ sits before the ||, so it runs for every column. When the test is false, the blank
        // is taken with i already raised. A column met with i at 10 tests 10 % 2, finds it even,
        // and takes brancos[11 % 4], the "\x01 " entry.
        for (const std::string& coluna : ColunasCorpo(*caso.rotina)) {
            // Every other column NULL, the rest blanks or control characters;
            // the weighing's trailer tares are numbers, and NULL reads as 0.
            if (i++ % 2 || coluna.starts_with("taraCarreta")) {
                // Tare columns always land here as NULL, so no text reaches a column that is read
                // as a number.
                linha.emplace_back(coluna, std::nullopt);
            } else {
                linha.emplace_back(coluna, brancos[i % 4]);
            }
        }
        // Empties the view before the one row goes in, so each routine's document comes from that
        // row alone.
        db_.Rows(std::string(caso.rotina->View), {}, {});
        db_.AddRow(std::string(caso.rotina->View), linha);
        // Compared whole, header included, unlike Regras::Corpo, which strips the header.
        EXPECT_EQ(Documento(*caso.rotina), caso.esperado);
    }
}

// Builds a one-record view from the given body cells over an empty header.
class Regras : public Documentos {
  protected:
    // A row of the routine's view: the given cells, every other column NULL.
    static Linha LinhaCom(const Rotina& rotina, const Linha& corpo, Celula registro = "7") {
        // Registro defaults to "7"; passing std::nullopt gives a record with no number.
        Linha linha = {{"Registro", registro}};
        // Header columns are all NULL, so the document starts with the empty header that Corpo
        // strips.
        for (const std::string& coluna : teste::kColunasCabecalho)
            linha.emplace_back(coluna, std::nullopt);
        // Every body column of the routine is present, in ColunasCorpo order. A cell named in
        // corpo sets its column, a later duplicate wins, and names that are not body columns are
        // dropped.
        for (const std::string& coluna : ColunasCorpo(rotina)) {
            Celula valor = std::nullopt;
            for (const auto& [nome, dado] : corpo)
                if (nome == coluna) valor = dado;
            linha.emplace_back(coluna, valor);
        }
        return linha;
    }

    // The document's members after the (empty) header.
    std::string Corpo(const Rotina& rotina, const Linha& corpo) {
        const Linha linha = LinhaCom(rotina, corpo);
        // Only the main view is reset. Rows a test added to detail tables beforehand stay, and are
        // read for this record.
        db_.Rows(std::string(rotina.View), {}, {});
        db_.AddRow(std::string(rotina.View), linha);
        const std::string documento = Documento(rotina);
        // Routines flagged CpfOperadorSeNaoVazio leave out the blank operator cpf members, so
        // their expected header is the shorter one.
        const std::string cabecalho =
            rotina.CpfOperadorSeNaoVazio ? kCabecalhoVazioAcesso : kCabecalhoVazio;
        // rfind at position 0 returns 0 only when the document starts with the expected header.
        EXPECT_EQ(documento.rfind(cabecalho, 0), 0u) << documento;
        // What remains starts with the comma before the first body member, or is just "}" when no
        // body member is written.
        return documento.substr(cabecalho.size());
    }
};

// Only an S flag, after trimming, writes documentoEstrangeiro: " S\t" counts, while "s", "Sim",
// "N", blank and NULL leave no trace. Inside the object, NULL and blank columns are left out, so
// only numero and paisEmissor remain.
TEST_F(Regras, DocumentoEstrangeiroSoComOFlagS) {
    const Linha estrangeiro = {{"Est_num", "P1"},
                               {"Est_tipo", std::nullopt},
                               {"Est_validade", " "},
                               {"Est_paisEmissor", "AR"}};
    const std::pair<Celula, bool> casos[] = {
        {"S", true},    {" S\t", true}, {"s", false},          {"N", false},
        {"Sim", false}, {"", false},    {std::nullopt, false},
    };
    for (const auto& [flag, presente] : casos) {
        // The flag comes first, then the four Est_ cells. LinhaCom places them by column name
        // either way.
        Linha corpo = Com({{"documentoEstrangeiro", flag}}, estrangeiro);
        const std::string documento = Corpo(rotinas::kCredenciamentoPessoa, corpo);
        SCOPED_TRACE(documento);
        EXPECT_EQ(documento.find(R"("documentoEstrangeiro":{"numero":"P1","paisEmissor":"AR"})") !=
                      std::string::npos,
                  presente);
        // Absent means absent: the member name must not appear anywhere in the body.
        EXPECT_EQ(documento.find("documentoEstrangeiro") != std::string::npos, presente);
    }
    // With the flag and nothing filled, an empty object.
    EXPECT_NE(Corpo(rotinas::kCredenciamentoPessoa, {{"documentoEstrangeiro", "S"},
                                                     {"Est_num", ""},
                                                     {"Est_tipo", ""},
                                                     {"Est_validade", ""},
                                                     {"Est_paisEmissor", ""}})
                  .find(R"(,"documentoEstrangeiro":{},)"),
              std::string::npos);
}

struct CasoCarretas {
    // Cells that replace the default trailer cells of the same name.
    Linha colunas;
    std::string lista;  // the member as it appears, or "" when absent
};

// In acesso de veiculo, a trailer enters the list when its placa or its tara is filled. idElemento
// goes with the placa only, so a tara alone gives {"tara":...}. A text tara of "0" is kept. With
// nothing filled, the list is still written as [], and motorista is always written.
TEST_F(Regras, SemirreboquesDoAcessoDeVeiculo) {
    const std::vector<CasoCarretas> casos = {
        {{{"placaCarreta2", "CAR2"}, {"taraCarreta2", ""}},
         R"("listaSemirreboque":[{"idElemento":"2","placa":"CAR2"}])"},
        {{{"placaCarreta1", " "}, {"taraCarreta1", "5000"}},
         R"("listaSemirreboque":[{"tara":"5000"}])"},
        {{{"placaCarreta1", "CAR1"}, {"taraCarreta2", "0"}},
         R"("listaSemirreboque":[{"idElemento":"1","placa":"CAR1"},{"tara":"0"}])"},
        {{}, R"("listaSemirreboque":[])"},
    };
    for (const CasoCarretas& caso : casos) {
        // Defaults are the four trailer columns as blank text, so only the case's cells fill
        // anything.
        Linha corpo = {{"placaCarreta1", ""},
                       {"taraCarreta1", ""},
                       {"placaCarreta2", ""},
                       {"taraCarreta2", ""}};
        // Overwrites the default cell with the same name; names outside the four are ignored.
        for (const auto& [coluna, valor] : caso.colunas)
            for (auto& celula : corpo)
                if (celula.first == coluna) celula.second = valor;
        // The expected body is motorista, then the trailer list, then the closing brace.
        EXPECT_EQ(Corpo(rotinas::kAcessoVeiculo, corpo), R"(,"motorista":{},)" + caso.lista + "}");
    }
}

// In pesagem, the tara is judged by its number: 0 and -3 leave it out, 1500 gives "1500", and the
// text "12,5" is sent as written. With no trailer filled there is no listaSemirreboque member at
// all, unlike acesso de veiculo.
TEST_F(Regras, SemirreboquesDaPesagemContamATaraPeloNumero) {
    const std::vector<CasoCarretas> casos = {
        {{{"placaCarreta2", "CAR2"}},
         R"(,"listaSemirreboque":[{"idElemento":"2","placa":"CAR2"}])"},
        {{{"taraCarreta1", TField::Real(1500)}}, R"(,"listaSemirreboque":[{"tara":"1500"}])"},
        {{{"placaCarreta1", "CAR1"}, {"taraCarreta1", TField::Real(0)}},
         R"(,"listaSemirreboque":[{"idElemento":"1","placa":"CAR1"}])"},
        {{{"placaCarreta1", "CAR1"}, {"taraCarreta1", TField::Real(-3)}},
         R"(,"listaSemirreboque":[{"idElemento":"1","placa":"CAR1"}])"},
        {{{"taraCarreta1", "12,5"}}, R"(,"listaSemirreboque":[{"tara":"12\u002C5"}])"},
        {{}, ""},
    };
    for (const CasoCarretas& caso : casos) {
        // Tare defaults are NULL rather than blank text, since these columns are read as numbers.
        Linha corpo = {{"placaCarreta1", ""},
                       {"taraCarreta1", std::nullopt},
                       {"placaCarreta2", ""},
                       {"taraCarreta2", std::nullopt}};
        for (const auto& [coluna, valor] : caso.colunas)
            for (auto& celula : corpo)
                if (celula.first == coluna) celula.second = valor;
        // There is no motorista here, so the trailer list, when present, is the only body member.
        EXPECT_EQ(Corpo(rotinas::kPesagemVeiculo, corpo), caso.lista + "}");
    }
}

// Text that does not read as a number in a weighing tara makes document building throw Error,
// instead of skipping that trailer.
TEST_F(Regras, TaraQueNaoENumeroFalhaORegistro) {
    EXPECT_THROW(Corpo(rotinas::kPesagemVeiculo, {{"placaCarreta1", ""},
                                                  {"taraCarreta1", "abc"},
                                                  {"placaCarreta2", ""},
                                                  {"taraCarreta2", std::nullopt}}),
                 Error);
}

// embarqueDesembarque decides whether the member is written, but its value comes from tipoEvento.
// A blank test column drops the member even with tipoEvento E. S with a blank tipoEvento writes an
// empty string.
TEST_F(Regras, EmbarqueDesembarqueTestaUmaColunaEEnviaOutra) {
    EXPECT_EQ(Corpo(rotinas::kLiberacaoNavio, {{"embarqueDesembarque", ""}, {"tipoEvento", "E"}}),
              R"(,"navio":{}})");
    EXPECT_EQ(Corpo(rotinas::kLiberacaoNavio, {{"embarqueDesembarque", "S"}, {"tipoEvento", " "}}),
              R"(,"embarqueDesembarque":"","navio":{}})");
}

// chegada and periodoOperacao are written only when their first date, dataHoraChegada or
// dataHoraInicioOperacao, is filled. The second date alone is not enough, and when the object is
// written a blank second date is left out. agendamento stays {} in both calls.
TEST_F(Regras, ChegadaEPeriodoDependemDaPrimeiraData) {
    EXPECT_EQ(Corpo(rotinas::kAgendamentoNavio, {{"dataHoraChegada", ""},
                                                 {"dataHoraSaida", "04/03/2024"},
                                                 {"dataHoraInicioOperacao", " "},
                                                 {"dataHoraFimOperacao", "03/03/2024"}}),
              R"(,"navio":{},"agendamento":{}})");
    EXPECT_EQ(Corpo(rotinas::kAgendamentoNavio, {{"dataHoraChegada", "02/03/2024"},
                                                 {"dataHoraSaida", ""},
                                                 {"dataHoraInicioOperacao", "02/03/2024"},
                                                 {"dataHoraFimOperacao", ""}}),
              R"(,"navio":{},"agendamento":{},"chegada":{"dataHoraChegada":"02/03/2024"},)"
              R"("periodoOperacao":{"dataHoraInicioOperacao":"02/03/2024"}})");
}

// Detail rows go in before Corpo, which resets only the main view. The first row keeps only
// longitude: the text "-46,5" is read with its comma and printed as -46.500000. The all-NULL row
// still adds {}.
TEST_F(Regras, CoordenadasEItensVazios) {
    db_.AddRow("TavGeorreferenciamentoItemView",
               {{"Registro", "7"}, {"idElemento", ""}, {"latitude", " "}, {"longitude", "-46,5"}});
    db_.AddRow("TavGeorreferenciamentoItemView", {{"Registro", "7"},
                                                  {"idElemento", std::nullopt},
                                                  {"latitude", std::nullopt},
                                                  {"longitude", std::nullopt}});
    EXPECT_EQ(Corpo(rotinas::kGeorreferenciamento, {}),
              R"(,"listaCoordenadas":[{"longitude":"-46.500000"},{}]})");
    // Replaces the item table with one row whose latitude is "norte". A latitude that does not
    // read as a number makes the record fail.
    db_.Rows("TavGeorreferenciamentoItemView", {"Registro", "latitude"}, {{"7", "norte"}});
    EXPECT_THROW(Corpo(rotinas::kGeorreferenciamento, {}), Error);
}

// Six decimals with a point, rounding at the seventh: -46.1234567 gives -46.123457. Values smaller
// than half a millionth give 0.000000 with no minus sign, even -0.0000004.
TEST(FormataCoordenada, SeisDecimaisComPonto) {
    const std::pair<double, const char*> casos[] = {
        {-23.5, "-23.500000"},   {-46.1234567, "-46.123457"}, {0, "0.000000"},
        {1234.5, "1234.500000"}, {0.0000004, "0.000000"},     {-0.0000004, "0.000000"},
    };
    for (const auto& [valor, texto] : casos) EXPECT_EQ(rotinas::FormataCoordenada(valor), texto);
}

TEST_F(Regras, ListasVaziasDeixamDeSerEscritasEItemVazioEntra) {
    // An empty detail row still adds an object; no rows, no member.
    db_.AddRow("TavLiberacaoNavioDestino",
               {{"Registro", "7"}, {"item", std::nullopt}, {"destino", " "}});
    // portainer is blank, so the camera read uses an empty key. The two port tables have no rows,
    // so neither port list appears.
    EXPECT_EQ(Corpo(rotinas::kLiberacaoNavio, {{"portainer", ""}}),
              R"(,"navio":{},"listaPaisDestinoFinalCarga":[{}]})");
    // Four detail reads: both port tables, the destination table, then the cameras.
    const auto detalhes = Detalhes();
    ASSERT_EQ(detalhes.size(), 4u);
    // A blank portainer still leads to a camera read, with the key quoted as ''.
    EXPECT_EQ(detalhes[3],
              "select *\r\nfrom   TavListaCameraView G (nolock) \r\nwhere  Registro = ''");
}

// A NULL Registro in the view makes Documento pass 0. The item read then filters on 0 and finds
// the row stored with Registro "0".
TEST_F(Regras, RegistroVazioLeItensDoNumeroZero) {
    // The gate carries an apostrophe to show how the camera key is quoted.
    db_.AddRow("TavAcessoVeiculoView",
               LinhaCom(rotinas::kAcessoVeiculo, {{"gate", "G'1"}}, std::nullopt));
    db_.AddRow("TavAcessoVeiculoItemView",
               {{"Registro", "0"}, {"idElemento", "1"}, {"chaveNfe", "NFE0"}});
    // Documento is called directly, so only the item list and the statements are checked here, not
    // the header.
    const std::string documento = Documento(rotinas::kAcessoVeiculo);
    EXPECT_NE(documento.find(R"("listaNfe":[{"idElemento":"1","chaveNfe":"NFE0"}])"),
              std::string::npos);
    const auto detalhes = Detalhes();
    ASSERT_EQ(detalhes.size(), 2u);
    EXPECT_EQ(detalhes[0],
              "select *\r\nfrom   TavAcessoVeiculoItemView G (nolock) \r\n"
              "where  Registro = 0");
    // The apostrophe in G'1 is doubled inside the quoted key.
    EXPECT_EQ(detalhes[1],
              "select *\r\nfrom   TavListaCameraView G (nolock) \r\n"
              "where  Registro = 'G''1'");
}

}  // namespace
}  // namespace tav
