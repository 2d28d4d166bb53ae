"""The statement engine: runs T-SQL batches and procedure calls of one client session on the
SQLite site database, and answers in SQL Server's terms (typed result sets, row counts,
errors with SQL Server's numbers). It knows nothing of the wire; server.py encodes."""

import datetime
import os
import re
import sqlite3
import threading
import time
import zlib

from . import sqltypes, tsql
from .errors import SqlError, invalid_column, invalid_object, syntax_error, undeclared_variable
from .sqltypes import SqlType, parse_type

CMD_SELECT, CMD_INSERT, CMD_DELETE, CMD_UPDATE, CMD_OTHER = 0xC1, 0xC3, 0xC4, 0xC5, 0x00


class ResultSet:
    def __init__(self, columns, rows):
        self.columns = columns  # [(name, SqlType)]
        self.rows = rows


class Done:
    """End of one statement; count None means no row count is reported."""

    def __init__(self, cmd=CMD_OTHER, count=None):
        self.cmd = cmd
        self.count = count


class CallResult:
    def __init__(self, outcomes, status=0, outputs=()):
        self.outcomes = outcomes
        self.status = status
        self.outputs = list(outputs)  # [(ordinal, name, SqlType, value)]


class BatchFailed(Exception):
    """A statement failed: what came before it still goes to the client, then the error."""

    def __init__(self, outcomes, error):
        super().__init__(error.message)
        self.outcomes = outcomes
        self.error = error


_SYSOBJECTS_TYPES = {
    "name": SqlType("nvarchar", 128),
    "id": SqlType("int"),
    "xtype": SqlType("varchar", 2),
    "type": SqlType("varchar", 2),
    "uid": SqlType("smallint"),
    "parent_obj": SqlType("int"),
    "crdate": SqlType("datetime"),
}


def object_id_of(name):
    """A stable object id for a name, as SQL Server's object_id would give one."""
    return (zlib.crc32(name.lower().encode("utf-8")) & 0x3FFFFFFF) | 0x100000


def _right(value, count):
    """T-SQL RIGHT: the last count characters (all when fewer), NULL for NULL."""
    if value is None or count is None:
        return None
    if int(count) < 0:
        raise sqlite3.OperationalError("Invalid length parameter passed to the right function.")
    text = sqltypes.as_text(value)
    return text[len(text) - int(count) :] if int(count) < len(text) else text


def clean_object_name(name):
    """'[dbo].[X]', 'site.dbo.X' and 'X;1' all name X."""
    name = name.split(";")[0].strip()
    parts = [p.strip().strip('[]"') for p in name.split(".")]
    return parts[-1] if parts else name


class Catalog:
    """The column types of every table and view: the declared types SQLite keeps, overridden
    by the sidecar table sim_column_types for view columns computed by expressions."""

    def __init__(self, conn):
        self.conn = conn
        self.version = None
        self.objects = {}

    def refresh(self):
        version = self.conn.execute("PRAGMA schema_version").fetchone()[0]
        if version == self.version:
            return
        objects = {}
        for name, kind in self.conn.execute(
            "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%'"
        ).fetchall():
            cols = {}
            for _, col, decl, *_ in self.conn.execute(
                "PRAGMA table_info(%s)" % tsql.sqlite_ident(name)
            ):
                cols[col.lower()] = (col, parse_type(decl))
            objects[name.lower()] = (name, kind, cols)
        if "sim_column_types" in objects:
            for obj, col, decl in self.conn.execute(
                "SELECT ObjectName, ColumnName, SqlType FROM sim_column_types"
            ):
                entry = objects.get(str(obj).lower())
                if entry and str(col).lower() in entry[2]:
                    entry[2][str(col).lower()] = (entry[2][str(col).lower()][0], parse_type(decl))
        objects["sysobjects"] = (
            "sysobjects",
            "view",
            {k: (k, v) for k, v in _SYSOBJECTS_TYPES.items()},
        )
        self.objects = objects
        self.version = version

    def find(self, name):
        return self.objects.get(clean_object_name(name).lower())

    def column_type(self, object_names, column):
        for obj in object_names:
            entry = self.find(obj)
            if entry:
                hit = entry[2].get(column.lower())
                if hit:
                    return hit[1]
        return None


def open_database(path):
    if not os.path.exists(path):
        raise SqlError(
            4060,
            'Cannot open database "%s" requested by the login. The login failed.'
            % os.path.basename(path),
            cls=11,
        )
    conn = sqlite3.connect(path, isolation_level=None, timeout=10, check_same_thread=False)
    conn.execute("PRAGMA busy_timeout = 10000")
    conn.execute(
        "PRAGMA synchronous = NORMAL"
    )  # WAL: a crash of the simulator loses nothing committed
    return conn


class Session:
    """One client's state: its SQLite connection, NOCOUNT, prepared statements."""

    def __init__(self, path, procedures, spid=51, clock=datetime.datetime.now, database=None):
        self.conn = open_database(path)
        self.path = os.path.realpath(path)
        self.database = database
        # @@SERVERNAME and DB_NAME(); the server sets them from its options and the login.
        self.server_name = "SITEDB"
        self.current_database = database or "site"
        self.procedures = procedures
        self.spid = spid
        self.clock = clock
        self.nocount = False
        self.rowcount = 0
        self.catalog = Catalog(self.conn)
        self.prepared = {}
        self.udf_error = None
        self._objects = {}
        self._register_functions()

    def close(self):
        APPLOCKS.release_all(self)
        try:
            if self.conn.in_transaction:
                self.conn.execute("ROLLBACK")
        except sqlite3.Error:
            pass
        self.conn.close()

    # ---- SQLite functions that stand for SQL Server's ----------------------------------------

    def _register_functions(self):
        c = self.conn
        c.create_function("db_name", 0, lambda: self.current_database)
        c.create_function("sim_getdate", 0, lambda: sqltypes.format_datetime(self.clock()))
        c.create_function(
            "sim_len", 1, lambda v: None if v is None else len(sqltypes.as_text(v).rstrip(" "))
        )
        c.create_function("sim_right", 2, _right)
        c.create_function("sim_object_id", 1, lambda n: None if n is None else object_id_of(str(n)))
        c.create_function("object_id", 1, self._object_id)
        c.create_function("object_id", 2, lambda n, _t: self._object_id(n))
        c.create_function("objectproperty", 2, self._objectproperty)
        c.create_function("sim_assign", 3, self._assign)
        names = ",".join(tsql.sqlite_literal(p.name) for p in self.procedures.values())
        proc_source = "SELECT column1 AS name FROM (VALUES %s)" % ",".join(
            "(%s)" % tsql.sqlite_literal(p.name) for p in self.procedures.values()
        )
        if self._has_table("sim_procedures"):
            proc_source = (
                "SELECT Name AS name FROM main.sim_procedures WHERE lower(Name) IN (%s)"
                % names.lower()
            )
        c.execute("DROP VIEW IF EXISTS temp.sysobjects")
        c.execute(
            "CREATE TEMP VIEW sysobjects AS "
            "SELECT name, sim_object_id(name) AS id, CASE type WHEN 'table' THEN 'U' ELSE 'V' END AS xtype, "
            "CASE type WHEN 'table' THEN 'U' ELSE 'V' END AS type, 1 AS uid, 0 AS parent_obj, "
            "'2024-01-01 00:00:00.000' AS crdate FROM main.sqlite_master "
            "WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
            "UNION ALL SELECT name, sim_object_id(name), 'P', 'P', 1, 0, '2024-01-01 00:00:00.000' FROM ("
            + proc_source
            + ")"
        )

    def _has_table(self, name):
        return (
            self.conn.execute(
                "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE", (name,)
            ).fetchone()
            is not None
        )

    def procedure_exists(self, name):
        key = clean_object_name(name).lower()
        if key not in self.procedures:
            return False
        if not self._has_table("sim_procedures"):
            return True
        return (
            self.conn.execute(
                "SELECT 1 FROM sim_procedures WHERE lower(Name) = ?", (key,)
            ).fetchone()
            is not None
        )

    def _load_objects(self):
        objects = {}
        for name, kind in self.conn.execute(
            "SELECT name, type FROM main.sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%'"
        ).fetchall():
            objects[name.lower()] = (object_id_of(name), "U" if kind == "table" else "V")
        for key, proc in self.procedures.items():
            if self.procedure_exists(key):
                objects[key] = (object_id_of(proc.name), "P")
        self._objects = objects

    def _object_id(self, name):
        if name is None:
            return None
        hit = self._objects.get(clean_object_name(str(name)).lower())
        return hit[0] if hit else None

    def _objectproperty(self, oid, prop):
        if oid is None or prop is None:
            return None
        kind = next((k for i, k in self._objects.values() if i == oid), None)
        if kind is None:
            return None
        prop = str(prop).lower()
        if prop == "istable" or prop == "isusertable":
            return 1 if kind == "U" else 0
        if prop == "isview":
            return 1 if kind == "V" else 0
        if prop == "isprocedure":
            return 1 if kind == "P" else 0
        return None

    def _assign(self, table, column, value):
        """Value stored into table.column, converted as SQL Server converts on assignment."""
        try:
            entry = self.catalog.find(table)
            sqltype = entry[2][column.lower()][1] if entry and column.lower() in entry[2] else None
            if sqltype is None or value is None:
                return value
            converted = sqltypes.convert(sqltype, value)
            if sqltype.is_text and sqltype.length is not None and len(converted) > sqltype.length:
                raise SqlError(
                    2628,
                    "String or binary data would be truncated in table '%s.dbo.%s', column '%s'. "
                    "Truncated value: '%s'."
                    % (
                        self.database or "site",
                        entry[0],
                        entry[2][column.lower()][0],
                        converted[: sqltype.length],
                    ),
                    state=1,
                )
            return converted
        except SqlError as e:
            self.udf_error = e
            raise

    # ---- running SQLite ------------------------------------------------------------------

    def run(self, sql, binds=()):
        """Execute SQLite text, turning SQLite's failures into SQL Server's errors."""
        self.udf_error = None
        try:
            return self.conn.execute(sql, binds)
        except sqlite3.Error as e:
            if self.udf_error is not None:
                raise self.udf_error from None
            raise map_sqlite_error(e, sql) from None

    # ---- batches ---------------------------------------------------------------------------

    def execute_batch(self, text, variables=None):
        """Outcomes of every statement of the batch; raises BatchFailed at the first error
        (SQL Server aborts the batch on the errors the simulator reports)."""
        variables = dict(variables or {})
        outcomes = []
        try:
            statements = tsql.split_batch(text)
        except SqlError as e:
            raise BatchFailed(outcomes, e) from None
        for toks in statements:
            try:
                outcomes.extend(self.execute_statement(toks, variables))
            except SqlError as e:
                raise BatchFailed(outcomes, e) from None
        return outcomes, variables

    def execute_statement(self, toks, variables):
        self.catalog.refresh()
        variables["@@rowcount"] = self.rowcount
        variables["@@spid"] = self.spid
        variables["@@version"] = "Microsoft SQL Server 2022 (site-database simulator)"
        variables["@@error"] = 0
        variables["@@trancount"] = 1 if self.conn.in_transaction else 0
        variables["@@servername"] = self.server_name
        if any(t.is_word("object_id", "objectproperty", "sysobjects") for t in toks):
            self._load_objects()
        first = toks[0]
        word = first.value.lower() if first.kind == "ident" else ""
        if word == "select":
            return self._select(toks, variables)
        if word == "update":
            return self._update(toks, variables)
        if word == "insert":
            return self._insert(toks, variables)
        if word == "delete":
            return self._dml(toks, variables, CMD_DELETE)
        if word == "declare":
            return self._declare(toks, variables)
        if word == "set":
            return self._set(toks, variables)
        if word == "use":
            return self._use(toks)
        if word in ("exec", "execute"):
            return self._exec(toks, variables)
        if word in ("begin", "commit", "rollback") and (
            len(toks) == 1 or toks[1].is_word("tran", "transaction", "work")
        ):
            return self._transaction(word)
        raise syntax_error(first.text)

    def _count(self, cmd, n):
        self.rowcount = n
        return Done(cmd, None if self.nocount else n)

    def _select(self, toks, variables):
        start = 1
        while start < len(toks) and toks[start].is_word("distinct", "all"):
            start += 1
        if start < len(toks) and toks[start].is_word("top"):
            start += 2 if start + 1 < len(toks) and toks[start + 1].kind == "num" else 4
        end = tsql.find_top(
            toks, ("from", "where", "group", "order", "having", "union", "into", "option"), start
        )
        items = tsql.split_top(toks[start:end])
        objects = tsql.from_objects(tsql.strip_hints(tsql.strip_schema(toks)))
        coltype = lambda name: self.catalog.column_type(objects, name)

        assigning = [len(it) >= 2 and it[0].kind == "var" and it[1].text == "=" for it in items]
        if any(assigning):
            if not all(assigning):
                raise SqlError(
                    141,
                    "A SELECT statement that assigns a value to a variable must not be "
                    "combined with data-retrieval operations.",
                    cls=15,
                )
            targets = []
            exprs = []
            for it in items:
                key = it[0].value.lower()
                if key not in variables:
                    raise undeclared_variable(it[0].value)
                targets.append(key)
                exprs.append(it[2:])
            new = toks[:start]
            for k, e in enumerate(exprs):
                if k:
                    new.append(tsql.Tok("punct", ","))
                new.extend(e)
            new.extend(toks[end:])
            sql, binds = tsql.translate(new, _values(variables), coltype)
            rows = self.run(sql, binds).fetchall()
            if rows:
                for key, value in zip(targets, rows[-1]):
                    variables[key] = sqltypes.convert(_var_type(variables, key), value)
            return [self._count(CMD_SELECT, len(rows))]

        sql, binds = tsql.translate(toks, _values(variables), coltype)
        cur = self.run(sql, binds)
        rows = cur.fetchall()
        # SQL Server names an expression without alias with the empty text; SQLite with its source.
        names = ["" if re.search(r"[\s(]", d[0]) else d[0] for d in cur.description]
        var_types = {}
        if not any(t.kind == "op" and t.text == "*" for it in items for t in it) and len(
            items
        ) == len(names):
            for pos, it in enumerate(items):
                if (
                    it
                    and it[0].kind == "var"
                    and (len(it) == 1 or (len(it) == 3 and it[1].is_word("as")) or len(it) == 2)
                ):
                    declared = _var_type(variables, it[0].value.lower())
                    if declared is not None:
                        var_types[pos] = declared
        columns = []
        for pos, name in enumerate(names):
            sqltype = var_types.get(pos) or coltype(name)
            values = [r[pos] for r in rows]
            if sqltype is None:
                sqltype = sqltypes.infer_type(values)
            elif sqltype.is_text and sqltype.length is not None:
                if any(v is not None and len(sqltypes.as_text(v)) > sqltype.length for v in values):
                    sqltype = SqlType(sqltype.base, None)
            columns.append((name, sqltype))
        out_rows = [tuple(sqltypes.convert(t, v) for (_, t), v in zip(columns, r)) for r in rows]
        return [ResultSet(columns, out_rows), self._count(CMD_SELECT, len(rows))]

    def _target(self, toks, index):
        """The table an UPDATE or INSERT writes, checked against the catalogue."""
        toks = tsql.strip_schema(toks)
        if index >= len(toks) or toks[index].kind not in ("ident", "qident"):
            raise syntax_error(toks[index - 1].text if index - 1 < len(toks) else "")
        if toks[index].kind == "ident" and toks[index].is_word(
            "set", "where", "values", "select", "from"
        ):
            raise syntax_error(toks[index].text)
        name = toks[index].value
        entry = self.catalog.find(name)
        if entry is None:
            raise invalid_object(name)
        return toks, entry

    def _update(self, toks, variables):
        toks, entry = self._target(toks, 1)
        toks = tsql.strip_hints(toks)
        set_at = tsql.find_top(toks, ("set",))
        if set_at >= len(toks):
            raise syntax_error(toks[-1].text)
        end = tsql.find_top(toks, ("where", "from", "option", "output"), set_at + 1)
        new = toks[: set_at + 1]
        for k, part in enumerate(tsql.split_top(toks[set_at + 1 : end])):
            if len(part) < 3:
                raise syntax_error(part[-1].text if part else "SET")
            if len(part) >= 5 and part[1].text == "." and part[3].text == "=":
                part = part[2:]
            if part[1].kind != "op" or part[1].text != "=":
                raise syntax_error(part[1].text)
            column = part[0].value
            if column.lower() not in entry[2]:
                raise invalid_column(column)
            if k:
                new.append(tsql.Tok("punct", ","))
            new += [
                part[0],
                part[1],
                tsql.Tok("ident", "sim_assign"),
                tsql.Tok("punct", "("),
                tsql.Tok("str", "'t'", entry[0]),
                tsql.Tok("punct", ","),
                tsql.Tok("str", "'c'", column),
                tsql.Tok("punct", ","),
            ]
            new += part[2:] + [tsql.Tok("punct", ")")]
        region = (set_at + 1, len(new))
        new += toks[end:]
        coltype = lambda name: self.catalog.column_type([entry[0]], name)
        sql, binds = tsql.translate(new, _values(variables), coltype, assign_region=region)
        cur = self.run(sql, binds)
        return [self._count(CMD_UPDATE, max(cur.rowcount, 0))]

    def _insert(self, toks, variables):
        index = 2 if len(toks) > 1 and toks[1].is_word("into") else 1
        toks, entry = self._target(toks, index)
        pos = index + 1
        columns = None
        if pos < len(toks) and toks[pos].text == "(":
            close = pos + 1
            depth = 1
            while close < len(toks) and depth:
                depth += (
                    {"(": 1, ")": -1}.get(toks[close].text, 0) if toks[close].kind == "punct" else 0
                )
                close += 1
            columns = [p[0].value for p in tsql.split_top(toks[pos + 1 : close - 1]) if p]
            pos = close
        if columns is None:
            columns = [c[0] for c in entry[2].values()]
        for c in columns:
            if c.lower() not in entry[2]:
                raise invalid_column(c)
        if pos < len(toks) and toks[pos].is_word("values"):
            new = toks[: pos + 1]
            for k, group in enumerate(tsql.split_top(toks[pos + 1 :])):
                if not group or group[0].text != "(" or group[-1].text != ")":
                    raise syntax_error(group[0].text if group else "VALUES")
                values = tsql.split_top(group[1:-1])
                if len(values) != len(columns):
                    raise SqlError(
                        110 if len(values) < len(columns) else 109,
                        "There are %s columns in the INSERT statement than values specified in the VALUES clause. "
                        "The number of values in the VALUES clause must match the number of columns specified in "
                        "the INSERT statement."
                        % ("fewer" if len(values) > len(columns) else "more"),
                        cls=15,
                    )
                if k:
                    new.append(tsql.Tok("punct", ","))
                new.append(tsql.Tok("punct", "("))
                for j, (col, value) in enumerate(zip(columns, values)):
                    if j:
                        new.append(tsql.Tok("punct", ","))
                    new += [
                        tsql.Tok("ident", "sim_assign"),
                        tsql.Tok("punct", "("),
                        tsql.Tok("str", "'t'", entry[0]),
                        tsql.Tok("punct", ","),
                        tsql.Tok("str", "'c'", col),
                        tsql.Tok("punct", ","),
                    ]
                    new += value + [tsql.Tok("punct", ")")]
                new.append(tsql.Tok("punct", ")"))
            toks = new
        return self._dml(toks, variables, CMD_INSERT)

    def _dml(self, toks, variables, cmd):
        objects = tsql.from_objects(tsql.strip_hints(tsql.strip_schema(toks)))
        coltype = lambda name: self.catalog.column_type(objects, name)
        sql, binds = tsql.translate(toks, _values(variables), coltype)
        cur = self.run(sql, binds)
        return [self._count(cmd, max(cur.rowcount, 0))]

    def _declare(self, toks, variables):
        for part in tsql.split_top(toks[1:]):
            if not part or part[0].kind != "var" or len(part) < 2:
                raise syntax_error(part[0].text if part else "DECLARE")
            key = part[0].value.lower()
            rest = part[1:]
            if rest[0].is_word("as"):
                rest = rest[1:]
            eq = next(
                (i for i, t in enumerate(rest) if t.kind == "op" and t.text == "="), len(rest)
            )
            decl = " ".join(t.text for t in rest[:eq])
            sqltype = parse_type(decl)
            if sqltype is None:
                raise SqlError(
                    2715,
                    "Column, parameter, or variable #1: Cannot find data type %s." % decl,
                    cls=16,
                    state=6,
                )
            variables[_TYPEKEY + key] = sqltype
            variables[key] = None
            if eq < len(rest):
                variables[key] = self._evaluate(rest[eq + 1 :], variables, sqltype)
        return [Done()]

    def _evaluate(self, expr, variables, sqltype):
        sql, binds = tsql.translate([tsql.Tok("ident", "SELECT")] + expr, _values(variables))
        row = self.run(sql, binds).fetchone()
        return sqltypes.convert(sqltype, row[0] if row else None)

    def _set(self, toks, variables):
        if len(toks) >= 3 and toks[1].kind == "var" and toks[2].text == "=":
            key = toks[1].value.lower()
            if key not in variables:
                raise undeclared_variable(toks[1].value)
            variables[key] = self._evaluate(toks[3:], variables, _var_type(variables, key))
            return [Done()]
        if len(toks) >= 3 and toks[1].is_word("nocount"):
            self.nocount = toks[2].is_word("on")
        return [Done()]

    def _use(self, toks):
        name = toks[1].value if len(toks) > 1 else ""
        if self.database and name.lower() != self.database.lower():
            raise SqlError(
                911,
                "Database '%s' does not exist. Make sure that the name is entered correctly."
                % name,
            )
        return [Done()]

    def _transaction(self, word):
        if word == "begin":
            if not self.conn.in_transaction:
                self.conn.execute("BEGIN")
        elif not self.conn.in_transaction:
            raise SqlError(
                3902 if word == "commit" else 3903,
                "The %s TRANSACTION request has no corresponding BEGIN TRANSACTION." % word.upper(),
            )
        else:
            self.conn.execute(word.upper())
        return [Done()]

    def _exec(self, toks, variables):
        """EXEC [@status =] proc [@name =] value [OUTPUT], ... inside a batch."""
        pos = 1
        status_var = None
        if pos + 1 < len(toks) and toks[pos].kind == "var" and toks[pos + 1].text == "=":
            status_var, pos = toks[pos].value.lower(), pos + 2
        name_parts = []
        while pos < len(toks) and toks[pos].kind in ("ident", "qident"):
            name_parts.append(toks[pos].value)
            pos += 1
            if pos < len(toks) and toks[pos].kind == "punct" and toks[pos].text == ".":
                pos += 1
                continue
            break
        if not name_parts:
            raise syntax_error(toks[pos].text if pos < len(toks) else "EXEC")
        name = name_parts[-1]
        args = []
        binds_out = []
        for part in tsql.split_top(toks[pos:]) if pos < len(toks) else []:
            if not part:
                raise syntax_error(",")
            pname = ""
            if len(part) >= 3 and part[0].kind == "var" and part[1].text == "=":
                pname, part = part[0].value, part[2:]
            output = bool(part) and part[-1].is_word("output", "out")
            if output:
                part = part[:-1]
            if len(part) == 1 and part[0].kind == "var":
                key = part[0].value.lower()
                if key not in variables:
                    raise undeclared_variable(part[0].value)
                value, sqltype = variables[key], _var_type(variables, key)
            elif len(part) == 1 and part[0].is_word("default"):
                value, sqltype = None, None
            else:
                value = self._evaluate(part, variables, None)
                sqltype = SqlType("nvarchar", None) if isinstance(value, str) else None
            args.append(_Arg(pname, output, sqltype, value))
            binds_out.append(
                part[0].value.lower() if output and part and part[0].kind == "var" else None
            )
        result = self.call_procedure(name, args)
        for ordinal, _, sqltype, value in result.outputs:
            key = binds_out[ordinal]
            if key:
                variables[key] = sqltypes.convert(_var_type(variables, key), value)
        if status_var:
            variables[status_var] = result.status
        return result.outcomes + [Done()]

    # ---- procedures ----------------------------------------------------------------------

    def call_procedure(self, name, args):
        """Run a site procedure or one of the system procedures the ODBC driver uses."""
        self.catalog.refresh()
        key = clean_object_name(name).lower()
        system = SYSTEM_PROCEDURES.get(key)
        if system is not None:
            return system(self, args)
        if not self.procedure_exists(key):
            raise SqlError(
                2812, "Could not find stored procedure '%s'." % clean_object_name(name), state=62
            )
        proc = self.procedures[key]
        values = proc.bind(args)
        outcomes = proc.body(self, values) or []
        result = []
        for ordinal, arg in enumerate(args):
            if arg.output:
                param = proc.param_for(ordinal, arg)
                result.append((ordinal, param.name, param.sqltype, values[param.name.lower()]))
        return CallResult(outcomes, 0, result)


class _Arg:
    def __init__(self, name, output, sqltype, value):
        self.name = name
        self.output = output
        self.sqltype = sqltype
        self.value = value


_TYPEKEY = "type:"


def _var_type(variables, key):
    return variables.get(_TYPEKEY + key)


def _values(variables):
    return {k: v for k, v in variables.items() if not k.startswith(_TYPEKEY)}


_SQLITE_ERRORS = [
    (re.compile(r"no such table: (?:\w+\.)?(.+)"), lambda m: invalid_object(m.group(1))),
    (re.compile(r"no such column: (?:.+\.)?(.+)"), lambda m: invalid_column(m.group(1))),
    (re.compile(r'near "(.*)": syntax error', re.S), lambda m: syntax_error(m.group(1))),
    (
        re.compile(r"no such function: (\w+)"),
        lambda m: SqlError(
            195, "'%s' is not a recognized built-in function name." % m.group(1), cls=15, state=10
        ),
    ),
    (
        re.compile(r"database is locked"),
        lambda m: SqlError(1222, "Lock request time out period exceeded.", state=45),
    ),
    (
        re.compile(r"NOT NULL constraint failed: (\w+)\.(\w+)"),
        lambda m: SqlError(
            515,
            "Cannot insert the value NULL into column '%s', table 'site.dbo.%s'; column does not "
            "allow nulls. INSERT fails." % (m.group(2), m.group(1)),
            state=2,
        ),
    ),
    (
        re.compile(r"UNIQUE constraint failed: (\w+)\."),
        lambda m: SqlError(
            2627,
            "Violation of PRIMARY KEY constraint 'PK_%s'. Cannot insert duplicate key in "
            "object 'dbo.%s'." % (m.group(1), m.group(1)),
            cls=14,
        ),
    ),
    (
        re.compile(r"cannot modify (\w+) because it is a view"),
        lambda m: SqlError(
            4405,
            "View or function '%s' is not updatable because the modification affects "
            "multiple base tables." % m.group(1),
        ),
    ),
]


def map_sqlite_error(e, sql):
    text = str(e)
    for pattern, make in _SQLITE_ERRORS:
        m = pattern.search(text)
        if m:
            return make(m)
    if "incomplete input" in text:
        last = sql.split()[-1] if sql.split() else ""
        return syntax_error(last)
    return SqlError(50000, "Statement not understood by the site-database simulator: %s" % text)


# ---- system procedures of the ODBC driver ---------------------------------------------------

_SPROC_COLUMNS = [
    ("PROCEDURE_QUALIFIER", SqlType("nvarchar", 128)),
    ("PROCEDURE_OWNER", SqlType("nvarchar", 128)),
    ("PROCEDURE_NAME", SqlType("nvarchar", 134)),
    ("COLUMN_NAME", SqlType("nvarchar", 128)),
    ("COLUMN_TYPE", SqlType("smallint")),
    ("DATA_TYPE", SqlType("smallint")),
    ("TYPE_NAME", SqlType("nvarchar", 128)),
    ("PRECISION", SqlType("int")),
    ("LENGTH", SqlType("int")),
    ("SCALE", SqlType("smallint")),
    ("RADIX", SqlType("smallint")),
    ("NULLABLE", SqlType("smallint")),
    ("REMARKS", SqlType("varchar", 254)),
    ("COLUMN_DEF", SqlType("nvarchar", 4000)),
    ("SQL_DATA_TYPE", SqlType("smallint")),
    ("SQL_DATETIME_SUB", SqlType("smallint")),
    ("CHAR_OCTET_LENGTH", SqlType("int")),
    ("ORDINAL_POSITION", SqlType("int")),
    ("IS_NULLABLE", SqlType("varchar", 254)),
    ("SS_DATA_TYPE", SqlType("tinyint")),
]


def _like(pattern, text):
    rx = ""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            rx += re.escape(pattern[i + 1])
            i += 2
            continue
        rx += ".*" if c == "%" else "." if c == "_" else re.escape(c)
        i += 1
    return re.fullmatch(rx, text, re.IGNORECASE) is not None


def _named(args):
    return {a.name.lower(): a.value for a in args if a.name}


def sp_sproc_columns(session, args):
    named = _named(args)
    pattern = named.get("@procedure_name")
    if pattern is None and args and not args[0].name:
        pattern = args[0].value
    column_pattern = named.get("@column_name") or "%"
    rows = []
    for key, proc in sorted(session.procedures.items()):
        if (
            pattern is None
            or not _like(clean_object_name(pattern), proc.name)
            or not session.procedure_exists(key)
        ):
            continue
        catalog = (
            session.database
            or os.path.splitext(
                os.path.basename(session.conn.execute("PRAGMA database_list").fetchone()[2])
            )[0]
        )
        entries = [("@RETURN_VALUE", SqlType("int"), 5)] + [
            (p.name, p.sqltype, 2 if p.output else 1) for p in proc.params
        ]
        for ordinal, (pname, sqltype, kind) in enumerate(entries):
            if not _like(column_pattern, pname):
                continue
            (
                code,
                tname,
                prec,
                length,
                scale,
                radix,
                sqlcode,
                sub,
                octets,
                ss,
            ) = sqltype.odbc_columns()
            if kind == 5:
                ss = 56
            rows.append(
                (
                    catalog,
                    "dbo",
                    proc.name + ";1",
                    pname,
                    kind,
                    code,
                    tname,
                    prec,
                    length,
                    scale,
                    radix,
                    0 if kind == 5 else 1,
                    None,
                    None,
                    sqlcode,
                    sub,
                    octets,
                    ordinal,
                    "NO" if kind == 5 else "YES",
                    ss,
                )
            )
    return CallResult([ResultSet(_SPROC_COLUMNS, rows), Done(CMD_SELECT, len(rows))], 0, [])


def _declared_params(text):
    """[(lower name, SqlType, output)] from an sp_executesql parameter declaration."""
    out = []
    if not text:
        return out
    for part in tsql.split_top(tsql.significant(tsql.tokenize(text))):
        if not part or part[0].kind != "var":
            raise syntax_error(part[0].text if part else ",")
        output = part[-1].is_word("output", "out")
        decl = " ".join(t.text for t in part[1 : len(part) - 1 if output else len(part)])
        sqltype = parse_type(decl)
        if sqltype is None:
            raise SqlError(
                2715,
                "Column, parameter, or variable #%d: Cannot find data type %s."
                % (len(out) + 1, decl),
                state=6,
            )
        out.append((part[0].value.lower(), sqltype, output))
    return out


def _run_parameterised(session, statement, declaration, values):
    declared = _declared_params(declaration)
    variables = {}
    by_name = {a.name.lower(): a for a in values if a.name}
    positional = [a for a in values if not a.name]
    for i, (name, sqltype, _) in enumerate(declared):
        arg = by_name.get(name) or (positional[i] if i < len(positional) else None)
        if arg is None:
            raise SqlError(
                8178,
                "The parameterized query '(%s)%s' expects the parameter '%s', which was not supplied."
                % (declaration, statement[:60], name),
                state=1,
            )
        variables[_TYPEKEY + name] = sqltype
        variables[name] = sqltypes.convert(sqltype, arg.value)
    outcomes, variables = session.execute_batch(statement or "", variables)
    outputs = []
    for ordinal, arg in enumerate(values):
        if arg.output:
            name = arg.name.lower() if arg.name else declared[positional.index(arg)][0]
            outputs.append((ordinal, name, variables.get(_TYPEKEY + name), variables.get(name)))
    return outcomes, outputs


def sp_executesql(session, args):
    if not args:
        raise SqlError(
            201,
            "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.",
            state=4,
        )
    statement = args[0].value
    declaration = args[1].value if len(args) > 1 else None
    outcomes, outputs = _run_parameterised(session, statement, declaration, args[2:])
    return CallResult(outcomes, 0, [(o + 2, n, t, v) for o, n, t, v in outputs])


def sp_prepare(session, args, execute=False):
    declaration = args[1].value if len(args) > 1 else None
    statement = args[2].value if len(args) > 2 else ""
    handle = max(session.prepared, default=0) + 1
    session.prepared[handle] = (declaration, statement)
    outcomes, outputs = [], []
    if execute:
        outcomes, outputs = _run_parameterised(session, statement, declaration, args[3:])
        outputs = [(o + 3, n, t, v) for o, n, t, v in outputs]
    return CallResult(outcomes, 0, [(0, "@handle", SqlType("int"), handle)] + outputs)


def sp_execute(session, args):
    handle = sqltypes.to_int(args[0].value) if args else None
    if handle not in session.prepared:
        raise SqlError(8179, "Could not find prepared statement with handle %s." % handle, state=4)
    declaration, statement = session.prepared[handle]
    outcomes, outputs = _run_parameterised(session, statement, declaration, args[1:])
    return CallResult(outcomes, 0, [(o + 1, n, t, v) for o, n, t, v in outputs])


def sp_unprepare(session, args):
    if args:
        session.prepared.pop(sqltypes.to_int(args[0].value), None)
    return CallResult([], 0, [])


# ---- application locks (sp_getapplock) ------------------------------------------------------

_LOCK_MODES = ("shared", "update", "intentshared", "intentexclusive", "exclusive")


class AppLocks:
    """The application locks of every session of the process, per database file: who holds
    which resource in which mode, and how often (a session may take a lock again; each take
    needs its release). Only session-owned locks; they end with the session."""

    def __init__(self):
        self._cond = threading.Condition()
        self._held = {}  # (db path, resource) -> {session: [mode, count]}

    @staticmethod
    def _compatible(mine, others):
        # Shared and intent-shared locks coexist; anything else excludes every other holder.
        shared = ("shared", "intentshared")
        return all(mine in shared and m in shared for m, _ in others)

    def acquire(self, session, resource, mode, timeout_ms):
        key = (session.path, resource)
        deadline = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000.0
        with self._cond:
            waited = False
            while True:
                holders = self._held.setdefault(key, {})
                mine = holders.get(session)
                others = [v for s, v in holders.items() if s is not session]
                if self._compatible(mode, others):
                    if mine:
                        mine[1] += 1
                        if _LOCK_MODES.index(mode) > _LOCK_MODES.index(mine[0]):
                            mine[0] = mode
                    else:
                        holders[session] = [mode, 1]
                    return 1 if waited else 0
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return -1
                self._cond.wait(remaining)
                waited = True

    def release(self, session, resource):
        key = (session.path, resource)
        with self._cond:
            holders = self._held.get(key, {})
            mine = holders.get(session)
            if not mine:
                return False
            mine[1] -= 1
            if mine[1] == 0:
                del holders[session]
            if not holders:
                self._held.pop(key, None)
            self._cond.notify_all()
            return True

    def release_all(self, session):
        with self._cond:
            for key in list(self._held):
                holders = self._held[key]
                if holders.pop(session, None) and not holders:
                    del self._held[key]
            self._cond.notify_all()


APPLOCKS = AppLocks()


def _applock_args(args, name, allowed):
    named = {}
    for ordinal, arg in enumerate(args):
        if not arg.name:
            if ordinal >= len(allowed):
                raise SqlError(
                    8144,
                    "Procedure or function %s has too many arguments specified." % name,
                    state=2,
                )
            named[allowed[ordinal]] = arg.value
        elif arg.name.lower() in allowed:
            named[arg.name.lower()] = arg.value
        else:
            raise SqlError(
                8145, "%s is not a parameter for procedure %s." % (arg.name, name), state=2
            )
    resource = named.get("@resource")
    if resource is None:
        raise SqlError(
            201,
            "Procedure or function '%s' expects parameter '@Resource', which was not supplied."
            % name,
            state=4,
        )
    owner = str(named.get("@lockowner") or "Transaction").lower()
    if owner != "session":
        # A transaction-owned lock would end with the transaction; nothing here needs one.
        raise SqlError(
            50000,
            "Statement not understood by the site-database simulator: %s with @LockOwner = '%s'"
            % (name, named.get("@lockowner") or "Transaction"),
        )
    return str(resource), named


def sp_getapplock(session, args):
    resource, named = _applock_args(
        args,
        "sp_getapplock",
        ("@resource", "@lockmode", "@lockowner", "@locktimeout", "@dbprincipal"),
    )
    mode = str(named.get("@lockmode") or "").lower()
    if mode not in _LOCK_MODES:
        raise SqlError(
            1223 if not mode else 50000,
            "Procedure or function 'sp_getapplock' expects parameter '@LockMode', which was not supplied."
            if not mode
            else "Invalid @LockMode '%s'." % named.get("@lockmode"),
            state=4,
        )
    timeout = named.get("@locktimeout")
    timeout = -1 if timeout is None else sqltypes.to_int(timeout)
    return CallResult([], APPLOCKS.acquire(session, resource, mode, timeout), [])


def sp_releaseapplock(session, args):
    resource, _ = _applock_args(
        args, "sp_releaseapplock", ("@resource", "@lockowner", "@dbprincipal")
    )
    if not APPLOCKS.release(session, resource):
        raise SqlError(
            1223,
            "Cannot release the application lock (Database Principal: 'public', Resource: '%s') "
            "because it is not currently held." % resource,
            state=1,
        )
    return CallResult([], 0, [])


SYSTEM_PROCEDURES = {
    "sp_getapplock": sp_getapplock,
    "sp_releaseapplock": sp_releaseapplock,
    "sp_sproc_columns": sp_sproc_columns,
    "sp_executesql": sp_executesql,
    "sp_prepare": sp_prepare,
    "sp_prepexec": lambda s, a: sp_prepare(s, a, execute=True),
    "sp_execute": sp_execute,
    "sp_unprepare": sp_unprepare,
}
