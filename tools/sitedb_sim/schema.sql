-- Site database of the simulator (SQLite), declared with SQL Server's types.
--
-- The simulator reports every column with the type declared here (int, decimal(p,s),
-- float, datetime, date, bit, nvarchar(n)); a view column that is an expression has no
-- declared type in SQLite and takes its type from sim_column_types. Texts that SQL Server
-- would compare without regard to case (keys, parameter names) are declared COLLATE NOCASE.
-- Dates and times the portal reads are kept as the ISO texts the site's views deliver.

PRAGMA foreign_keys = OFF;

-- Simulator bookkeeping ---------------------------------------------------------------------

-- Procedures present in this database (a test removes one to simulate a site without it).
CREATE TABLE sim_procedures (Name nvarchar(128) NOT NULL COLLATE NOCASE PRIMARY KEY);
INSERT INTO sim_procedures (Name) VALUES
    ('SisLogServicoGrava'), ('SisMonitoraServico'), ('TavPreparaTabela'), ('TavIntegracaoLogGrava');

-- SQL Server types of view columns that SQLite cannot derive (computed columns).
CREATE TABLE sim_column_types (
    ObjectName nvarchar(128) NOT NULL COLLATE NOCASE,
    ColumnName nvarchar(128) NOT NULL COLLATE NOCASE,
    SqlType    nvarchar(50)  NOT NULL,
    PRIMARY KEY (ObjectName, ColumnName)
);

-- Infrastructure ------------------------------------------------------------------------------

CREATE TABLE Configuracoes (
    Filial        int           NOT NULL,
    Sistema       nvarchar(10)  NOT NULL COLLATE NOCASE,
    Parametro     nvarchar(50)  NOT NULL COLLATE NOCASE,
    Valor         nvarchar(500),
    TipoParametro nvarchar(1),
    Descricao     nvarchar(200)
);

CREATE TABLE SisLogServico (
    IdLog         integer PRIMARY KEY AUTOINCREMENT,
    DtLog         datetime NOT NULL,
    DescrLog      nvarchar(255),
    DescrServico  nvarchar(100),
    TipoLog       nvarchar(1),
    TipoRegOrigem nvarchar(1),
    RegOrigem     int
);

CREATE TABLE SisMonitorServico (
    CodServico    int PRIMARY KEY,
    NomeServico   nvarchar(100),
    TipoServico   nvarchar(50),
    DtUltimoSinal datetime,
    QtdSinais     int
);

CREATE TABLE TavIntegracaoLog (
    IdIntegracaoLog integer PRIMARY KEY AUTOINCREMENT,
    DtLog           datetime NOT NULL,
    Autorizacao     int,
    Rotina          nvarchar(50),
    ErroIntegracao  nvarchar(500),
    XmlEnv          nvarchar max,
    XmlRet          nvarchar max
);

-- Event tables: the common header, the routine's body, then the integration state --------------

CREATE TABLE TavGeorreferenciamentoEnv (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    idAreaEquipamento        nvarchar(30),
    nome                     nvarchar(100),
    areaEquipamentoAtivo     nvarchar(5),
    azimuteCamera            decimal(5,1),
    tipo                     nvarchar(20),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavGeorreferenciamentoCoordenada (
    Registro   int NOT NULL,
    idElemento int,
    latitude   float,
    longitude  float
);

CREATE TABLE TavIndisponibilidadeEquipamento (
    Registro                        int PRIMARY KEY,
    tipoOperacao                    nvarchar(1),
    idEvento                        nvarchar(50),
    dtHrOcorrencia                  nvarchar(29),
    dtHrRegistro                    nvarchar(29),
    cpfOperOcor                     nvarchar(11),
    cpfOperReg                      nvarchar(11),
    protocoloEventoRetifCanc        nvarchar(50),
    contingencia                    nvarchar(5),
    codRecinto                      nvarchar(7),
    equipamento                     nvarchar(30),
    disponivel                      nvarchar(5),
    dataHoraPrevisaoDisponibilidade datetime,
    motivoIndisponibilidade         nvarchar(200),
    FlagIntegracao                  nvarchar(1),
    DtIntegracao                    datetime,
    Protocolo                       nvarchar(100),
    DescrRetorno                    nvarchar(300)
);

CREATE TABLE TavCredenciamentoVeiculo (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    placa                    nvarchar(10),
    marca                    nvarchar(50),
    modelo                   nvarchar(50),
    ano                      int,
    satelite                 nvarchar(5),
    cnpjResponsavel          nvarchar(14),
    cpfResponsavel           nvarchar(11),
    dtHrInicioValidade       nvarchar(29),
    dtHrFimValidade          nvarchar(29),
    hrPrevistaEntrada        nvarchar(8),
    hrPrevistaSaida          nvarchar(8),
    areas                    nvarchar(200),
    credenciamentoAtivo      nvarchar(5),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavCredenciamentoPessoa (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    cpf                      nvarchar(11),
    documentoEstrangeiro     nvarchar(3),
    Est_num                  nvarchar(30),
    Est_tipo                 nvarchar(20),
    Est_validade             date,
    Est_paisEmissor          nvarchar(3),
    nacionalidade            nvarchar(3),
    genero                   nvarchar(1),
    cnh                      nvarchar(11),
    nome                     nvarchar(100),
    dtNascimento             date,
    fone                     nvarchar(20),
    cpfRepresentado          nvarchar(11),
    cnpjRepresentado         nvarchar(14),
    nomeRepresentado         nvarchar(100),
    qualificacao             nvarchar(50),
    funcao                   nvarchar(50),
    dtHrInicioValidade       nvarchar(29),
    dtHrFimValidade          nvarchar(29),
    hrPrevistaEntrada        nvarchar(8),
    hrPrevistaSaida          nvarchar(8),
    areas                    nvarchar(200),
    credenciamentoAtivo      nvarchar(5),
    motivacao                nvarchar(200),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavAcessoPessoa (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    cpf                      nvarchar(11),
    direcao                  nvarchar(1),
    identificacao            nvarchar(30),
    identidadeEstrangeiro    nvarchar(30),
    nome                     nvarchar(100),
    reserva                  nvarchar(30),
    voo                      nvarchar(10),
    catraca                  nvarchar(30),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavAcessoVeiculo (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    operacao                 nvarchar(1),
    direcao                  nvarchar(1),
    protocoloAgenda          nvarchar(30),
    dtHrAgenda               datetime,
    tipoGranel               nvarchar(2),
    placa                    nvarchar(10),
    ocrPlaca                 nvarchar(5),
    oogDimensao              nvarchar(5),
    oogPeso                  nvarchar(5),
    cnpjTransportador        nvarchar(14),
    nmTransportador          nvarchar(100),
    Motprotocolo             nvarchar(30),
    Motcpf                   nvarchar(11),
    Motnome                  nvarchar(100),
    placaCarreta1            nvarchar(10),
    taraCarreta1             decimal(10,1),
    placaCarreta2            nvarchar(10),
    taraCarreta2             decimal(10,1),
    codRecintoDestino        nvarchar(7),
    modal                    nvarchar(1),
    gate                     nvarchar(30),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavAcessoVeiculoNfe (
    Registro   int NOT NULL,
    idElemento int,
    chaveNfe   nvarchar(44)
);

CREATE TABLE TavAgendamentoNavio (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    imoNavio                 nvarchar(7),
    nomeNavio                nvarchar(100),
    viagem                   nvarchar(20),
    escala                   nvarchar(20),
    dataHoraPrevisaoChegada  nvarchar(29),
    dataHoraPrevisaoSaida    nvarchar(29),
    dataHoraChegada          nvarchar(29),
    dataHoraSaida            nvarchar(29),
    dataHoraInicioOperacao   nvarchar(29),
    dataHoraFimOperacao      nvarchar(29),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavLiberacaoNavio (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    embarqueDesembarque      nvarchar(1),
    tipoEvento               nvarchar(1),
    numConteiner             nvarchar(11),
    taraConteiner            decimal(10,1),
    tipoGranel               nvarchar(2),
    numLote                  nvarchar(20),
    pesoBrutoManifesto       decimal(12,3),
    pesoBrutoBalanca         decimal(12,3),
    imoNavio                 nvarchar(7),
    nomeNavio                nvarchar(100),
    viagem                   nvarchar(20),
    escala                   nvarchar(20),
    placa                    nvarchar(10),
    posicaoNavio             nvarchar(20),
    proximoNavio             nvarchar(100),
    portainer                nvarchar(30),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavLiberacaoNavioPorto (
    Registro int NOT NULL,
    item     int,
    porto    nvarchar(5)
);

CREATE TABLE TavLiberacaoNavioPortoDest (
    Registro int NOT NULL,
    item     int,
    porto    nvarchar(5)
);

CREATE TABLE TavLiberacaoNavioDestino (
    Registro int NOT NULL,
    item     int,
    destino  nvarchar(3)
);

CREATE TABLE TavPesagemVeiculo (
    Registro                 int PRIMARY KEY,
    tipoOperacao             nvarchar(1),
    idEvento                 nvarchar(50),
    dtHrOcorrencia           nvarchar(29),
    dtHrRegistro             nvarchar(29),
    cpfOperOcor              nvarchar(11),
    cpfOperReg               nvarchar(11),
    protocoloEventoRetifCanc nvarchar(50),
    contingencia             nvarchar(5),
    codRecinto               nvarchar(7),
    pesoBrutoManifesto       decimal(12,3),
    placa                    nvarchar(10),
    tara                     decimal(12,3),
    taraConjunto             decimal(12,3),
    pesoBrutoBalanca         decimal(12,3),
    ncm                      nvarchar(8),
    vazio                    bit,
    capturaAutoPeso          bit,
    dutos                    nvarchar(5),
    volume                   float,
    balanca                  nvarchar(30),
    placaCarreta1            nvarchar(10),
    taraCarreta1             decimal(12,3),
    placaCarreta2            nvarchar(10),
    taraCarreta2             decimal(12,3),
    FlagIntegracao           nvarchar(1),
    DtIntegracao             datetime,
    Protocolo                nvarchar(100),
    DescrRetorno             nvarchar(300)
);

CREATE TABLE TavPesagemVeiculoNfe (
    Registro int NOT NULL,
    item     int,
    chaveNfe nvarchar(44)
);

-- Cameras of each gate, turnstile, scale and crane, keyed by the location's text.
CREATE TABLE TavCamera (
    Local           nvarchar(30) NOT NULL COLLATE NOCASE,
    idElemento      int,
    protocoloCamera nvarchar(50)
);

-- Pending-event views: the records whose FlagIntegracao is not yet set -------------------------

CREATE VIEW TavGeorreferenciamentoView AS
    SELECT * FROM TavGeorreferenciamentoEnv
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavIndisponibilidadeView AS
    SELECT * FROM TavIndisponibilidadeEquipamento
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavCredenciamentoVeiculoView AS
    SELECT * FROM TavCredenciamentoVeiculo
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavCredenciamentoPessoaView AS
    SELECT * FROM TavCredenciamentoPessoa
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavAcessoPessoaView AS
    SELECT * FROM TavAcessoPessoa
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavAcessoVeiculoView AS
    SELECT * FROM TavAcessoVeiculo
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavAgendamentoNavioView AS
    SELECT * FROM TavAgendamentoNavio
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavLiberacaoNavioView AS
    SELECT * FROM TavLiberacaoNavio
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;
CREATE VIEW TavPesagemVeiculoView AS
    SELECT * FROM TavPesagemVeiculo
    WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' ORDER BY Registro;

-- Detail views --------------------------------------------------------------------------------

CREATE VIEW TavAcessoVeiculoItemView AS
    SELECT Registro, idElemento, chaveNfe FROM TavAcessoVeiculoNfe ORDER BY Registro, idElemento;
CREATE VIEW TavGeorreferenciamentoItemView AS
    SELECT Registro, idElemento, latitude, longitude FROM TavGeorreferenciamentoCoordenada
    ORDER BY Registro, idElemento;
CREATE VIEW TavListaCameraView AS
    SELECT Local AS Registro, idElemento, protocoloCamera FROM TavCamera ORDER BY Local, idElemento;
