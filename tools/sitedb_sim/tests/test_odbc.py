"""Round trips through the real FreeTDS ODBC driver, as the service talks to a site.

Runs when SITEDB_ODBC_PROBE names the small ODBC client built by tests/sitedb_sim (ctest
sets it); skipped otherwise."""

import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import unittest

from tests.support import Simulator, fresh_database

PROBE = os.environ.get("SITEDB_ODBC_PROBE")

CATALOGUE = "\r".join(
    [
        "declare",
        "@Tabela VarChar(50),",
        "@Proc   VarChar(50)",
        "select @Tabela = Name",
        "from   SysObjects",
        "where  id = object_id( 'SisMonitorServico')",
        "and  OBJECTPROPERTY( id, 'IsTable') = 1",
        "select @Proc = Name",
        "from   SysObjects",
        "where  id = object_id( 'SisMonitoraServico')",
        "and  OBJECTPROPERTY( id, 'IsProcedure') = 1",
        "select @Tabela as Tabela, @Proc as Procedimento",
    ]
)

# ODBC SQL type codes as the driver reports them.
(
    SQL_INTEGER,
    SQL_NUMERIC,
    SQL_DECIMAL,
    SQL_DOUBLE,
    SQL_BIT,
    SQL_WVARCHAR,
    SQL_TYPE_DATE,
    SQL_TYPE_TIMESTAMP,
) = (4, 2, 3, 8, -7, -9, 91, 93)


def probe(connection_string, *commands, timeout=60):
    """Blocks of output lines, one per command, after the connect line."""
    out = subprocess.run(
        [PROBE, connection_string, *commands],
        capture_output=True,
        timeout=timeout,
        encoding="utf-8",
        errors="replace",
    ).stdout
    lines = out.splitlines()
    blocks, current = [], []
    for line in lines[1:]:
        if line == "--":
            blocks.append(current)
            current = []
        else:
            current.append(line)
    if current:
        blocks.append(current)
    return lines[0] if lines else "", blocks


def columns(block):
    """{name: (sql type, size, digits)} of the first result set of a block."""
    line = next(l for l in block if l.startswith("columns:"))
    out = {}
    for item in line.split()[1:]:
        name, kind, size, digits = item.rsplit(":", 3)
        out[name] = (int(kind), int(size), int(digits))
    return out


def rows(block):
    return [l[5:].split("|") for l in block if l.startswith("row: ")]


@unittest.skipUnless(PROBE, "SITEDB_ODBC_PROBE not set: the ODBC client is not built")
class OdbcRoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sitedb-odbc-")
        self.db = fresh_database(self.folder)
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            if sim.process.poll() is None:
                sim.stop()
            shutil.rmtree(sim.folder, ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *options):
        sim = Simulator(self.db, *options)
        self.sims.append(sim)
        return sim

    def sql(self, statement, *args):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(statement, args).fetchall()

    def test_typed_select_with_nulls_and_accents(self):
        sim = self.start()
        state, blocks = probe(
            sim.connection_string(),
            "exec",
            "select Registro, nome, Est_validade, fone, cnh from TavCredenciamentoPessoaView G (nolock) "
            "where  Registro = 402",
            "exec",
            "select * \r\nfrom   TavPesagemVeiculoView G (nolock)",
            "exec",
            "select dataHoraPrevisaoDisponibilidade from TavIndisponibilidadeView G (nolock)",
        )
        self.assertEqual(state, "connected")
        person, weighing, unavailability = blocks
        self.assertEqual(rows(person), [["402", "María José Núñez", "2029-11-30", "NULL", "NULL"]])
        self.assertEqual(columns(person)["Registro"][0], SQL_INTEGER)
        self.assertEqual(columns(person)["nome"], (SQL_WVARCHAR, 100, 0))
        self.assertEqual(columns(person)["Est_validade"][0], SQL_TYPE_DATE)

        cols = columns(weighing)
        self.assertIn(cols["pesoBrutoBalanca"], [(SQL_DECIMAL, 12, 3), (SQL_NUMERIC, 12, 3)])
        self.assertEqual(cols["vazio"][0], SQL_BIT)
        self.assertEqual(cols["volume"][0], SQL_DOUBLE)
        self.assertEqual(cols["DtIntegracao"][0], SQL_TYPE_TIMESTAMP)
        first = dict(zip(cols, rows(weighing)[0]))
        self.assertEqual(
            (first["pesoBrutoBalanca"], first["vazio"], first["volume"], first["balanca"]),
            ("54421.250", "0", "42.75", "BALANÇA 01"),
        )
        self.assertEqual([r[0] for r in rows(weighing)], ["901", "902", "903"])
        self.assertEqual(rows(unavailability), [["2024-03-07 18:00:00.000"], ["NULL"], ["NULL"]])

    def test_update_reports_row_counts_and_converts(self):
        sim = self.start()
        _, blocks = probe(
            sim.connection_string(),
            "exec",
            "update TavAcessoVeiculo set   FlagIntegracao = 'S',       DtIntegracao   = '20240305 09:07:02',"
            "       Protocolo      = 'P-1',       DescrRetorno   = 'O''Brien' where Registro       = 601",
            "exec",
            "update TavPesagemVeiculo\r\n set   FlagIntegracao = 'N', \r\n       DtIntegracao   = GetDate(), "
            "\r\n       DescrRetorno   = 'Recusado' \r\n where Registro       = 999",
            "exec",
            "update TavAcessoPessoa set DtIntegracao = '20240305t09:07:02' where Registro = 501",
        )
        self.assertEqual(blocks[0], ["rowcount: 1"])
        self.assertEqual(blocks[1], ["rowcount: 0"])
        self.assertIn(
            "error: 22007 241 [FreeTDS][SQL Server]Conversion failed when converting date and/or time "
            "from character string.",
            blocks[2],
        )
        self.assertEqual(
            self.sql(
                "select FlagIntegracao, DtIntegracao, Protocolo, DescrRetorno from TavAcessoVeiculo "
                "where Registro = 601"
            ),
            [("S", "2024-03-05 09:07:02.000", "P-1", "O'Brien")],
        )
        self.assertEqual(
            self.sql("select DtIntegracao from TavAcessoPessoa where Registro = 501"), [(None,)]
        )

    def test_catalogue_batch_reports_heartbeat_objects(self):
        sim = self.start()
        cs = sim.connection_string()
        _, blocks = probe(cs, "exec", CATALOGUE)
        self.assertEqual(blocks[0][:2], ["rowcount: 1", "rowcount: 1"])
        self.assertEqual(rows(blocks[0]), [["SisMonitorServico", "SisMonitoraServico"]])

        self.sql("drop table SisMonitorServico")
        self.sql("delete from sim_procedures where Name = 'SisMonitoraServico'")
        _, blocks = probe(cs, "exec", CATALOGUE)
        self.assertEqual(blocks[0][:2], ["rowcount: 0", "rowcount: 0"])
        self.assertEqual(rows(blocks[0]), [["NULL", "NULL"]])

    def test_procedure_columns(self):
        sim = self.start()
        _, blocks = probe(
            sim.connection_string(), "proccols", "TavIntegracaoLogGrava", "proccols", "NaoExiste"
        )
        found = [(r[3], r[4], r[5], r[7]) for r in rows(blocks[0])]
        self.assertEqual(
            found,
            [
                ("@RETURN_VALUE", "5", "4", "10"),
                ("@Autorizacao", "1", "4", "10"),
                ("@Rotina", "1", "-9", "50"),
                ("@ErroIntegracao", "1", "-9", "500"),
                ("@XmlEnv", "1", "-10", "1073741823"),
                ("@XmlRet", "1", "-10", "1073741823"),
            ],
        )
        self.assertEqual(rows(blocks[1]), [])

    def test_procedure_calls_and_output_parameter(self):
        sim = self.start()
        cs = sim.connection_string()
        envelope = "<soap:Envelope>" + "ação " * 2000 + "</soap:Envelope>"
        _, blocks = probe(
            cs,
            "call",
            "{call TavPreparaTabela(?,?)}",
            "in:USERTAV",
            "inout:",
            "call",
            "{call SisLogServicoGrava(?,?,?,?,?)}",
            "in:Início do Processamento de [Site 1]",
            "in:Korvane Tav Service",
            "in:L",
            "in:",
            "int:0",
            "call",
            "{call TavIntegracaoLogGrava(?,?,?,?,?)}",
            "int:601",
            "in:AcessoVeiculo",
            "in:Envio",
            "in:" + envelope,
            "in:",
            "call",
            "{call SisMonitoraServico(?,?,?)}",
            "int:37000",
            "in:Korvane Tav Service (ZuredOri)",
            "in:Serviço",
        )
        self.assertEqual(blocks[0], ["no data", "out 2: S"])
        self.assertEqual(blocks[1:], [["no data"]] * 3)
        self.assertEqual(
            self.sql("select DescrLog, TipoLog, TipoRegOrigem, RegOrigem from SisLogServico"),
            [("Início do Processamento de [Site 1]", "L", "", 0)],
        )
        self.assertEqual(
            self.sql(
                "select Autorizacao, Rotina, ErroIntegracao, XmlEnv, XmlRet from TavIntegracaoLog"
            ),
            [(601, "AcessoVeiculo", "Envio", envelope, "")],
        )
        self.assertEqual(
            self.sql(
                "select CodServico, NomeServico, TipoServico, QtdSinais from SisMonitorServico"
            ),
            [(37000, "Korvane Tav Service (ZuredOri)", "Serviço", 1)],
        )
        _, blocks = probe(cs, "exec", "select XmlEnv, XmlRet from TavIntegracaoLog")
        self.assertEqual(rows(blocks[0]), [[envelope, ""]])

        for view in (
            "TavGeorreferenciamentoEnv",
            "TavIndisponibilidadeEquipamento",
            "TavCredenciamentoVeiculo",
            "TavCredenciamentoPessoa",
            "TavAcessoPessoa",
            "TavAcessoVeiculo",
            "TavAgendamentoNavio",
            "TavLiberacaoNavio",
            "TavPesagemVeiculo",
        ):
            self.sql("update %s set FlagIntegracao = 'S'" % view)
        _, blocks = probe(cs, "call", "{call TavPreparaTabela(?,?)}", "in:USERTAV", "inout:")
        self.assertEqual(blocks[0], ["no data", "out 2: N"])

    def test_errors_as_sql_server_sends_them(self):
        sim = self.start()
        cases = [
            (
                "select * from TavNaoExisteView G (nolock)",
                "42S02 208",
                "Invalid object name 'TavNaoExisteView'.",
            ),
            (
                "select naoExiste from TavAcessoVeiculoView",
                "42S22 207",
                "Invalid column name 'naoExiste'.",
            ),
            (
                "select * from TavListaCameraView G (nolock) where  Registro = ",
                "42000 102",
                "Incorrect syntax near",
            ),
            (
                "select * from TavAcessoVeiculoItemView where Registro = 'abc'",
                "22018 245",
                "Conversion failed when converting the varchar value 'abc' to data type int.",
            ),
            ("frobnicate the site", "42000 102", "Incorrect syntax near 'frobnicate'."),
            ("select 'unclosed", "42000 105", "Unclosed quotation mark"),
        ]
        commands = []
        for statement, _, _ in cases:
            commands += ["exec", statement]
        commands += ["call", "{call TavNaoExiste(?)}", "in:x", "exec", "select 1 as ok"]
        _, blocks = probe(sim.connection_string(), *commands)
        for (statement, code, text), block in zip(cases, blocks):
            with self.subTest(statement=statement):
                self.assertTrue(
                    any(
                        l.startswith("error: %s [FreeTDS][SQL Server]%s" % (code, text))
                        for l in block
                    ),
                    block,
                )
        self.assertIn("Could not find stored procedure 'TavNaoExiste'.", blocks[len(cases)][0])
        self.assertEqual(rows(blocks[-1]), [["1"]])

    def test_login_failed(self):
        sim = self.start("--password", "certa")
        cases = [
            ("u", "errada", "site", "Login failed for user 'u'."),
            ("outro", "certa", "site", "Login failed for user 'outro'."),
            ("u", "certa", "outra", 'Cannot open database "outra" requested by the login.'),
        ]
        for user, password, database, text in cases:
            with self.subTest(user=user, password=password, database=database):
                state, blocks = probe(sim.connection_string(user, password, database))
                self.assertEqual(state, "connect failed")
                self.assertTrue(any(text in l for l in blocks[0]), blocks)
        state, _ = probe(sim.connection_string("u", "certa"))
        self.assertEqual(state, "connected")
        self.assertNotIn("certa", sim.log())

    def test_dropped_connection(self):
        sim = self.start("--drop-on", "TavAcessoVeiculoView")
        _, blocks = probe(
            sim.connection_string(),
            "exec",
            "select count(*) as n from TavAcessoPessoaView G (nolock)",
            "exec",
            "select * \r\nfrom   TavAcessoVeiculoView G (nolock)",
            "exec",
            "select 1 as depois",
        )
        self.assertEqual(rows(blocks[0]), [["3"]])
        self.assertTrue(any("Unexpected EOF from the server" in l for l in blocks[1]), blocks[1])
        self.assertTrue(any(l.startswith("error:") for l in blocks[2]), blocks[2])
        state, blocks = probe(sim.connection_string(), "exec", "select 2 as nova")
        self.assertEqual((state, rows(blocks[0])), ("connected", [["2"]]))

    def test_stalled_statement_and_client_time_out(self):
        sim = self.start("--stall", "TavLiberacaoNavioView=30")
        state, blocks = probe(
            sim.connection_string(),
            "timeout",
            "1",
            "exec",
            "select * from TavLiberacaoNavioView G (nolock)",
            "exec",
            "select count(*) as n from TavLiberacaoNavioPorto",
        )
        self.assertEqual(state, "connected")
        self.assertTrue(any(l.startswith("error: HYT00") for l in blocks[1]), blocks[1])
        self.assertEqual(rows(blocks[2]), [["3"]])
        self.assertIn("request cancelled", sim.log())

    def test_fault_control_file_is_read_per_request(self):
        control = os.path.join(self.folder, "faults.json")
        sim = self.start("--faults", control)
        cs = sim.connection_string()
        call = ["call", "{call TavPreparaTabela(?,?)}", "in:USERTAV", "inout:"]
        self.assertEqual(probe(cs, *call)[1][0], ["no data", "out 2: S"])
        with open(control, "w") as f:
            json.dump(
                {
                    "rules": [
                        {
                            "match": "TavPreparaTabela",
                            "action": "fail",
                            "number": 1205,
                            "message": "Transação escolhida como vítima de deadlock.",
                            "times": 1,
                        }
                    ]
                },
                f,
            )
        _, blocks = probe(cs, *call, *call)
        self.assertEqual(
            blocks[0],
            ["error: 42000 1205 [FreeTDS][SQL Server]Transação escolhida como vítima de deadlock."],
        )
        self.assertEqual(blocks[1], ["no data", "out 2: S"])

    def test_garbage_does_not_stop_the_simulator(self):
        sim = self.start()
        for junk in (
            b"\x12\x01\x00\x04",
            b"\x01\x01\x00\x30" + b"\xff" * 44,
            b"GET / HTTP/1.0\r\n\r\n",
        ):
            with socket.create_connection(("127.0.0.1", sim.port), timeout=5) as s:
                s.sendall(junk)
                s.shutdown(socket.SHUT_WR)
                while s.recv(4096):
                    pass
        state, blocks = probe(sim.connection_string(), "exec", "select 3 as ainda")
        self.assertEqual((state, rows(blocks[0])), ("connected", [["3"]]))
        self.assertEqual(sim.stop(), 0)
        self.assertFalse(os.path.exists(sim.port_file))


if __name__ == "__main__":
    unittest.main()
