import unittest

from sitedb import tsql
from sitedb.errors import SqlError
from sitedb.sqltypes import SqlType


def texts(statement):
    return " ".join(t.text for t in statement)


class Tokenizer(unittest.TestCase):
    def test_literals_and_names_are_single_tokens(self):
        cases = [
            ("'O''Brien; select 1'", "str", "O'Brien; select 1"),
            ("N'São Paulo'", "str", "São Paulo"),
            ("''", "str", ""),
            ("[Nome da Tabela]]x]", "qident", "Nome da Tabela]x"),
            ('"Valor"', "qident", "Valor"),
            ("@Tabela", "var", "@Tabela"),
            ("@@ROWCOUNT", "var", "@@ROWCOUNT"),
            ("12.50", "num", "12.50"),
            ("Configuracoes", "ident", "Configuracoes"),
            ("<>", "op", "<>"),
        ]
        for text, kind, value in cases:
            with self.subTest(text=text):
                toks = tsql.significant(tsql.tokenize(text))
                self.assertEqual([(t.kind, t.value) for t in toks], [(kind, value)])

    def test_comments_and_line_breaks_are_not_syntax(self):
        toks = tsql.significant(
            tsql.tokenize("select /* a; 'b' /* nested */ */ 1 -- trailing; select 2\r\n,2")
        )
        self.assertEqual([t.text for t in toks], ["select", "1", ",", "2"])

    def test_unclosed_text_is_an_error(self):
        for text, number in [("select 'abc", 105), ("select [abc", 105), ("select 1 /* x", 113)]:
            with self.subTest(text=text):
                with self.assertRaises(SqlError) as e:
                    tsql.tokenize(text)
                self.assertEqual(e.exception.number, number)


class BatchSplitting(unittest.TestCase):
    def test_statements_split_at_keywords_and_semicolons(self):
        cases = [
            (
                "declare\r@Tabela VarChar(50),\r@Proc   VarChar(50)\rselect @Tabela = Name\rfrom   SysObjects\r"
                "where  id = object_id( 'X')\rselect @Tabela as Tabela",
                [
                    "declare @Tabela VarChar ( 50 ) , @Proc VarChar ( 50 )",
                    "select @Tabela = Name from SysObjects where id = object_id ( 'X' )",
                    "select @Tabela as Tabela",
                ],
            ),
            (
                "update T set a = 1 where b = 'x; select 2'; select 3",
                ["update T set a = 1 where b = 'x; select 2'", "select 3"],
            ),
            (
                "select a from T where a in (select b from U) union all select c from V",
                ["select a from T where a in ( select b from U ) union all select c from V"],
            ),
            (
                "insert into T (a) select b from U set nocount on",
                ["insert into T ( a ) select b from U", "set nocount on"],
            ),
            ("  ;; ", []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual([texts(s) for s in tsql.split_batch(text)], expected)


class Translation(unittest.TestCase):
    def translate(self, text, variables=None, column_type=None):
        (statement,) = tsql.split_batch(text)
        return tsql.translate(statement, variables or {}, column_type)

    def test_sql_server_specifics_become_sqlite(self):
        cases = [
            (
                "select * \r\nfrom   TavAcessoVeiculoView G (nolock)",
                "select * from TavAcessoVeiculoView G",
            ),
            (
                "select * from dbo.T with (nolock, rowlock) where x = 1",
                "select * from T where x = 1",
            ),
            ("select * from site.dbo.[Minha Tabela]", 'select * from "Minha Tabela"'),
            ("select top 5 a from T order by a", "select a from T order by a LIMIT 5"),
            ("select top (2) a from T", "select a from T LIMIT 2"),
            (
                "select IsNull(a, N'x'), Len(b) from T",
                "select ifnull ( a , 'x' ) , sim_len ( b ) from T",
            ),
            (
                "select min(a) from T group by right(a, 6)",
                "select min ( a ) from T group by sim_right ( a , 6 )",
            ),
            (
                "update T set DtIntegracao = GetDate() where Registro = 1",
                "update T set DtIntegracao = sim_getdate() where Registro = 1",
            ),
            ("select 'O''Brien'", "select 'O''Brien'"),
            (
                "select * from C where Registro = 'GATE 01  '",
                "select * from C where Registro = 'GATE 01'",
            ),
            (
                "select * from C where 'GATE 01 ' <> Registro",
                "select * from C where 'GATE 01' <> Registro",
            ),
            ("select 'keep ' as x", "select 'keep ' as x"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.translate(text)[0], expected)

    def test_variables_are_bound_by_name(self):
        sql, binds = self.translate(
            "select @Tabela as Tabela, @PROC", {"@tabela": "T", "@proc": None}
        )
        self.assertEqual(sql, "select :v_tabela as Tabela , :v_proc")
        self.assertEqual(binds, {"v_tabela": "T", "v_proc": None})

    def test_undeclared_variable_fails(self):
        with self.assertRaises(SqlError) as e:
            self.translate("select @Nada")
        self.assertEqual(
            (e.exception.number, e.exception.message),
            (137, 'Must declare the scalar variable "@Nada".'),
        )

    def test_literal_compared_with_numeric_column_must_convert(self):
        types = {
            "registro": SqlType("int"),
            "dt": SqlType("datetime"),
            "nome": SqlType("nvarchar", 10),
        }
        column_type = lambda name: types.get(name.lower())
        self.translate("select * from T where Registro = '12'", column_type=column_type)
        self.translate("select * from T where Nome = 'abc'", column_type=column_type)
        cases = [
            (
                "select * from T where Registro = 'abc'",
                245,
                "Conversion failed when converting the varchar value 'abc' to data type int.",
            ),
            (
                "select * from T where N'1x' = Registro",
                245,
                "Conversion failed when converting the nvarchar value '1x' to data type int.",
            ),
            (
                "select * from T where dt = 'ontem'",
                241,
                "Conversion failed when converting date and/or time from character string.",
            ),
        ]
        for text, number, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(SqlError) as e:
                    self.translate(text, column_type=column_type)
                self.assertEqual((e.exception.number, e.exception.message), (number, message))


if __name__ == "__main__":
    unittest.main()
