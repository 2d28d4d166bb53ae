import struct
import unittest

from sitedb import sqltypes
from sitedb.errors import SqlError
from sitedb.sqltypes import parse_type


class DeclaredTypes(unittest.TestCase):
    def test_parse(self):
        cases = [
            ("int", "int"),
            ("INTEGER", "int"),
            ("bit", "bit"),
            ("float", "float"),
            ("datetime", "datetime"),
            ("decimal(12,3)", "decimal(12,3)"),
            ("numeric(5)", "decimal(5,0)"),
            ("decimal", "decimal(18,0)"),
            ("money", "decimal(19,4)"),
            ("nvarchar(30)", "nvarchar(30)"),
            ("nvarchar max", "nvarchar(max)"),
            ("NVARCHAR(MAX)", "nvarchar(max)"),
            ("varchar(50)", "varchar(50)"),
            ("nchar(2)", "nvarchar(2)"),
            ("nvarchar(5000)", "nvarchar(max)"),
            ("date", "date"),
            ("smalldatetime", "datetime"),
        ]
        for decl, expected in cases:
            with self.subTest(decl=decl):
                self.assertEqual(parse_type(decl).text(), expected)
        for decl in ("", None, "blob", "geography"):
            with self.subTest(decl=decl):
                self.assertIsNone(parse_type(decl))

    def test_infer(self):
        cases = [
            ([1, None, 2], "int"),
            ([2**40], "bigint"),
            ([1, 2.5], "float"),
            (["a", 1], "nvarchar(4000)"),
            ([None], "nvarchar(4000)"),
            (["x" * 5000], "nvarchar(max)"),
        ]
        for values, expected in cases:
            with self.subTest(values=values[:2]):
                self.assertEqual(sqltypes.infer_type(values).text(), expected)


class Conversions(unittest.TestCase):
    def test_values_convert_as_sql_server_converts_them(self):
        cases = [
            ("int", " 42 ", 42),
            ("int", "", 0),
            ("int", 7.9, 7),
            ("bit", "True", 1),
            ("bit", 5, 1),
            ("float", "12.5", 12.5),
            ("decimal(12,3)", "1.23456", "1.235"),
            ("decimal(5,0)", "12", 12),
            ("datetime", "20240305 09:07:02", "2024-03-05 09:07:02.000"),
            ("datetime", "20240305", "2024-03-05 00:00:00.000"),
            ("datetime", "2024-03-05T09:07:02.045", "2024-03-05 09:07:02.045"),
            ("datetime", "", "1900-01-01 00:00:00.000"),
            ("date", "2024-03-05 10:00:00", "2024-03-05"),
            ("nvarchar(3)", 12, "12"),
            ("nvarchar(3)", None, None),
        ]
        for decl, value, expected in cases:
            with self.subTest(decl=decl, value=value):
                self.assertEqual(sqltypes.convert(parse_type(decl), value), expected)

    def test_conversion_failures(self):
        cases = [
            (
                "int",
                "12x",
                245,
                "Conversion failed when converting the nvarchar value '12x' to data type int.",
            ),
            (
                "int",
                "12.5",
                245,
                "Conversion failed when converting the nvarchar value '12.5' to data type int.",
            ),
            (
                "int",
                2**31,
                8115,
                "Arithmetic overflow error converting expression to data type int.",
            ),
            (
                "datetime",
                "20240305t09:07:02",
                241,
                "Conversion failed when converting date and/or time from character string.",
            ),
            (
                "datetime",
                "1752-12-31",
                241,
                "Conversion failed when converting date and/or time from character string.",
            ),
            ("float", "doze", 8114, "Error converting data type nvarchar to float."),
            (
                "decimal(4,2)",
                "123.4",
                8115,
                "Arithmetic overflow error converting nvarchar to data type numeric.",
            ),
        ]
        for decl, value, number, message in cases:
            with self.subTest(decl=decl, value=value):
                with self.assertRaises(SqlError) as e:
                    sqltypes.convert(parse_type(decl), value)
                self.assertEqual((e.exception.number, e.exception.message), (number, message))


class WireEncoding(unittest.TestCase):
    def test_values(self):
        cases = [
            ("int", 37000, b"\x04" + struct.pack("<i", 37000)),
            ("int", None, b"\x00"),
            ("bit", 1, b"\x01\x01"),
            ("float", 42.75, b"\x08" + struct.pack("<d", 42.75)),
            ("decimal(12,3)", "-54421.25", b"\x09\x00" + (54421250).to_bytes(8, "little")),
            ("datetime", "1900-01-02 00:00:01.000", b"\x08" + struct.pack("<iI", 1, 300)),
            ("datetime", "2024-03-05 23:59:59.999", b"\x08" + struct.pack("<iI", 45355, 0)),
            ("date", "0001-01-02", b"\x03\x01\x00\x00"),
            ("nvarchar(10)", "Ação", b"\x08\x00" + "Ação".encode("utf-16-le")),
            ("nvarchar(10)", None, b"\xff\xff"),
            ("varchar(10)", "Ação", b"\x04\x00" + "Ação".encode("cp1252")),
            (
                "nvarchar max",
                "ab",
                struct.pack("<QI", 4, 4) + "ab".encode("utf-16-le") + b"\x00" * 4,
            ),
            ("nvarchar max", None, b"\xff" * 8),
        ]
        for decl, value, expected in cases:
            with self.subTest(decl=decl, value=value):
                self.assertEqual(parse_type(decl).encode(value), expected)

    def test_type_info(self):
        cases = [
            ("int", b"\x26\x04"),
            ("decimal(12,3)", b"\x6a\x09\x0c\x03"),
            ("datetime", b"\x6f\x08"),
            ("nvarchar(30)", b"\xe7\x3c\x00" + sqltypes.COLLATION),
            ("nvarchar max", b"\xe7\xff\xff" + sqltypes.COLLATION),
        ]
        for decl, expected in cases:
            with self.subTest(decl=decl):
                self.assertEqual(parse_type(decl).type_info(), expected)


if __name__ == "__main__":
    unittest.main()
