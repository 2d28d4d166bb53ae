-- A day (7 March 2024) of events at a bonded port terminal, recinto 8931356, branch 1.
-- {{GATEWAY_URL}} and {{PORTAL_URL}} are replaced when the database is created
-- (sitedb_sim.py --gateway-url / --portal-url). All people, companies and documents are
-- invented; the consumer key and secret are those the gateway simulator accepts.

-- Gateway parameters of branch 1, system KVN, and rows that must not be read --------------------

INSERT INTO Configuracoes (Filial, Sistema, Parametro, Valor, TipoParametro, Descricao) VALUES
    (1, 'KVN', 'TavUrlWsTessaline',  '{{GATEWAY_URL}}',                  'S', 'Endereço do web service de integração'),
    (1, 'KVN', 'TavUrlWsPortal',     '{{PORTAL_URL}}',                   'S', 'Endereço base da API do portal'),
    (1, 'KVN', 'TavUrlWsAutenticar', '{{PORTAL_URL}}/portal/api/autenticar', 'S', 'Endereço de autenticação do portal'),
    (1, 'KVN', 'TavSerialCert',      '  3a0f5e7c91b24d08  ',             'S', 'Série do certificado do recinto'),
    (1, 'KVN', 'TavConsumerKey',     'recinto-8931356',                  'S', 'Chave de consumidor'),
    (1, 'KVN', 'TavConsumerSecret',  'segredo-de-demonstracao',          'S', 'Segredo de consumidor'),
    (1, 'KVN', 'TavPerfil',          'OPERADOR_RECINTO',                 'S', 'Perfil de acesso'),
    (1, 'KVN', 'IntervaloLimpezaLog', '30',                              'I', 'Dias de retenção do log'),
    (2, 'KVN', 'TavUrlWsTessaline',  'http://127.0.0.1:9/filial-2',      'S', 'Outra filial: não lida'),
    (1, 'ADM', 'TavUrlWsTessaline',  'http://127.0.0.1:9/outro-sistema', 'S', 'Outro sistema: não lido');

-- Cameras of the gates, turnstiles, scales and cranes -----------------------------------------------

INSERT INTO TavCamera (Local, idElemento, protocoloCamera) VALUES
    ('GATE 01',      1, 'CAM-G01-ENTRADA'),
    ('GATE 01',      2, 'CAM-G01-OCR'),
    ('GATE 02',      1, 'CAM-G02-ENTRADA'),
    ('CATRACA 03',   1, 'CAM-CT03'),
    ('BALANÇA 01',   1, 'CAM-BAL01-FRONTAL'),
    ('BALANÇA 01',   2, 'CAM-BAL01-TRASEIRA'),
    ('BALANÇA 01',   3, NULL),
    ('PORTAINER 02', 1, 'CAM-PT02-LANÇA');

-- Georeferencing ---------------------------------------------------------------------------------

INSERT INTO TavGeorreferenciamentoEnv (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, idAreaEquipamento, nome, areaEquipamentoAtivo,
    azimuteCamera, tipo) VALUES
    (101, 'I', 'GEO-20240307-0001', '2024-03-07T06:00:00.000-03:00', '2024-03-07T06:02:11.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'PATIO-A', 'Pátio de Contêineres Área A', 'true', 135.5, 'AREA'),
    (102, 'R', 'GEO-20240307-0002', '2024-03-07T09:30:00.000-03:00', '2024-03-07T09:31:40.000-03:00', '',
     '11144477735', '2024030700000123', 'false', '8931356', 'BAL-01', 'Balança Rodoviária nº 1', 'true', NULL, 'EQUIPAMENTO'),
    (103, 'I', 'GEO-20240307-0003', '2024-03-07T14:10:00.000-03:00', '2024-03-07T14:12:05.000-03:00', '52998224725',
     '52998224725', '', 'false', '8931356', 'ARMAZEM-3', 'Armazém 3 – Alfandegado', 'false', 0, 'AREA');

INSERT INTO TavGeorreferenciamentoCoordenada (Registro, idElemento, latitude, longitude) VALUES
    (101, 1, -23.9608, -46.3336),
    (101, 2, -23.9612345, -46.3329876),
    (101, 3, -23.96205, -46.33401),
    (101, 4, -23.9619, NULL),
    (102, 1, -23.95, -46.30);

-- Equipment unavailability -----------------------------------------------------------------------

INSERT INTO TavIndisponibilidadeEquipamento (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro,
    cpfOperOcor, cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, equipamento, disponivel,
    dataHoraPrevisaoDisponibilidade, motivoIndisponibilidade) VALUES
    (201, 'I', 'IND-20240307-0001', '2024-03-07T07:45:00.000-03:00', '2024-03-07T07:50:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'BAL-01', 'false', '2024-03-07 18:00:00.000',
     'Manutenção preventiva da célula de carga'),
    (202, 'I', 'IND-20240307-0002', '2024-03-07T18:05:00.000-03:00', '2024-03-07T18:06:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'BAL-01', 'true', NULL, ''),
    (203, 'I', 'IND-20240307-0003', '2024-03-07T20:00:00.000-03:00', '2024-03-07T20:00:30.000-03:00', NULL,
     NULL, NULL, 'true', '8931356', NULL, NULL, NULL, NULL);

-- Vehicle accreditation ------------------------------------------------------------------------

INSERT INTO TavCredenciamentoVeiculo (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, placa, marca, modelo, ano, satelite,
    cnpjResponsavel, cpfResponsavel, dtHrInicioValidade, dtHrFimValidade, hrPrevistaEntrada, hrPrevistaSaida, areas,
    credenciamentoAtivo) VALUES
    (301, 'I', 'CV-20240307-0001', '2024-03-07T08:00:00.000-03:00', '2024-03-07T08:03:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'FXT4E21', 'Scania', 'R 450 A6x4', 2021, 'true', '12345678000195', '',
     '2024-03-07T00:00:00.000-03:00', '2024-12-31T23:59:59.000-03:00', '06:00', '22:00', 'PATIO-A;ARMAZEM-3', 'true'),
    (302, 'I', 'CV-20240307-0002', '2024-03-07T10:20:00.000-03:00', '2024-03-07T10:21:30.000-03:00', '',
     '11144477735', NULL, 'false', '8931356', '', 'Volkswagen', 'Constellation 24.280', 2019, NULL, '98765432000110',
     '39053344705', '2024-03-07T00:00:00.000-03:00', '2024-03-08T00:00:00.000-03:00', '', '', NULL, 'true'),
    (303, 'E', 'CV-20240307-0003', '2024-03-07T16:45:00.000-03:00', '2024-03-07T16:45:10.000-03:00', '52998224725',
     '52998224725', '2024022800004567', 'false', '8931356', 'BRA2E19', 'Mercedes-Benz', 'Actros 2651', 2018, '',
     '12345678000195', NULL, '2024-02-28T00:00:00.000-03:00', '2024-03-07T16:45:00.000-03:00', '07:00', '19:00',
     'GATE 01', 'false');

-- Person accreditation --------------------------------------------------------------------------

INSERT INTO TavCredenciamentoPessoa (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, cpf, documentoEstrangeiro, Est_num, Est_tipo,
    Est_validade, Est_paisEmissor, nacionalidade, genero, cnh, nome, dtNascimento, fone, cpfRepresentado,
    cnpjRepresentado, nomeRepresentado, qualificacao, funcao, dtHrInicioValidade, dtHrFimValidade, hrPrevistaEntrada,
    hrPrevistaSaida, areas, credenciamentoAtivo, motivacao) VALUES
    (401, 'I', 'CP-20240307-0001', '2024-03-07T07:10:00.000-03:00', '2024-03-07T07:12:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', '39053344705', 'N', NULL, NULL, NULL, NULL, 'BRA', 'M', '02650306461',
     'João Conceição d''Ávila', '1985-06-14', '(13) 99123-4567', NULL, '12345678000195', 'Transportes Açaí Ltda.',
     'MOTORISTA', 'Motorista de carreta', '2024-03-07T00:00:00.000-03:00', '2025-03-07T00:00:00.000-03:00', '06:00',
     '22:00', 'PATIO-A;GATE 01', 'true', 'Transporte de cargas de importação'),
    (402, 'I', 'CP-20240307-0002', '2024-03-07T09:00:00.000-03:00', '2024-03-07T09:05:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', '', ' S ', 'P7654321', 'PASSAPORTE', '2029-11-30', 'ARG', 'ARG', 'F',
     NULL, 'María José Núñez', '1990-02-01', NULL, NULL, NULL, NULL, 'VISITANTE', 'Vistoriadora de carga',
     '2024-03-07T00:00:00.000-03:00', '2024-03-09T00:00:00.000-03:00', '08:00', '18:00', NULL, 'true',
     'Vistoria de mercadoria a pedido do importador'),
    (403, 'I', 'CP-20240307-0003', '2024-03-07T11:30:00.000-03:00', '2024-03-07T11:31:00.000-03:00', '',
     '', NULL, 'false', '8931356', '', 'S', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', NULL, '', NULL, NULL, NULL,
     NULL, NULL, '', '', '', '', '', '', '');

-- Person access -------------------------------------------------------------------------------

INSERT INTO TavAcessoPessoa (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor, cpfOperReg,
    protocoloEventoRetifCanc, contingencia, codRecinto, cpf, direcao, identificacao, identidadeEstrangeiro, nome,
    reserva, voo, catraca) VALUES
    (501, 'I', 'AP-20240307-0001', '2024-03-07T07:58:12.000-03:00', '2024-03-07T07:58:13.000-03:00', NULL, NULL, NULL,
     'false', '8931356', '39053344705', 'E', 'CRACHA-000731', NULL, 'João Conceição d''Ávila', NULL, NULL,
     'CATRACA 03 '),
    (502, 'I', 'AP-20240307-0002', '2024-03-07T09:12:40.000-03:00', '2024-03-07T09:12:41.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', '', 'E', NULL, 'P7654321', 'María José Núñez', 'RES-88213', 'AR1254',
     'CATRACA 03'),
    (503, 'I', 'AP-20240307-0003', '2024-03-07T17:59:59.000-03:00', '2024-03-07T18:00:00.000-03:00', '', '', NULL,
     'false', '8931356', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'CATRACA 09');

-- Vehicle access -----------------------------------------------------------------------------

INSERT INTO TavAcessoVeiculo (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor, cpfOperReg,
    protocoloEventoRetifCanc, contingencia, codRecinto, operacao, direcao, protocoloAgenda, dtHrAgenda, tipoGranel,
    placa, ocrPlaca, oogDimensao, oogPeso, cnpjTransportador, nmTransportador, Motprotocolo, Motcpf, Motnome,
    placaCarreta1, taraCarreta1, placaCarreta2, taraCarreta2, codRecintoDestino, modal, gate) VALUES
    (601, 'I', 'AV-20240307-0001', '2024-03-07T08:15:30.000-03:00', '2024-03-07T08:15:35.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'C', 'E', 'AG-2024-000981', '2024-03-07 08:00:00.000', '',
     'FXT4E21', 'true', 'false', 'false', '12345678000195', 'Transportes Açaí Ltda.', 'CP-20240307-0001',
     '39053344705', 'João Conceição d''Ávila', 'CAR1A23', 7200.5, 'CAR4B56', 6850, NULL, 'R', 'GATE 01'),
    (602, 'I', 'AV-20240307-0002', '2024-03-07T11:40:00.000-03:00', '2024-03-07T11:40:02.000-03:00', NULL, NULL, NULL,
     'false', '8931356', 'D', 'S', NULL, NULL, '01', 'BRA2E19', 'false', NULL, NULL, '98765432000110',
     'Logística São Vicente S/A', NULL, NULL, NULL, NULL, NULL, 'SEM1C78', 7100, '8933204', 'R', 'GATE 02 '),
    (603, 'I', 'AV-20240307-0003', '2024-03-07T19:05:00.000-03:00', '2024-03-07T19:05:01.000-03:00', '', '', NULL,
     'true', '8931356', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', 5400,
     NULL, NULL, NULL, NULL, '');

INSERT INTO TavAcessoVeiculoNfe (Registro, idElemento, chaveNfe) VALUES
    (601, 1, '35240312345678000195550010000123451000123458'),
    (601, 2, '35240312345678000195550010000123461000123463'),
    (602, 1, '');

-- Ship schedule -----------------------------------------------------------------------------------

INSERT INTO TavAgendamentoNavio (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, imoNavio, nomeNavio, viagem, escala,
    dataHoraPrevisaoChegada, dataHoraPrevisaoSaida, dataHoraChegada, dataHoraSaida, dataHoraInicioOperacao,
    dataHoraFimOperacao) VALUES
    (701, 'I', 'AN-20240307-0001', '2024-03-07T05:00:00.000-03:00', '2024-03-07T05:01:00.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', '9321483', 'MSC São Paulo', '024S', '2024SSZ0142',
     '2024-03-07T04:00:00.000-03:00', '2024-03-08T20:00:00.000-03:00', '2024-03-07T04:35:00.000-03:00', NULL,
     '2024-03-07T06:00:00.000-03:00', NULL),
    (702, 'R', 'AN-20240307-0002', '2024-03-07T12:00:00.000-03:00', '2024-03-07T12:00:30.000-03:00', '52998224725',
     '52998224725', '2024030600007788', 'false', '8931356', '9404728', 'Cap San Lorenzo', '411N', '2024SSZ0150',
     '2024-03-10T08:00:00.000-03:00', '2024-03-11T18:00:00.000-03:00', NULL, '2024-03-11T19:00:00.000-03:00', NULL,
     '2024-03-11T17:00:00.000-03:00'),
    (703, 'I', 'AN-20240307-0003', '2024-03-07T21:00:00.000-03:00', '2024-03-07T21:00:10.000-03:00', '', '', NULL,
     'false', '8931356', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

-- Ship loading and unloading release ----------------------------------------------------------------

INSERT INTO TavLiberacaoNavio (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, embarqueDesembarque, tipoEvento, numConteiner,
    taraConteiner, tipoGranel, numLote, pesoBrutoManifesto, pesoBrutoBalanca, imoNavio, nomeNavio, viagem, escala,
    placa, posicaoNavio, proximoNavio, portainer) VALUES
    (801, 'I', 'LN-20240307-0001', '2024-03-07T13:20:00.000-03:00', '2024-03-07T13:20:30.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'S', 'E', 'MSCU1234565', 3750, NULL, NULL, 24350.5, 24410.25,
     '9321483', 'MSC São Paulo', '024S', '2024SSZ0142', 'FXT4E21', '0120382', NULL, 'PORTAINER 02'),
    (802, 'I', 'LN-20240307-0002', '2024-03-07T15:00:00.000-03:00', '2024-03-07T15:00:45.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 'S', '', NULL, NULL, '02', 'LOTE-AÇÚCAR-77', 30000, 29987.125,
     '9404728', '', '411N', '', NULL, '', 'Próximo navio: Cap San Lorenzo', ''),
    (803, 'I', 'LN-20240307-0003', '2024-03-07T22:00:00.000-03:00', '2024-03-07T22:00:05.000-03:00', '', '', NULL,
     'false', '8931356', '', 'D', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

INSERT INTO TavLiberacaoNavioPorto (Registro, item, porto) VALUES (801, 1, 'BRSSZ'), (802, 1, 'BRSSZ'), (802, 2, '');
INSERT INTO TavLiberacaoNavioPortoDest (Registro, item, porto) VALUES (801, 1, 'NLRTM'), (801, 2, 'DEHAM');
INSERT INTO TavLiberacaoNavioDestino (Registro, item, destino) VALUES (801, 1, 'NLD'), (801, 2, 'DEU'), (802, 1, NULL);

-- Vehicle and cargo weighing ------------------------------------------------------------------

INSERT INTO TavPesagemVeiculo (Registro, tipoOperacao, idEvento, dtHrOcorrencia, dtHrRegistro, cpfOperOcor,
    cpfOperReg, protocoloEventoRetifCanc, contingencia, codRecinto, pesoBrutoManifesto, placa, tara, taraConjunto,
    pesoBrutoBalanca, ncm, vazio, capturaAutoPeso, dutos, volume, balanca, placaCarreta1, taraCarreta1, placaCarreta2,
    taraCarreta2) VALUES
    (901, 'I', 'PV-20240307-0001', '2024-03-07T08:30:00.000-03:00', '2024-03-07T08:30:20.000-03:00', '52998224725',
     '52998224725', NULL, 'false', '8931356', 31250.5, 'FXT4E21', 9120.25, 23170.75, 54421.25, '17019900', 0, 1, 'false',
     42.75, 'BALANÇA 01', 'CAR1A23', 7200.5, 'CAR4B56', 6850),
    (902, 'I', 'PV-20240307-0002', '2024-03-07T11:55:00.000-03:00', '2024-03-07T11:55:10.000-03:00', NULL, NULL, NULL,
     'false', '8931356', NULL, 'BRA2E19', 8800, 8800, 8815.5, NULL, 1, 0, NULL, NULL, 'BALANÇA 01 ', '', 0, 'SEM1C78',
     7100),
    (903, 'I', 'PV-20240307-0003', '2024-03-07T19:30:00.000-03:00', '2024-03-07T19:30:01.000-03:00', '', '', NULL,
     'false', '8931356', NULL, '', NULL, NULL, NULL, '', NULL, NULL, '', NULL, '', NULL, 5400, NULL, -1);

INSERT INTO TavPesagemVeiculoNfe (Registro, item, chaveNfe) VALUES
    (901, 1, '35240312345678000195550010000123451000123458'),
    (901, 2, NULL),
    (902, 1, '35240398765432000110550010000098761000098762');
