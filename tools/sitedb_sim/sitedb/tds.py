"""TDS 7.4 wire format: packets, the tokens a server sends, and the requests it reads.

Only what the FreeTDS ODBC driver uses against SQL Server is covered. Everything here is
pure (bytes in, bytes out) except the two socket helpers at the top.
"""

import datetime
import decimal
import struct

from . import sqltypes
from .errors import SqlError

# Packet types.
SQL_BATCH = 0x01
RPC = 0x03
REPLY = 0x04
ATTENTION = 0x06
TRANSACTION_MANAGER = 0x0E
LOGIN7 = 0x10
PRELOGIN = 0x12

# DONE status bits.
DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# DONE token kinds.
DONE = 0xFD
DONEPROC = 0xFE
DONEINPROC = 0xFF

# Current-command codes in DONE tokens.
CMD_SELECT = 0xC1
CMD_INSERT = 0xC3
CMD_DELETE = 0xC4
CMD_UPDATE = 0xC5
CMD_EXECUTE = 0xE0
CMD_OTHER = 0x00

TDS74 = 0x74000004
MAX_MESSAGE = 64 * 1024 * 1024


class ProtocolError(Exception):
    """The client sent bytes that are not a TDS request we can read."""


class Disconnected(Exception):
    pass


def recv_exact(sock, n):
    chunks = []
    while n:
        chunk = sock.recv(n)
        if not chunk:
            raise Disconnected()
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def recv_message(sock):
    """One request: the packets up to the one with the end-of-message bit, joined."""
    payload = []
    total = 0
    first_type = None
    while True:
        header = recv_exact(sock, 8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise ProtocolError("packet length %d" % length)
        if first_type is None:
            first_type = ptype
        body = recv_exact(sock, length - 8)
        total += len(body)
        if total > MAX_MESSAGE:
            raise ProtocolError("request larger than %d bytes" % MAX_MESSAGE)
        payload.append(body)
        if status & 0x01:
            return first_type, b"".join(payload)


def packets(ptype, payload, packet_size):
    """The payload split into packets; only the last one carries end-of-message."""
    room = packet_size - 8
    out = []
    pos = 0
    packet_id = 1
    while True:
        part = payload[pos : pos + room]
        pos += room
        last = pos >= len(payload)
        out.append(
            struct.pack(">BBHHBB", ptype, 1 if last else 0, len(part) + 8, 0, packet_id & 0xFF, 0)
            + part
        )
        packet_id += 1
        if last:
            return b"".join(out)


# ---- token builders -----------------------------------------------------------------------


def b_varchar(text):
    return struct.pack("<B", len(text)) + text.encode("utf-16-le")


def us_varchar(text):
    return struct.pack("<H", len(text)) + text.encode("utf-16-le")


def envchange(kind, new, old=""):
    body = struct.pack("<B", kind) + b_varchar(new) + b_varchar(old)
    return b"\xE3" + struct.pack("<H", len(body)) + body


def envchange_collation():
    body = b"\x07" + struct.pack("<B", len(sqltypes.COLLATION)) + sqltypes.COLLATION + b"\x00"
    return b"\xE3" + struct.pack("<H", len(body)) + body


def envchange_transaction(kind, descriptor):
    """kind 8 begin (new value), 9 commit and 10 rollback (old value)."""
    value = struct.pack("<B", 8) + struct.pack("<Q", descriptor)
    body = struct.pack("<B", kind) + (value + b"\x00" if kind == 8 else b"\x00" + value)
    return b"\xE3" + struct.pack("<H", len(body)) + body


def message(token, number, state, cls, text, server, procedure="", line=1):
    body = (
        struct.pack("<iBB", number, state, cls)
        + us_varchar(text[:4000])
        + b_varchar(server[:128])
        + b_varchar(procedure[:128])
        + struct.pack("<i", line)
    )
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error(err, server, procedure=""):
    return message(0xAA, err.number, err.state, err.cls, err.message, server, procedure)


def info(number, text, server, state=1):
    return message(0xAB, number, state, 0, text, server)


def loginack(version=TDS74):
    body = (
        b"\x01"
        + struct.pack(">I", version)
        + b_varchar("Microsoft SQL Server")
        + bytes([16, 0, 0x0F, 0xA0])
    )
    return b"\xAD" + struct.pack("<H", len(body)) + body


def done(status=DONE_FINAL, cmd=CMD_OTHER, count=0, kind=DONE):
    """A DONE-type token. DONE_MORE is set on every one; finish() clears it on the last."""
    return bytes([kind]) + struct.pack("<HHQ", status | DONE_MORE, cmd, count)


def finish(payload):
    """Clears DONE_MORE on the reply's final DONE token: without that FreeTDS reads the
    rest of the reply as the answer to its next request; with it set on the last token it
    waits for more."""
    if len(payload) >= 13 and payload[-13] in (DONE, DONEPROC, DONEINPROC):
        payload = bytearray(payload)
        payload[-12] &= ~DONE_MORE & 0xFF
        return bytes(payload)
    return payload


def colmetadata(columns):
    """columns: list of (name, SqlType)."""
    out = [b"\x81", struct.pack("<H", len(columns))]
    for name, sqltype in columns:
        out.append(struct.pack("<IH", 0, 0x0009))
        out.append(sqltype.type_info())
        out.append(b_varchar(name[:128]))
    return b"".join(out)


def row(columns, values):
    return b"\xD1" + b"".join(t.encode(v) for (_, t), v in zip(columns, values))


def returnstatus(value):
    return b"\x79" + struct.pack("<i", value)


def returnvalue(ordinal, name, sqltype, value):
    return (
        b"\xAC"
        + struct.pack("<H", ordinal)
        + b_varchar(name)
        + b"\x01"
        + struct.pack("<IH", 0, 0x0001)
        + sqltype.type_info()
        + sqltype.encode(value)
    )


# ---- request readers ----------------------------------------------------------------------


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ProtocolError("request ends early")
        chunk = self.data[self.pos : self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def b_varchar(self):
        return self.take(self.u8() * 2).decode("utf-16-le", "replace")

    def at_end(self):
        return self.pos >= len(self.data)


def skip_all_headers(payload):
    """SQL batches and RPCs of TDS 7.2 and later start with ALL_HEADERS."""
    if len(payload) >= 4:
        total = struct.unpack("<I", payload[:4])[0]
        if 4 <= total <= len(payload) and total >= 22:
            return payload[total:]
    return payload


def parse_prelogin(payload):
    options = {}
    pos = 0
    while pos < len(payload) and payload[pos] != 0xFF:
        if pos + 5 > len(payload):
            raise ProtocolError("truncated PRELOGIN")
        token, offset, length = struct.unpack(">BHH", payload[pos : pos + 5])
        options[token] = payload[offset : offset + length]
        pos += 5
    return options


def prelogin_reply(encryption=0x02):
    items = [
        (0, bytes([16, 0, 0x0F, 0xA0, 0, 0])),  # version
        (1, bytes([encryption])),  # 0x02: not supported; 0x00 and 0x01 start TLS
        (2, b"\x00"),
        (3, b""),
        (4, b"\x00"),
    ]
    offset = len(items) * 5 + 1
    head, data = b"", b""
    for token, value in items:
        head += struct.pack(">BHH", token, offset + len(data), len(value))
        data += value
    return head + b"\xFF" + data


LOGIN_FIELDS = (
    "host",
    "user",
    "password",
    "app",
    "server",
    "extension",
    "library",
    "language",
    "database",
)


def parse_login7(payload):
    try:
        return _parse_login7(payload)
    except (ValueError, IndexError, struct.error) as e:
        raise ProtocolError("unreadable LOGIN7: %s" % e) from None


def _parse_login7(payload):
    if len(payload) < 94:
        raise ProtocolError("LOGIN7 too short")
    _, version, packet_size = struct.unpack("<III", payload[:12])
    fields = {"version": version, "packet_size": packet_size}
    for i, name in enumerate(LOGIN_FIELDS):
        offset, length = struct.unpack("<HH", payload[36 + i * 4 : 40 + i * 4])
        raw = payload[offset : offset + length * 2]
        if name == "password":
            raw = bytes((((b ^ 0xA5) & 0x0F) << 4) | ((b ^ 0xA5) >> 4) for b in raw)
        if name != "extension":
            fields[name] = raw.decode("utf-16-le", "replace")
    return fields


# ---- RPC parameters -----------------------------------------------------------------------

RPC_PROC_IDS = {
    1: "sp_cursor",
    10: "sp_executesql",
    11: "sp_prepare",
    12: "sp_execute",
    13: "sp_prepexec",
    15: "sp_unprepare",
}

_FIXED = {
    0x30: ("tinyint", 1),
    0x34: ("smallint", 2),
    0x38: ("int", 4),
    0x7F: ("bigint", 8),
    0x32: ("bit", 1),
    0x3E: ("float", 8),
    0x3B: ("real", 4),
    0x3D: ("datetime", 8),
}


class Param:
    """One RPC parameter as the client sent it."""

    def __init__(self, name, output, sqltype, value):
        self.name = name
        self.output = output
        self.sqltype = sqltype
        self.value = value

    def __repr__(self):
        return "Param(%r, out=%s, %s, %r)" % (self.name, self.output, self.sqltype, self.value)


def parse_rpc(payload):
    """The RPC requests of one message: list of (procedure name, [Param])."""
    try:
        return _parse_rpc(payload)
    except (ValueError, OverflowError, IndexError, struct.error) as e:
        raise ProtocolError("unreadable RPC parameter: %s" % e) from None


def _parse_rpc(payload):
    r = Reader(skip_all_headers(payload))
    calls = []
    while not r.at_end():
        n = r.u16()
        if n == 0xFFFF:
            proc_id = r.u16()
            name = RPC_PROC_IDS.get(proc_id, "#%d" % proc_id)
        else:
            name = r.take(n * 2).decode("utf-16-le", "replace")
        r.u16()  # option flags
        params = []
        while not r.at_end() and r.data[r.pos] not in (0x80, 0xFE, 0xFF):
            pname = r.b_varchar()
            status = r.u8()
            sqltype, value = _read_typed_value(r)
            params.append(Param(pname, bool(status & 0x01), sqltype, value))
        calls.append((name, params))
        if not r.at_end():
            r.u8()  # batch separator
    return calls


def _read_typed_value(r):
    t = r.u8()
    if t in _FIXED:
        base, size = _FIXED[t]
        raw = r.take(size)
        return sqltypes.SqlType(base), _fixed_value(t, raw)
    if t in (0x26, 0x68, 0x6D, 0x6F):  # INTN BITN FLTN DATETIMN
        maxlen = r.u8()
        size = r.u8()
        base = {
            0x26: {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}.get(maxlen, "bigint"),
            0x68: "bit",
            0x6D: "float" if maxlen != 4 else "real",
            0x6F: "datetime",
        }[t]
        if size == 0:
            return sqltypes.SqlType(base), None
        raw = r.take(size)
        if t == 0x26:
            return sqltypes.SqlType(base), int.from_bytes(raw, "little", signed=size != 1)
        if t == 0x68:
            return sqltypes.SqlType("bit"), raw[0]
        if t == 0x6D:
            return sqltypes.SqlType(base), struct.unpack("<d" if size == 8 else "<f", raw)[0]
        if size == 8:
            days, ticks = struct.unpack("<iI", raw)
            dt = sqltypes.DAY0 + datetime.timedelta(days=days, seconds=ticks / 300)
        else:
            days, minutes = struct.unpack("<HH", raw)
            dt = sqltypes.DAY0 + datetime.timedelta(days=days, minutes=minutes)
        return sqltypes.SqlType("datetime"), sqltypes.format_datetime(dt)
    if t in (0x6A, 0x6C):  # DECIMALN NUMERICN
        r.u8()
        precision, scale = r.u8(), r.u8()
        sqltype = sqltypes.SqlType("decimal", precision=precision, scale=scale)
        size = r.u8()
        if size == 0:
            return sqltype, None
        raw = r.take(size)
        n = int.from_bytes(raw[1:], "little")
        d = decimal.Decimal(n if raw[0] else -n).scaleb(-scale)
        return sqltype, str(d)
    if t in (0x28,):  # DATEN
        size = r.u8()
        if size == 0:
            return sqltypes.SqlType("date"), None
        days = int.from_bytes(r.take(size), "little")
        return sqltypes.SqlType("date"), str(datetime.date(1, 1, 1) + datetime.timedelta(days=days))
    if t in (0x29, 0x2A, 0x2B):  # TIMEN DATETIME2N DATETIMEOFFSETN
        scale = r.u8()
        size = r.u8()
        if size == 0:
            return sqltypes.SqlType("datetime"), None
        raw = r.take(size)
        time_len = {0x29: size, 0x2A: size - 3, 0x2B: size - 5}[t]
        units = int.from_bytes(raw[:time_len], "little")
        micro = units * 10**6 // 10**scale
        if t == 0x29:
            return sqltypes.SqlType("nvarchar", 16), str(datetime.timedelta(microseconds=micro))
        days = int.from_bytes(raw[time_len : time_len + 3], "little")
        dt = datetime.datetime(1, 1, 1) + datetime.timedelta(days=days, microseconds=micro)
        return sqltypes.SqlType("datetime"), sqltypes.format_datetime(dt)
    if t in (0xE7, 0xEF, 0xA7, 0xAF, 0xA5, 0xAD):  # NVARCHAR NCHAR VARCHAR CHAR VARBINARY BINARY
        size = r.u16()
        if t not in (0xA5, 0xAD):
            r.take(5)  # collation
        if size == 0xFFFF:
            total = r.u64()
            if total == 0xFFFFFFFFFFFFFFFF:
                data = None
            else:
                chunks = []
                while True:
                    n = r.u32()
                    if n == 0:
                        break
                    chunks.append(r.take(n))
                data = b"".join(chunks)
        else:
            n = r.u16()
            data = None if n == 0xFFFF else r.take(n)
        wide = t in (0xE7, 0xEF)
        base = "nvarchar" if wide else "varchar"
        length = None if size == 0xFFFF else (size // 2 if wide else size)
        sqltype = sqltypes.SqlType(base, length if length else None)
        if data is None:
            return sqltype, None
        if wide:
            return sqltype, data.decode("utf-16-le", "replace")
        if t in (0xA7, 0xAF):
            return sqltype, data.decode("cp1252", "replace")
        return sqltype, data
    if t in (0x63, 0x23, 0x22):  # NTEXT TEXT IMAGE
        r.u32()
        if t != 0x22:
            r.take(5)
        n = r.u32()
        if n == 0xFFFFFFFF:
            return sqltypes.SqlType("nvarchar" if t == 0x63 else "varchar"), None
        data = r.take(n)
        if t == 0x63:
            return sqltypes.SqlType("nvarchar"), data.decode("utf-16-le", "replace")
        return sqltypes.SqlType("varchar"), data.decode("cp1252", "replace")
    raise SqlError(
        8016,
        "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol "
        "stream is incorrect. Parameter type 0x%02X is not supported here." % t,
    )


def _fixed_value(t, raw):
    if t == 0x30:
        return raw[0]
    if t == 0x34:
        return struct.unpack("<h", raw)[0]
    if t == 0x38:
        return struct.unpack("<i", raw)[0]
    if t == 0x7F:
        return struct.unpack("<q", raw)[0]
    if t == 0x32:
        return raw[0]
    if t == 0x3E:
        return struct.unpack("<d", raw)[0]
    if t == 0x3B:
        return struct.unpack("<f", raw)[0]
    days, ticks = struct.unpack("<iI", raw)
    return sqltypes.format_datetime(
        sqltypes.DAY0 + datetime.timedelta(days=days, seconds=ticks / 300)
    )
