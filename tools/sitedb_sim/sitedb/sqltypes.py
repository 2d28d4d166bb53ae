"""SQL Server column types: parsing declared types, converting values, wire encoding.

Values are kept in their SQLite storage form between the engine and the wire:
integers and bits as int, float as float, decimal as int/float/str, datetime as
the text 'YYYY-MM-DD HH:MM:SS.mmm', date as 'YYYY-MM-DD', texts as str.
"""

import datetime
import decimal
import re
import struct

from .errors import SqlError, conversion_failed, datetime_conversion_failed

# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409 with the case/accent/width flags and sort id 52,
# which makes FreeTDS read single-byte texts as Windows-1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

_INT_SIZES = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}
_INT_RANGES = {
    "tinyint": (0, 255),
    "smallint": (-(2**15), 2**15 - 1),
    "int": (-(2**31), 2**31 - 1),
    "bigint": (-(2**63), 2**63 - 1),
}
DAY0 = datetime.datetime(1900, 1, 1)


class SqlType:
    """One SQL Server type. length is in characters for texts, None meaning (max)."""

    def __init__(self, base, length=None, precision=None, scale=None):
        self.base = base
        self.length = length
        self.precision = precision
        self.scale = scale

    def __eq__(self, other):
        return isinstance(other, SqlType) and self.text() == other.text()

    def __repr__(self):
        return "SqlType(%s)" % self.text()

    @property
    def is_text(self):
        return self.base in ("nvarchar", "varchar")

    @property
    def is_max(self):
        return self.is_text and self.length is None

    def text(self):
        if self.base == "decimal":
            return "decimal(%d,%d)" % (self.precision, self.scale)
        if self.is_text:
            return "%s(%s)" % (self.base, "max" if self.length is None else self.length)
        return self.base

    # ---- TDS encoding ----------------------------------------------------------------------

    def type_info(self):
        """TYPE_INFO of COLMETADATA and RETURNVALUE."""
        b = self.base
        if b in _INT_SIZES:
            return bytes([0x26, _INT_SIZES[b]])
        if b == "bit":
            return b"\x68\x01"
        if b == "float":
            return b"\x6D\x08"
        if b == "real":
            return b"\x6D\x04"
        if b == "decimal":
            return bytes([0x6A, _decimal_bytes(self.precision), self.precision, self.scale])
        if b == "datetime":
            return b"\x6F\x08"
        if b == "date":
            return b"\x28"
        if b == "nvarchar":
            size = 0xFFFF if self.length is None else self.length * 2
            return b"\xE7" + struct.pack("<H", size) + COLLATION
        if b == "varchar":
            size = 0xFFFF if self.length is None else self.length
            return b"\xA7" + struct.pack("<H", size) + COLLATION
        raise ValueError("no wire form for %s" % b)

    def encode(self, value):
        """The value as it follows its TYPE_INFO in a ROW or RETURNVALUE token."""
        b = self.base
        if b in ("nvarchar", "varchar"):
            if value is None:
                return b"\xFF" * 8 if self.length is None else b"\xFF\xFF"
            text = as_text(value)
            data = text.encode("utf-16-le") if b == "nvarchar" else text.encode("cp1252", "replace")
            if self.length is None:
                return _plp(data)
            return struct.pack("<H", len(data)) + data
        if value is None:
            return b"\x00"
        if b in _INT_SIZES:
            n = to_int(value, b)
            return bytes([_INT_SIZES[b]]) + n.to_bytes(
                _INT_SIZES[b], "little", signed=(b != "tinyint")
            )
        if b == "bit":
            return b"\x01" + (b"\x01" if to_int(value, "bit") else b"\x00")
        if b == "float":
            return b"\x08" + struct.pack("<d", to_float(value))
        if b == "real":
            return b"\x04" + struct.pack("<f", to_float(value))
        if b == "decimal":
            d = to_decimal(value, self.precision, self.scale)
            n = int(d.scaleb(self.scale))
            size = _decimal_bytes(self.precision)
            return bytes([size, 1 if n >= 0 else 0]) + abs(n).to_bytes(size - 1, "little")
        if b == "datetime":
            dt = parse_datetime(value)
            delta = dt - DAY0
            ticks = round((delta.seconds + delta.microseconds / 1e6) * 300)
            days = delta.days
            if ticks >= 300 * 86400:
                days, ticks = days + 1, 0
            return b"\x08" + struct.pack("<iI", days, ticks)
        if b == "date":
            days = (parse_datetime(value, earliest=1).date() - datetime.date(1, 1, 1)).days
            return b"\x03" + days.to_bytes(3, "little")
        raise ValueError("no wire form for %s" % b)

    # ---- ODBC catalogue (sp_sproc_columns) ---------------------------------------------------

    def odbc_columns(self):
        """DATA_TYPE, TYPE_NAME, PRECISION, LENGTH, SCALE, RADIX, SQL_DATA_TYPE,
        SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, SS_DATA_TYPE as SQL Server reports them."""
        b = self.base
        if b in _INT_SIZES:
            prec = {"tinyint": 3, "smallint": 5, "int": 10, "bigint": 19}[b]
            code = {"tinyint": -6, "smallint": 5, "int": 4, "bigint": -5}[b]
            return (code, b, prec, _INT_SIZES[b], 0, 10, code, None, None, 38)
        if b == "bit":
            return (-7, "bit", 1, 1, None, None, -7, None, None, 50)
        if b in ("float", "real"):
            code, prec, size = (6, 15, 8) if b == "float" else (7, 7, 4)
            return (code, b, prec, size, None, 2, code, None, None, 109)
        if b == "decimal":
            return (
                3,
                "decimal",
                self.precision,
                self.precision + 2,
                self.scale,
                10,
                3,
                None,
                None,
                106,
            )
        if b == "datetime":
            return (93, "datetime", 23, 16, 3, None, 9, 3, None, 111)
        if b == "date":
            return (91, "date", 10, 6, None, None, 9, 1, None, 0)
        if b == "nvarchar":
            if self.length is None:
                return (
                    -10,
                    "nvarchar",
                    1073741823,
                    2147483646,
                    None,
                    None,
                    -10,
                    None,
                    2147483646,
                    39,
                )
            return (
                -9,
                "nvarchar",
                self.length,
                self.length * 2,
                None,
                None,
                -9,
                None,
                self.length * 2,
                39,
            )
        if b == "varchar":
            if self.length is None:
                return (-1, "varchar", 2147483647, 2147483647, None, None, -1, None, 2147483647, 39)
            return (12, "varchar", self.length, self.length, None, None, 12, None, self.length, 39)
        raise ValueError(b)


def _decimal_bytes(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def _plp(data):
    out = [struct.pack("<Q", len(data))]
    for i in range(0, len(data), 8000):
        chunk = data[i : i + 8000]
        out.append(struct.pack("<I", len(chunk)) + chunk)
    out.append(b"\x00\x00\x00\x00")
    return b"".join(out)


# SQLite accepts no "(max)" in a declared type: schema.sql writes "nvarchar max" instead.
_DECL = re.compile(
    r"^\s*(\w+)(?:\s+(max|precision)\b)?\s*(?:\(\s*(max|\d+)\s*(?:,\s*(\d+)\s*)?\))?", re.IGNORECASE
)
_ALIASES = {
    "integer": "int",
    "numeric": "decimal",
    "money": "decimal",
    "smallmoney": "decimal",
    "double": "float",
    "smalldatetime": "datetime",
    "datetime2": "datetime",
    "nchar": "nvarchar",
    "char": "varchar",
    "ntext": "nvarchar",
    "text": "varchar",
    "sysname": "nvarchar",
}


def parse_type(decl):
    """SqlType for a declared type such as 'int', 'decimal(12,3)' or 'nvarchar(max)'; None
    when the declaration names no SQL Server type (so the caller infers one)."""
    if not decl:
        return None
    m = _DECL.match(decl)
    if not m:
        return None
    word = m.group(1).lower()
    base = _ALIASES.get(word, word)
    size, scale = m.group(3), m.group(4)
    if (m.group(2) or "").lower() == "max":
        size = "max"
    if base in _INT_SIZES or base in ("bit", "float", "real", "datetime", "date"):
        return SqlType(base)
    if base == "decimal":
        if word == "money":
            return SqlType("decimal", precision=19, scale=4)
        if word == "smallmoney":
            return SqlType("decimal", precision=10, scale=4)
        precision = int(size) if size and size.lower() != "max" else 18
        return SqlType("decimal", precision=min(max(precision, 1), 38), scale=int(scale or 0))
    if base in ("nvarchar", "varchar"):
        if word in ("ntext", "text") or (size and size.lower() == "max"):
            return SqlType(base, None)
        length = int(size) if size else (128 if word == "sysname" else 1)
        limit = 4000 if base == "nvarchar" else 8000
        return SqlType(base, None if length > limit else max(length, 1))
    return None


def infer_type(values):
    """A type for a result column that has no declared type, from its values."""
    kind = None
    longest = 1
    for v in values:
        if v is None:
            continue
        if isinstance(v, bool) or isinstance(v, int):
            if kind in (None, "int"):
                kind = "int" if -(2**31) <= v < 2**31 else "bigint"
            elif kind == "bigint" or kind == "float":
                pass
            else:
                kind = "text"
        elif isinstance(v, float):
            kind = "float" if kind in (None, "int", "bigint", "float") else "text"
        else:
            kind = "text"
            longest = max(longest, len(as_text(v)))
    if kind in ("int", "bigint", "float"):
        return SqlType(kind)
    return SqlType("nvarchar", None if longest > 4000 else 4000)


# ---- conversions --------------------------------------------------------------------------


def as_text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, float):
        return repr(value) if value != int(value) or abs(value) >= 1e15 else str(int(value))
    return str(value)


def _source_type(value):
    return "nvarchar" if isinstance(value, str) else "varchar"


def to_int(value, target="int"):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        n = value
    elif isinstance(value, float):
        n = int(value)
    else:
        text = as_text(value).strip()
        if target == "bit" and text.lower() in ("true", "false"):
            return 1 if text.lower() == "true" else 0
        if text == "":
            n = 0
        elif re.fullmatch(r"[+-]?\d+", text):
            n = int(text)
        else:
            raise conversion_failed(as_text(value), _source_type(value), target)
    if target == "bit":
        return 1 if n else 0
    low, high = _INT_RANGES.get(target, _INT_RANGES["bigint"])
    if not low <= n <= high:
        raise SqlError(
            8115, "Arithmetic overflow error converting expression to data type %s." % target
        )
    return n


def to_float(value):
    if isinstance(value, (int, float)):
        return float(value)
    text = as_text(value).strip()
    if text == "":
        return 0.0
    try:
        return float(text)
    except ValueError:
        raise SqlError(
            8114, "Error converting data type %s to float." % _source_type(value)
        ) from None


def to_decimal(value, precision, scale):
    try:
        if isinstance(value, float):
            d = decimal.Decimal(repr(value))
        else:
            d = decimal.Decimal(as_text(value).strip())
        if not d.is_finite():
            raise decimal.InvalidOperation
    except decimal.InvalidOperation:
        raise SqlError(
            8114, "Error converting data type %s to numeric." % _source_type(value)
        ) from None
    d = d.quantize(decimal.Decimal(1).scaleb(-scale), rounding=decimal.ROUND_HALF_UP)
    if len(d.as_tuple().digits) > precision and d != 0:
        raise SqlError(
            8115,
            "Arithmetic overflow error converting %s to data type numeric." % _source_type(value),
        )
    return d


_ISO = re.compile(
    r"(\d{4})(?:-(\d\d)-(\d\d)|(\d\d)(\d\d))" r"(?:[ T](\d\d?):(\d\d)(?::(\d\d)(?:\.(\d{1,7}))?)?)?"
)
_US = re.compile(r"(\d\d?)/(\d\d?)/(\d{4})(?: (\d\d?):(\d\d)(?::(\d\d)(?:\.(\d{1,7}))?)?)?")


def parse_datetime(value, earliest=1753):
    """A datetime from a storage value or a text in one of the forms SQL Server reads with
    the us_english language (yyyy-mm-dd, yyyymmdd, mm/dd/yyyy, each optionally followed
    by a time); raises error 241 otherwise (also before the type's first year: 1753 for
    datetime, 1 for date)."""
    if isinstance(value, datetime.datetime):
        return value
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return DAY0 + datetime.timedelta(days=value)
    text = as_text(value).strip()
    if text == "":
        return DAY0
    m = _ISO.fullmatch(text)
    if m:
        year, month, day = m.group(1), m.group(2) or m.group(4), m.group(3) or m.group(5)
        clock = m.groups()[5:]
    else:
        m = _US.fullmatch(text)
        if not m:
            raise datetime_conversion_failed()
        month, day, year = m.group(1), m.group(2), m.group(3)
        clock = m.groups()[3:]
    hour, minute, second, fraction = clock
    try:
        dt = datetime.datetime(
            int(year),
            int(month),
            int(day),
            int(hour or 0),
            int(minute or 0),
            int(second or 0),
            int((fraction or "0").ljust(6, "0")[:6]),
        )
    except ValueError:
        raise datetime_conversion_failed() from None
    if dt.year < earliest:
        raise datetime_conversion_failed()
    return dt


def format_datetime(dt):
    return dt.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (dt.microsecond // 1000)


def convert(sqltype, value):
    """The value converted to the type's storage form, with SQL Server's conversion errors.
    Texts are not cut here: the callers decide between truncation and an error."""
    if value is None or sqltype is None:
        return value
    b = sqltype.base
    if b in _INT_SIZES or b == "bit":
        return to_int(value, b)
    if b in ("float", "real"):
        return to_float(value)
    if b == "decimal":
        d = to_decimal(value, sqltype.precision, sqltype.scale)
        return int(d) if sqltype.scale == 0 else str(d)
    if b == "datetime":
        return format_datetime(parse_datetime(value))
    if b == "date":
        return parse_datetime(value, earliest=1).date().isoformat()
    return as_text(value)
