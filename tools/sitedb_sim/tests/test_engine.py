import shutil
import tempfile
import threading
import time
import unittest

from sitedb import engine, faults, procedures
from sitedb.errors import SqlError
from sitedb.tds import Param
from sitedb.sqltypes import SqlType
from tests.support import fresh_database


class EngineTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sitedb-engine-")
        self.session = engine.Session(fresh_database(self.folder), procedures.registry())

    def tearDown(self):
        self.session.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_batch(self, text):
        outcomes, _ = self.session.execute_batch(text)
        return outcomes

    def result(self, text):
        sets = [o for o in self.run_batch(text) if isinstance(o, engine.ResultSet)]
        self.assertEqual(len(sets), 1)
        return sets[0]

    def error(self, text):
        with self.assertRaises(engine.BatchFailed) as e:
            self.session.execute_batch(text)
        return e.exception.error.number, e.exception.error.message

    def call(self, name, *values, output=()):
        params = [
            Param(
                "",
                i in output,
                SqlType("nvarchar", 50) if isinstance(v, str) else SqlType("int"),
                v,
            )
            for i, v in enumerate(values)
        ]
        return self.session.call_procedure(name, params)


class Queries(EngineTest):
    def test_server_and_database_say_who_they_are(self):
        self.session.server_name = "PORTO\\SQL1"
        self.session.current_database = "Patio"
        r = self.result("select @@SERVERNAME as Servidor, DB_NAME() as Banco")
        self.assertEqual(r.rows, [("PORTO\\SQL1", "Patio")])

    def test_parameter_query_matches_names_without_regard_to_case(self):
        self.session.conn.execute(
            "INSERT INTO Configuracoes (Filial, Sistema, Parametro, Valor, TipoParametro) "
            "VALUES (3, 'KVN', 'tavurlwsportal', 'http://x', 'S')"
        )
        rs = self.result(
            " Select Parametro, Valor, TipoParametro from Configuracoes\r\n where  Filial  = 3\r\n"
            "   and  Sistema = 'KVN'\r\n   and  Parametro in ('TavUrlWsTessaline','TavUrlWsPortal') "
        )
        self.assertEqual(rs.rows, [("tavurlwsportal", "http://x", "S")])
        self.assertEqual(
            [t.text() for _, t in rs.columns], ["nvarchar(50)", "nvarchar(500)", "nvarchar(1)"]
        )

    def test_text_keys_compare_without_trailing_blanks(self):
        for key in ("'CATRACA 03 '", "'CATRACA 03'", "N'catraca 03'"):
            with self.subTest(key=key):
                rs = self.result(
                    "select *\r\nfrom   TavListaCameraView G (nolock) \r\nwhere  Registro = " + key
                )
                self.assertEqual(rs.rows, [("CATRACA 03", 1, "CAM-CT03")])
        self.assertEqual(
            self.result("select * from TavListaCameraView G (nolock) where  Registro = ''").rows, []
        )

    def test_result_types_come_from_the_schema(self):
        rs = self.result(
            "select * from TavGeorreferenciamentoItemView G (nolock) where  Registro = 101"
        )
        self.assertEqual(
            [(n, t.text()) for n, t in rs.columns],
            [
                ("Registro", "int"),
                ("idElemento", "int"),
                ("latitude", "float"),
                ("longitude", "float"),
            ],
        )
        self.assertEqual(rs.rows[3], (101, 4, -23.9619, None))

        self.session.conn.executescript(
            "CREATE VIEW TavResumoView AS SELECT Registro, pesoBrutoBalanca - tara AS liquido, 'x' AS marca "
            "FROM TavPesagemVeiculo;"
            "INSERT INTO sim_column_types VALUES ('TavResumoView', 'liquido', 'decimal(12,3)');"
        )
        rs = self.result("select * from TavResumoView where Registro = 901")
        self.assertEqual(
            [t.text() for _, t in rs.columns], ["int", "decimal(12,3)", "nvarchar(4000)"]
        )
        self.assertEqual(rs.rows, [(901, "45301.000", "x")])

    def test_schema_prefixes_and_hints_keep_column_types(self):
        rs = self.result(
            "select Registro, tara from site.dbo.[TavPesagemVeiculoView] with (nolock) where Registro = 902"
        )
        self.assertEqual([t.text() for _, t in rs.columns], ["int", "decimal(12,3)"])
        self.assertEqual(rs.rows, [(902, "8800.000")])

    def test_select_assigns_variables_and_counts_rows(self):
        outcomes = self.run_batch(
            "declare @n int = 5, @t nvarchar(20) select @t = placa from TavAcessoVeiculo "
            "where Registro > 601 select @n = @n + 1 select @n as n, @t as t"
        )
        counts = [o.count for o in outcomes if isinstance(o, engine.Done)]
        self.assertEqual(counts, [None, 2, 1, 1])
        rs = outcomes[-2]
        self.assertEqual(rs.rows, [(6, None)])
        self.assertEqual(
            [(n, t.text()) for n, t in rs.columns], [("n", "int"), ("t", "nvarchar(20)")]
        )

    def test_text_concatenation(self):
        rs = self.result(
            "select N'Placa: ' + placa as texto from TavAcessoVeiculo where Registro = 601"
        )
        self.assertEqual(rs.rows, [("Placa: FXT4E21",)])

    def test_right_groups_texts_by_how_they_end(self):
        self.run_batch(
            "update TavAcessoVeiculo set dtHrOcorrencia = N'2024-03-07T07:00:00.000-04:00' "
            "where Registro = 601"
        )
        rs = self.result(
            "select count(*) as n, min(dtHrOcorrencia) as o from TavAcessoVeiculoView (nolock) "
            "group by right(dtHrOcorrencia, 6) order by n"
        )
        self.assertEqual(
            rs.rows,
            [(1, "2024-03-07T07:00:00.000-04:00"), (2, "2024-03-07T11:40:00.000-03:00")],
        )
        self.assertEqual(
            self.result("select right(N'abc', 6) as a, right(N'abcdef', 2) as b").rows,
            [("abc", "ef")],
        )

    def test_nocount_lasts_for_the_session(self):
        self.run_batch("SET NOCOUNT ON")
        outcomes = self.run_batch(
            "update TavAcessoVeiculo set Protocolo = 'x' where Registro = 601"
        )
        self.assertEqual([(o.cmd, o.count) for o in outcomes], [(engine.CMD_UPDATE, None)])

    def test_sp_executesql_binds_its_parameters(self):
        result = self.session.call_procedure(
            "sp_executesql",
            [
                Param(
                    "",
                    False,
                    SqlType("nvarchar"),
                    "select @P1 = count(*) from TavAcessoPessoaView where catraca = @P2",
                ),
                Param("", False, SqlType("nvarchar"), "@P1 int OUTPUT,@P2 nvarchar(30)"),
                Param("", True, SqlType("int"), None),
                Param("", False, SqlType("nvarchar", 30), "CATRACA 03"),
            ],
        )
        self.assertEqual([(o, v) for o, _, _, v in result.outputs], [(2, 1)])


class Updates(EngineTest):
    def test_assignments_convert_to_the_column_type(self):
        cases = [
            ("'20240305 09:07:02'", "2024-03-05 09:07:02.000"),
            ("''", "1900-01-01 00:00:00.000"),
            ("GetDate()", None),
        ]
        for value, stored in cases:
            with self.subTest(value=value):
                outcomes = self.run_batch(
                    "update TavAcessoVeiculo set   FlagIntegracao = 'S',       DtIntegracao   = "
                    + value
                    + " where Registro       = 601"
                )
                self.assertEqual(outcomes[0].count, 1)
                got = self.session.conn.execute(
                    "select DtIntegracao from TavAcessoVeiculo where Registro = 601"
                ).fetchone()[0]
                if stored:
                    self.assertEqual(got, stored)
                else:
                    self.assertRegex(got, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")

    def test_failures(self):
        cases = [
            (
                "update TavAcessoVeiculo set Protocolo = '" + "9" * 101 + "' where Registro = 601",
                2628,
                "String or binary data would be truncated in table 'site.dbo.TavAcessoVeiculo', column 'Protocolo'. "
                "Truncated value: '" + "9" * 100 + "'.",
            ),
            (
                "update TavAcessoVeiculo set Protocol = 'x' where Registro = 601",
                207,
                "Invalid column name 'Protocol'.",
            ),
            (
                "update TavGeorreferenciamento set FlagIntegracao = 'S' where Registro = 1",
                208,
                "Invalid object name 'TavGeorreferenciamento'.",
            ),
            (
                "update TavAcessoVeiculo set FlagIntegracao = 'S' where Registro = ",
                102,
                "Incorrect syntax near '='.",
            ),
            (
                "update TavAcessoVeiculo set FlagIntegracao = 'S' where Registro = abc",
                207,
                "Invalid column name 'abc'.",
            ),
            (
                "update  set   FlagIntegracao = 'S',       DtIntegracao   = '' where Registro       = 601",
                156,
                "Incorrect syntax near the keyword 'set'.",
            ),
        ]
        for text, number, message in cases:
            with self.subTest(text=text[:60]):
                self.assertEqual(self.error(text), (number, message))
        self.assertEqual(
            self.session.conn.execute(
                "select count(*) from TavAcessoVeiculo where FlagIntegracao is not null"
            ).fetchone()[0],
            0,
        )


class Procedures(EngineTest):
    def test_exec_in_a_batch_with_output(self):
        rs = self.result(
            "declare @f nvarchar(1) = ''\r\nexec dbo.TavPreparaTabela 'USERTAV', @f output\r\n"
            "select @f as FlagEnvia"
        )
        self.assertEqual(rs.rows, [("S",)])

    def test_arguments_are_checked_like_sql_server(self):
        cases = [
            (
                ("SisMonitoraServico", 37000, "Servico"),
                201,
                "Procedure or function 'SisMonitoraServico' expects parameter '@TipoServico', which was not supplied.",
            ),
            (
                ("SisMonitoraServico", 1, "a", "b", "c"),
                8144,
                "Procedure or function SisMonitoraServico has too many arguments specified.",
            ),
            (
                ("SisMonitoraServico", "x", "a", "b"),
                8114,
                "Error converting data type nvarchar to int.",
            ),
            (("SisNaoExiste", 1), 2812, "Could not find stored procedure 'SisNaoExiste'."),
        ]
        for args, number, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(SqlError) as e:
                    self.call(*args)
                self.assertEqual((e.exception.number, e.exception.message), (number, message))

    def test_long_texts_are_cut_to_the_parameter(self):
        self.call("SisLogServicoGrava", "x" * 300, "Svc", "LL", "", 0)
        row = self.session.conn.execute(
            "select length(DescrLog), TipoLog from SisLogServico"
        ).fetchone()
        self.assertEqual(row, (255, "L"))

    def test_missing_objects_fail_the_procedure(self):
        self.session.conn.execute("drop view TavPesagemVeiculoView")
        with self.assertRaises(SqlError) as e:
            self.call("TavPreparaTabela", "USERTAV", "", output=(1,))
        self.assertEqual(e.exception.number, 208)
        self.session.conn.execute("delete from sim_procedures where Name = 'TavPreparaTabela'")
        with self.assertRaises(SqlError) as e:
            self.call("TavPreparaTabela", "USERTAV", "", output=(1,))
        self.assertEqual(e.exception.number, 2812)


class FaultRules(unittest.TestCase):
    def test_rules(self):
        entries = [
            {"match": "TavPreparaTabela", "action": "fail", "skip": 1, "times": 1},
            {"at": 5, "action": "drop"},
        ]
        rules = faults.Faults(entries)
        requests = [
            "select 1",
            "TavPreparaTabela",
            "tavpreparatabela",
            "TavPreparaTabela",
            "select 2",
            "x",
        ]
        fired = [(r.action if r else None) for r in (rules.next_request(t) for t in requests)]
        self.assertEqual(fired, [None, None, "fail", None, "drop", None])

    def test_command_line_options(self):
        entries = faults.rules_from_options(
            fail=["SisLog=Disco cheio"], stall=["View=2.5"], drop_on=["Upd"], drop_at=[3]
        )
        self.assertEqual(
            entries,
            [
                {"match": "SisLog", "action": "fail", "message": "Disco cheio"},
                {"match": "View", "action": "stall", "seconds": 2.5},
                {"match": "Upd", "action": "drop"},
                {"at": 3, "action": "drop"},
            ],
        )


class ApplicationLocks(EngineTest):
    """sp_getapplock / sp_releaseapplock owned by the session, across the sessions of one database."""

    def setUp(self):
        super().setUp()
        self.other = engine.Session(self.session.path, procedures.registry(), spid=52)

    def tearDown(self):
        self.other.close()
        super().tearDown()

    @staticmethod
    def take(session, mode="Exclusive", timeout=0, resource="IntegracaoTav"):
        outcomes, _ = session.execute_batch(
            "declare @Resultado int\r\nexec @Resultado = sp_getapplock @Resource = N'%s', @LockMode = N'%s', "
            "@LockOwner = N'Session', @LockTimeout = %d\r\nselect @Resultado as Resultado"
            % (resource, mode, timeout)
        )
        return [o for o in outcomes if isinstance(o, engine.ResultSet)][0].rows[0][0]

    @staticmethod
    def release(session, resource="IntegracaoTav"):
        session.execute_batch(
            "exec sp_releaseapplock @Resource = N'%s', @LockOwner = N'Session'" % resource
        )

    def test_one_session_holds_a_resource_until_it_releases_it_or_ends(self):
        cases = [
            ("released", lambda: self.release(self.session)),
            ("session ended", lambda: self.session.close()),
        ]
        for why, end in cases:
            with self.subTest(why):
                if why == "session ended":
                    self.session = engine.Session(self.other.path, procedures.registry())
                self.assertEqual(self.take(self.session), 0)
                self.assertEqual(self.take(self.other), -1)
                self.assertEqual(self.take(self.other, resource="Outro"), 0)  # other names are free
                end()
                self.assertEqual(self.take(self.other), 0)
                self.release(self.other)
                self.release(self.other, resource="Outro")

    def test_a_lock_taken_twice_needs_two_releases(self):
        self.assertEqual(self.take(self.session), 0)
        self.assertEqual(self.take(self.session), 0)
        self.release(self.session)
        self.assertEqual(self.take(self.other), -1)
        self.release(self.session)
        self.assertEqual(self.take(self.other), 0)

    def test_shared_locks_coexist_and_exclude_an_exclusive_one(self):
        self.assertEqual(self.take(self.session, "Shared"), 0)
        self.assertEqual(self.take(self.other, "Shared"), 0)
        third = engine.Session(self.session.path, procedures.registry(), spid=53)
        try:
            self.assertEqual(self.take(third, "Exclusive"), -1)
        finally:
            third.close()

    def test_a_waiting_request_is_granted_when_the_holder_lets_go(self):
        self.assertEqual(self.take(self.session), 0)
        threading.Timer(0.2, self.session.close).start()
        started = time.monotonic()
        self.assertEqual(self.take(self.other, timeout=5000), 1)
        self.assertLess(time.monotonic() - started, 4)
        self.session = engine.Session(self.other.path, procedures.registry())
        started = time.monotonic()
        self.assertEqual(self.take(self.session, timeout=200), -1)
        self.assertGreaterEqual(time.monotonic() - started, 0.15)

    def test_releasing_a_lock_not_held_and_a_transaction_owner_fail(self):
        self.assertEqual(
            self.error(
                "exec sp_releaseapplock @Resource = N'IntegracaoTav', @LockOwner = N'Session'"
            )[0],
            1223,
        )
        number, message = self.error(
            "exec sp_getapplock @Resource = N'x', @LockMode = N'Exclusive'"
        )
        self.assertEqual(number, 50000)
        self.assertIn("LockOwner", message)


if __name__ == "__main__":
    unittest.main()
