"""The site database offers every object and column the service reads, and the seed gives
every routine something to relay."""

import shutil
import sqlite3
import tempfile
import unittest

from tests.support import fresh_database

HEADER = [
    "Registro",
    "tipoOperacao",
    "idEvento",
    "dtHrOcorrencia",
    "dtHrRegistro",
    "cpfOperOcor",
    "cpfOperReg",
    "protocoloEventoRetifCanc",
    "contingencia",
    "codRecinto",
]

# Pending views and the body columns their routines read.
VIEWS = {
    "TavCredenciamentoVeiculoView": "placa marca modelo ano satelite cnpjResponsavel cpfResponsavel dtHrInicioValidade "
    "dtHrFimValidade hrPrevistaEntrada hrPrevistaSaida areas credenciamentoAtivo",
    "TavCredenciamentoPessoaView": "cpf documentoEstrangeiro Est_num Est_tipo Est_validade Est_paisEmissor nacionalidade "
    "genero cnh nome dtNascimento fone cpfRepresentado cnpjRepresentado nomeRepresentado "
    "qualificacao funcao dtHrInicioValidade dtHrFimValidade hrPrevistaEntrada "
    "hrPrevistaSaida areas credenciamentoAtivo motivacao",
    "TavAcessoPessoaView": "cpf direcao identificacao identidadeEstrangeiro nome reserva voo catraca",
    "TavAcessoVeiculoView": "operacao direcao protocoloAgenda dtHrAgenda tipoGranel placa ocrPlaca oogDimensao oogPeso "
    "cnpjTransportador nmTransportador Motprotocolo Motcpf Motnome placaCarreta1 taraCarreta1 "
    "placaCarreta2 taraCarreta2 codRecintoDestino modal gate",
    "TavPesagemVeiculoView": "pesoBrutoManifesto placa tara taraConjunto pesoBrutoBalanca ncm vazio capturaAutoPeso dutos "
    "volume balanca placaCarreta1 taraCarreta1 placaCarreta2 taraCarreta2",
    "TavLiberacaoNavioView": "embarqueDesembarque tipoEvento numConteiner taraConteiner tipoGranel numLote "
    "pesoBrutoManifesto pesoBrutoBalanca imoNavio nomeNavio viagem escala placa posicaoNavio "
    "proximoNavio portainer",
    "TavGeorreferenciamentoView": "idAreaEquipamento nome areaEquipamentoAtivo azimuteCamera tipo",
    "TavIndisponibilidadeView": "equipamento disponivel dataHoraPrevisaoDisponibilidade motivoIndisponibilidade",
    "TavAgendamentoNavioView": "imoNavio nomeNavio viagem escala dataHoraPrevisaoChegada dataHoraPrevisaoSaida "
    "dataHoraChegada dataHoraSaida dataHoraInicioOperacao dataHoraFimOperacao",
}

DETAILS = {
    "TavAcessoVeiculoItemView": "Registro idElemento chaveNfe",
    "TavPesagemVeiculoNfe": "Registro item chaveNfe",
    "TavLiberacaoNavioPorto": "Registro item porto",
    "TavLiberacaoNavioPortoDest": "Registro item porto",
    "TavLiberacaoNavioDestino": "Registro item destino",
    "TavGeorreferenciamentoItemView": "Registro idElemento latitude longitude",
    "TavListaCameraView": "Registro idElemento protocoloCamera",
    "Configuracoes": "Filial Sistema Parametro Valor TipoParametro",
}

# Event tables written by the bookkeeping updates.
TABLES = [
    "TavCredenciamentoPessoa",
    "TavAcessoPessoa",
    "TavCredenciamentoVeiculo",
    "TavAcessoVeiculo",
    "TavPesagemVeiculo",
    "TavAgendamentoNavio",
    "TavLiberacaoNavio",
    "TavGeorreferenciamentoEnv",
    "TavIndisponibilidadeEquipamento",
]


class SiteDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="sitedb-schema-")
        cls.conn = sqlite3.connect(fresh_database(cls.folder))

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def columns(self, name):
        return {row[1] for row in self.conn.execute("PRAGMA table_info(%s)" % name)}

    def test_objects_have_every_column_read(self):
        wanted = {v: HEADER + cols.split() for v, cols in VIEWS.items()}
        wanted.update({v: cols.split() for v, cols in DETAILS.items()})
        wanted.update(
            {
                t: ["Registro", "FlagIntegracao", "DtIntegracao", "Protocolo", "DescrRetorno"]
                for t in TABLES
            }
        )
        for name, cols in wanted.items():
            with self.subTest(object=name):
                self.assertEqual(set(cols) - self.columns(name), set())

    def test_seed_gives_every_routine_pending_records(self):
        for view in VIEWS:
            with self.subTest(view=view):
                self.assertGreaterEqual(
                    self.conn.execute("select count(*) from %s" % view).fetchone()[0], 3
                )
        for source in DETAILS:
            with self.subTest(source=source):
                self.assertGreater(
                    self.conn.execute("select count(*) from %s" % source).fetchone()[0], 0
                )

    def test_seed_holds_the_seven_gateway_parameters_of_branch_1(self):
        names = [
            r[0]
            for r in self.conn.execute(
                "select Parametro from Configuracoes where Filial = 1 and Sistema = 'KVN' and TipoParametro = 'S' "
                "and Parametro like 'Tav%' order by rowid"
            )
        ]
        self.assertEqual(
            names,
            [
                "TavUrlWsTessaline",
                "TavUrlWsPortal",
                "TavUrlWsAutenticar",
                "TavSerialCert",
                "TavConsumerKey",
                "TavConsumerSecret",
                "TavPerfil",
            ],
        )
        gateway = self.conn.execute(
            "select Valor from Configuracoes where Parametro = 'TavUrlWsTessaline' "
            "and Filial = 1 and Sistema = 'KVN'"
        ).fetchone()[0]
        self.assertEqual(gateway, "http://127.0.0.1:9/gw")

    def test_marked_records_leave_their_view(self):
        for table, view in zip(
            TABLES,
            [
                "TavCredenciamentoPessoaView",
                "TavAcessoPessoaView",
                "TavCredenciamentoVeiculoView",
                "TavAcessoVeiculoView",
                "TavPesagemVeiculoView",
                "TavAgendamentoNavioView",
                "TavLiberacaoNavioView",
                "TavGeorreferenciamentoView",
                "TavIndisponibilidadeView",
            ],
        ):
            with self.subTest(table=table):
                first = self.conn.execute("select min(Registro) from %s" % view).fetchone()[0]
                before = self.conn.execute("select count(*) from %s" % view).fetchone()[0]
                self.conn.execute(
                    "update %s set FlagIntegracao = 'N' where Registro = ?" % table, (first,)
                )
                self.assertEqual(
                    self.conn.execute("select count(*) from %s" % view).fetchone()[0], before - 1
                )
        self.conn.rollback()


if __name__ == "__main__":
    unittest.main()
