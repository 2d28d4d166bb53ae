"""T-SQL text: a tokenizer, the splitting of a batch into statements, and the translation
of one statement's tokens into SQLite's dialect.

The tokenizer is the only place that reads raw text, so a ';', a keyword or a quote inside
a string literal or a bracketed name can never be taken for syntax.
"""

import re

from .errors import SqlError, conversion_failed, syntax_error, undeclared_variable


class Tok:
    """kind: ws, comment, str, ident, qident, var, num, op, punct, param."""

    __slots__ = ("kind", "text", "value")

    def __init__(self, kind, text, value=None):
        self.kind = kind
        self.text = text
        self.value = text if value is None else value

    def __repr__(self):
        return "Tok(%s, %r)" % (self.kind, self.text)

    def is_word(self, *words):
        """True for a bare identifier equal (without regard to case) to one of the words."""
        return self.kind == "ident" and self.value.lower() in words

    @property
    def name(self):
        """Identifier text without brackets or quotes."""
        return self.value


_TOKEN = re.compile(
    r"(?P<ws>\s+)"
    r"|(?P<comment>--[^\n]*)"
    r"|(?P<num>0x[0-9A-Fa-f]*|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)"
    r"|(?P<var>@@?[\w$#@]*)"
    r"|(?P<ident>[^\W\d][\w$#@]*|#[\w$#@]*)"
    r"|(?P<punct>[,();.])"
    r"|(?P<param>\?)"
    r"|(?P<op><=|>=|<>|!=|!<|!>|\+=|-=|\*=|/=|[=<>+\-*/%&|^~])"
)


def _quoted(text, i, close, kind):
    """A token enclosed in quotes or brackets, the closing character doubled inside."""
    start = i
    j = i + 2 if kind == "str" and text[i] in "nN" else i + 1
    parts = []
    while True:
        k = text.find(close, j)
        if k < 0:
            raise SqlError(
                105,
                "Unclosed quotation mark after the character string '%s'." % text[start + 1 :],
                cls=15,
            )
        parts.append(text[j:k])
        if text.startswith(close * 2, k):
            parts.append(close)
            j = k + 2
            continue
        return Tok(kind, text[start : k + 1], "".join(parts)), k + 1


def tokenize(text):
    toks = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "'" or (c in "nN" and text.startswith("'", i + 1)):
            tok, i = _quoted(text, i, "'", "str")
            toks.append(tok)
            continue
        if c == "[":
            tok, i = _quoted(text, i, "]", "qident")
            toks.append(tok)
            continue
        if c == '"':
            tok, i = _quoted(text, i, '"', "qident")
            toks.append(tok)
            continue
        if text.startswith("/*", i):
            depth, j = 1, i + 2
            while depth and j < n:
                if text.startswith("/*", j):
                    depth, j = depth + 1, j + 2
                elif text.startswith("*/", j):
                    depth, j = depth - 1, j + 2
                else:
                    j += 1
            if depth:
                raise SqlError(113, "Missing end comment mark '*/'.", cls=15)
            toks.append(Tok("comment", text[i:j]))
            i = j
            continue
        m = _TOKEN.match(text, i)
        if not m:
            raise syntax_error(c)
        toks.append(Tok(m.lastgroup, m.group()))
        i = m.end()
    return toks


def significant(toks):
    return [t for t in toks if t.kind not in ("ws", "comment")]


# ---- batches -----------------------------------------------------------------------------

_STARTERS = {
    "select",
    "insert",
    "update",
    "delete",
    "declare",
    "set",
    "use",
    "exec",
    "execute",
    "begin",
    "commit",
    "rollback",
    "save",
    "if",
    "while",
    "print",
    "return",
    "create",
    "drop",
    "alter",
    "truncate",
    "raiserror",
    "throw",
    "waitfor",
    "merge",
    "go",
}


def split_batch(text):
    """The batch's statements, each as its list of significant tokens. Statements end at a
    top-level ';' or where a statement keyword starts a new one, as T-SQL allows."""
    statements = []
    current = []
    depth = 0
    update_seen_set = False
    for t in significant(tokenize(text)):
        if t.kind == "punct" and t.text == "(":
            depth += 1
        elif t.kind == "punct" and t.text == ")":
            depth = max(depth - 1, 0)
        if depth == 0 and t.kind == "punct" and t.text == ";":
            if current:
                statements.append(current)
            current, update_seen_set = [], False
            continue
        if depth == 0 and current and t.kind == "ident" and t.value.lower() in _STARTERS:
            if not _continues(current, t, update_seen_set):
                statements.append(current)
                current, update_seen_set = [], False
        if depth == 0 and current and current[0].is_word("update") and t.is_word("set"):
            update_seen_set = True
        current.append(t)
    if current:
        statements.append(current)
    return statements


def _continues(current, tok, update_seen_set):
    word = tok.value.lower()
    first = current[0].value.lower() if current[0].kind == "ident" else ""
    prev = current[-1]
    if prev.is_word("union", "all", "except", "intersect", "for", "as"):
        return True
    if word == "set" and first == "update" and not update_seen_set:
        return True
    if word in ("select", "exec", "execute") and first == "insert":
        return not any(t.is_word("select", "values") for t in current[1:])
    if word == "select" and first == "with":
        return True
    return False


# ---- token-list helpers ------------------------------------------------------------------


def split_top(toks, sep=","):
    """Split at top-level separators (outside parentheses)."""
    parts, current, depth = [], [], 0
    for t in toks:
        if t.kind == "punct" and t.text == "(":
            depth += 1
        elif t.kind == "punct" and t.text == ")":
            depth -= 1
        if depth == 0 and t.kind == "punct" and t.text == sep:
            parts.append(current)
            current = []
            continue
        current.append(t)
    parts.append(current)
    return parts


def find_top(toks, words, start=0):
    """Index of the first top-level bare word among words at or after start, or len(toks)."""
    depth = 0
    for i in range(len(toks)):
        t = toks[i]
        if t.kind == "punct" and t.text == "(":
            depth += 1
        elif t.kind == "punct" and t.text == ")":
            depth -= 1
        elif i >= start and depth == 0 and t.kind == "ident" and t.value.lower() in words:
            return i
    return len(toks)


def strip_schema(toks):
    """Drop database and schema prefixes: site.dbo.X, dbo.X and site..X become X, while
    alias.column stays."""
    out = []
    i = 0
    while i < len(toks):
        t = toks[i]
        nxt = toks[i + 1] if i + 1 < len(toks) else None
        after = toks[i + 2] if i + 2 < len(toks) else None
        if (
            t.kind in ("ident", "qident")
            and nxt is not None
            and nxt.text == "."
            and nxt.kind == "punct"
        ):
            if t.value.lower() == "dbo" and after is not None and after.kind in ("ident", "qident"):
                i += 2
                continue
            if (
                after is not None
                and after.kind in ("ident", "qident")
                and after.value.lower() == "dbo"
            ):
                i += 2
                continue
            if after is not None and after.kind == "punct" and after.text == ".":
                i += 3
                continue
        out.append(t)
        i += 1
    return out


_HINTS = {
    "nolock",
    "readuncommitted",
    "readcommitted",
    "repeatableread",
    "serializable",
    "holdlock",
    "updlock",
    "xlock",
    "rowlock",
    "paglock",
    "tablock",
    "tablockx",
    "nowait",
    "readpast",
    "readcommittedlock",
    "forceseek",
    "forcescan",
    "noexpand",
}


def strip_hints(toks):
    """Remove table hints: T (nolock), T G (nolock), T with (rowlock, updlock)."""
    out = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if t.kind == "punct" and t.text == "(" and out and out[-1].kind in ("ident", "qident"):
            j = i + 1
            words = 0
            while j < len(toks) and (
                toks[j].is_word(*_HINTS) or (toks[j].kind == "punct" and toks[j].text == ",")
            ):
                words += toks[j].kind == "ident"
                j += 1
            if words and j < len(toks) and toks[j].kind == "punct" and toks[j].text == ")":
                if out[-1].is_word("with"):
                    out.pop()
                i = j + 1
                continue
        out.append(t)
        i += 1
    return out


def from_objects(toks):
    """Names of the tables and views a statement reads or writes, in order."""
    names = []
    for i, t in enumerate(toks[:-1]):
        if t.is_word("from", "join", "update", "into"):
            nxt = toks[i + 1]
            if nxt.kind in ("ident", "qident") and not nxt.is_word("select"):
                names.append(nxt.value)
    return names


def sqlite_literal(text):
    return "'" + text.replace("'", "''") + "'"


def sqlite_ident(name):
    return '"' + name.replace('"', '""') + '"'


_COMPARE = ("=", "<>", "!=")
_NUMERIC = ("int", "bigint", "smallint", "tinyint", "bit", "float", "real", "decimal")


def translate(toks, variables, column_type=None, assign_region=None):
    """SQLite text and bind values for one statement's significant tokens.

    variables maps lower-case names (with '@') to their values; column_type(name) gives the
    SqlType of a column of the statement's objects (or None). String literals compared with
    '=' or '<>' lose their trailing blanks, as SQL Server pads the shorter side of a text
    comparison; assign_region (start, end) marks tokens of an UPDATE's SET list, where that
    does not apply. A literal compared with a numeric or date column must convert, as it
    must on SQL Server."""
    from . import sqltypes

    toks = strip_hints(strip_schema(toks))
    out, binds = [], {}
    limit = None
    i = 0
    while i < len(toks):
        t = toks[i]
        nxt = toks[i + 1] if i + 1 < len(toks) else None
        if t.kind == "str":
            text = t.value
            prev = toks[i - 1] if i else None
            compared = (prev is not None and prev.kind == "op" and prev.text in _COMPARE) or (
                nxt is not None and nxt.kind == "op" and nxt.text in _COMPARE
            )
            in_assign = assign_region is not None and assign_region[0] <= i < assign_region[1]
            if compared and not in_assign:
                text = text.rstrip(" ")
                other = None
                if (
                    prev is not None
                    and prev.kind == "op"
                    and i >= 2
                    and toks[i - 2].kind in ("ident", "qident")
                ):
                    other = toks[i - 2]
                elif (
                    nxt is not None
                    and nxt.kind == "op"
                    and i + 2 < len(toks)
                    and toks[i + 2].kind in ("ident", "qident")
                ):
                    nn = toks[i + 3] if i + 3 < len(toks) else None
                    other = (
                        toks[i + 2]
                        if not (nn is not None and nn.text == ".")
                        else toks[i + 4]
                        if i + 4 < len(toks)
                        else None
                    )
                if other is not None and column_type is not None:
                    ctype = column_type(other.value)
                    if ctype is not None and (
                        ctype.base in _NUMERIC or ctype.base in ("datetime", "date")
                    ):
                        try:
                            sqltypes.convert(ctype, t.value)
                        except SqlError as e:
                            if e.number != 245:
                                raise
                            source = "nvarchar" if t.text[0] in "nN" else "varchar"
                            raise conversion_failed(t.value, source, ctype.base) from None
            out.append(sqlite_literal(text))
        elif t.kind == "qident":
            out.append(sqlite_ident(t.value))
        elif t.kind == "var":
            key = t.value.lower()
            if (
                key == "@@rowcount"
                or key == "@@spid"
                or key == "@@version"
                or key == "@@error"
                or key == "@@trancount"
                or key == "@@servername"
            ):
                bind = "v_" + key[2:]
                binds[bind] = variables.get(key)
                out.append(":" + bind)
            elif key in variables:
                bind = "v_" + re.sub(r"\W", "_", key[1:])
                binds[bind] = variables[key]
                out.append(":" + bind)
            else:
                raise undeclared_variable(t.value)
        elif t.kind == "ident":
            word = t.value.lower()
            paren = nxt is not None and nxt.kind == "punct" and nxt.text == "("
            if word in ("getdate", "current_timestamp", "sysdatetime") and (
                paren or word == "current_timestamp"
            ):
                if paren and i + 2 < len(toks) and toks[i + 2].text == ")":
                    i += 2
                out.append("sim_getdate()")
            elif word == "isnull" and paren:
                out.append("ifnull")
            elif word == "len" and paren:
                out.append("sim_len")
            elif word == "right" and paren:
                out.append("sim_right")
            elif word == "top" and i and toks[i - 1].is_word("select", "distinct", "all"):
                if nxt is not None and nxt.kind == "num":
                    limit, i = nxt.text, i + 2
                    continue
                if (
                    paren
                    and i + 3 < len(toks)
                    and toks[i + 2].kind == "num"
                    and toks[i + 3].text == ")"
                ):
                    limit, i = toks[i + 2].text, i + 4
                    continue
                raise syntax_error(t.text)
            else:
                out.append(t.text)
        elif (
            t.kind == "op"
            and t.text == "+"
            and ((i and toks[i - 1].kind == "str") or (nxt is not None and nxt.kind == "str"))
        ):
            out.append("||")  # text concatenation
        elif t.kind == "param":
            raise SqlError(
                8178, "The parameterized query expects a parameter which was not supplied.", state=1
            )
        else:
            out.append(t.text)
        i += 1
    sql = " ".join(out)
    if limit is not None:
        sql += " LIMIT " + limit
    return sql, binds
