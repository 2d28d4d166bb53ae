#!/usr/bin/env python3
"""Writes the plain C++ literals that hold non-ASCII text as U"..."_cp literals.

The internal texts are Windows-1252 bytes; text/cp1252_literal.hpp converts a
U"..."_cp literal from the UTF-8 source at compile time. This rewrites every
ordinary string or character literal (raw ones too) whose text has a
non-ASCII character or a universal character name (\\u00E9), in place:

    "Serviço Iniciado"          -> U"Serviço Iniciado"_cp
    R"(ção)"                    -> UR"(ção)"_cp
    'ç'                         -> U'ç'_cp
    "Versão " TAV_VERSION       -> U"Versão "_cp TAV_VERSION  (joined as before)
    static constexpr char k[] = "ç";  -> static constexpr auto& k = U"ç"_cp;

and adds #include "text/cp1252_literal.hpp" to the files it changes. Escapes
keep their byte meaning in the U form, so the bytes do not change. Left alone:
comments, literals with another prefix (u8, u, L, U), literals already
converted, the message of static_assert and of attributes, #include, #error
and #pragma lines. What it cannot write (a literal with a suffix of its own,
one joined to a u8/u/L literal, a modifiable char array) is listed as
file:line and makes the exit status 1; those files are left unchanged.

Running it again changes nothing.

Usage:
    tools/cp1252_literals.py [--check] [--format] [FILE...]

Without files, every *.cpp and *.hpp git tracks is read. --check changes
nothing and exits 1 when a file would change. --format runs clang-format -i
on the files it changed.
"""

import argparse
import os
import re
import subprocess
import sys

HEADER = "text/cp1252_literal.hpp"
INCLUDE = '#include "%s"' % HEADER
SUFFIX = "_cp"
PREFIXES = ("u8R", "uR", "UR", "LR", "u8", "u", "U", "L", "R")
# Calls whose string argument must stay a plain literal.
UNEVALUATED = {"static_assert", "deprecated", "nodiscard", "_Pragma", "asm", "__asm__"}
SKIPPED_DIRECTIVES = {"include", "include_next", "import", "error", "warning", "pragma", "line"}


class Token:
    __slots__ = ("kind", "start", "end", "text", "prefix", "body", "suffix", "raw", "quote")

    def __init__(self, kind, start, end, text):
        self.kind = kind  # "str", "chr", "id", "num", "punct"
        self.start = start
        self.end = end
        self.text = text
        self.prefix = self.body = self.suffix = ""
        self.raw = False
        self.quote = '"'


def line_of(src, pos):
    return src.count("\n", 0, pos) + 1


def tokenize(src):
    """The tokens of a C++ file that matter here; comments and the skipped
    preprocessor lines give none."""
    tokens = []
    i = 0
    n = len(src)
    at_line_start = True
    while i < n:
        c = src[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and i + 1 < n and src[i + 1] == "\n":
            i += 2
            continue
        if src.startswith("//", i):
            while i < n and src[i] != "\n":
                if src[i] == "\\" and i + 1 < n and src[i + 1] == "\n":
                    i += 1
                i += 1
            continue
        if src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "#" and at_line_start:
            m = re.compile(r"#\s*(\w+)").match(src, i)
            if m and m.group(1) in SKIPPED_DIRECTIVES:
                while i < n and src[i] != "\n":
                    if src[i] == "\\" and i + 1 < n and src[i + 1] == "\n":
                        i += 1
                    i += 1
                continue
            at_line_start = False
            tokens.append(Token("punct", i, i + 1, "#"))
            i += 1
            continue
        at_line_start = False
        if c.isalpha() or c == "_" or ord(c) > 0x7F:
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_" or ord(src[j]) > 0x7F):
                j += 1
            word = src[i:j]
            if j < n and src[j] in "\"'" and word in PREFIXES and not (
                src[j] == "'" and "R" in word
            ):
                tok = read_literal(src, i, j, word)
                tokens.append(tok)
                i = tok.end
                continue
            tokens.append(Token("id", i, j, word))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            j = i + 1
            while j < n:
                d = src[j]
                if d in "eEpP" and j + 1 < n and src[j + 1] in "+-":
                    j += 2
                elif d.isalnum() or d in "._":
                    j += 1
                elif d == "'" and j + 1 < n and src[j + 1].isalnum():
                    j += 1
                else:
                    break
            tokens.append(Token("num", i, j, src[i:j]))
            i = j
            continue
        if c in "\"'":
            tok = read_literal(src, i, i, "")
            tokens.append(tok)
            i = tok.end
            continue
        tokens.append(Token("punct", i, i + 1, c))
        i += 1
    return tokens


def read_literal(src, start, quote_pos, prefix):
    n = len(src)
    quote = src[quote_pos]
    raw = "R" in prefix
    if raw:
        paren = src.find("(", quote_pos + 1)
        delim = src[quote_pos + 1 : paren]
        close = src.find(")" + delim + '"', paren + 1)
        if paren < 0 or close < 0:
            raise ValueError("unterminated raw literal at line %d" % line_of(src, start))
        body = src[paren + 1 : close]
        j = close + len(delim) + 2
    else:
        j = quote_pos + 1
        while j < n and src[j] != quote:
            if src[j] == "\\":
                j += 1
            elif src[j] == "\n":
                raise ValueError("unterminated literal at line %d" % line_of(src, start))
            j += 1
        if j >= n:
            raise ValueError("unterminated literal at line %d" % line_of(src, start))
        body = src[quote_pos + 1 : j]
        j += 1
    k = j
    while k < n and (src[k].isalnum() or src[k] == "_"):
        k += 1
    tok = Token("str" if quote == '"' else "chr", start, k, src[start:k])
    tok.prefix = prefix
    tok.body = body
    tok.suffix = src[j:k]
    tok.raw = raw
    tok.quote = quote
    return tok


def has_ucn(body):
    """Whether an escaped body holds \\u, \\U or \\N{ (not an escaped backslash)."""
    i = 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            if body[i + 1] in "uUN":
                return True
            i += 2
        else:
            i += 1
    return False


def needs_conversion(tok):
    if tok.prefix not in ("", "R"):
        return False
    if any(ord(ch) > 0x7F for ch in tok.body):
        return True
    return not tok.raw and has_ucn(tok.body)


def unevaluated_ranges(tokens):
    """Token index ranges inside static_assert(...), [[deprecated(...)]] and
    the like, whose literals must stay plain."""
    ranges = []
    for idx, tok in enumerate(tokens):
        if tok.kind == "id" and tok.text in UNEVALUATED:
            if idx + 1 < len(tokens) and tokens[idx + 1].text == "(":
                depth = 0
                for k in range(idx + 1, len(tokens)):
                    if tokens[k].text == "(":
                        depth += 1
                    elif tokens[k].text == ")":
                        depth -= 1
                        if depth == 0:
                            ranges.append((idx, k))
                            break
    return ranges


def char_array_declaration(tokens, first):
    """For a literal that initialises `... char name[...] =`, the index of
    `char` and of `=`; None otherwise."""
    k = first - 1
    if k >= 0 and tokens[k].text == "{":
        k -= 1
    if k < 0 or tokens[k].text != "=":
        return None
    eq = k
    k -= 1
    if k < 0 or tokens[k].text != "]":
        return None
    while k >= 0 and tokens[k].text != "[":
        k -= 1
    k -= 1
    if k < 1 or tokens[k].kind != "id" or tokens[k - 1].text != "char":
        return None
    return k - 1, eq


def convert(src, path):
    """The converted text of one file and the problems found, as (line, text)."""
    tokens = tokenize(src)
    skipped = unevaluated_ranges(tokens)
    edits = []  # (start, end, replacement)
    problems = []
    idx = 0
    while idx < len(tokens):
        tok = tokens[idx]
        if tok.kind == "chr":
            if needs_conversion(tok) and not tok.suffix:
                edits.append((tok.start, tok.end, "U" + tok.text + SUFFIX))
            idx += 1
            continue
        if tok.kind != "str":
            idx += 1
            continue
        group_end = idx
        while group_end + 1 < len(tokens) and tokens[group_end + 1].kind == "str":
            group_end += 1
        group = tokens[idx : group_end + 1]
        first = idx
        idx = group_end + 1
        pending = [t for t in group if needs_conversion(t)]
        if not pending:
            continue
        if any(a <= first <= b for a, b in skipped):
            continue
        line = line_of(src, group[0].start)
        if any(t.prefix not in ("", "R", "U", "UR") for t in group):
            problems.append((line, "literal joined to a u8, u or L literal"))
            continue
        converted = any(t.suffix.startswith(SUFFIX) for t in group)
        if any(t.suffix and not t.suffix.startswith(SUFFIX) for t in group):
            problems.append((line, "literal with a suffix of its own (%s)" % group[0].text))
            continue
        declaration = char_array_declaration(tokens, first)
        if declaration is not None:
            char_idx, eq_idx = declaration
            qualifiers = [t.text for t in tokens[max(0, char_idx - 4) : char_idx]]
            if "const" not in qualifiers and "constexpr" not in qualifiers:
                problems.append((line, "modifiable char array initialised by a literal"))
                continue
            name = tokens[eq_idx - 1]
            while name.text != "[":
                name = tokens[tokens.index(name) - 1]
            name = tokens[tokens.index(name) - 1]
            edits.append((tokens[char_idx].start, tokens[char_idx].end, "auto&"))
            edits.append((name.end, tokens[eq_idx].start, " "))
            if tokens[first - 1].text == "{":
                close = group_end + 1
                if close < len(tokens) and tokens[close].text == "}":
                    edits.append((tokens[first - 1].start, tokens[first - 1].end, ""))
                    edits.append((tokens[close].start, tokens[close].end, ""))
        for t in pending:
            text = "U" + t.text
            if not converted:
                text += SUFFIX
                converted = True
            edits.append((t.start, t.end, text))
    if problems or not edits:
        return src, problems
    out = []
    last = 0
    for start, end, text in sorted(edits):
        out.append(src[last:start])
        out.append(text)
        last = end
    out.append(src[last:])
    return add_include("".join(out)), problems


def add_include(src):
    if INCLUDE in src:
        return src
    lines = src.split("\n")
    quoted = [k for k, l in enumerate(lines) if l.startswith('#include "')]
    angled = [k for k, l in enumerate(lines) if l.startswith("#include <")]
    pragma = [k for k, l in enumerate(lines) if l.startswith("#pragma once")]
    if len(quoted) > 1 or (quoted and (not angled or quoted[-1] > angled[-1])):
        # The project block: after the file's own header when that one
        # stands alone at the top.
        at = quoted[-1] + 1
    elif angled:
        at = angled[-1] + 1
        lines.insert(at, "")
        at += 1
    elif pragma:
        at = pragma[0] + 1
        lines.insert(at, "")
        at += 1
    else:
        at = 0
        lines.insert(0, "")
    lines.insert(at, INCLUDE)
    return "\n".join(lines)


def tracked_sources(root):
    """The *.cpp and *.hpp files git tracks; outside a checkout, those of the
    tree with the build folders left out."""
    try:
        out = subprocess.run(
            ["git", "ls-files", "*.cpp", "*.hpp"],
            cwd=root,
            check=True,
            capture_output=True,
            text=True,
        ).stdout.split()
        return [os.path.join(root, p) for p in out]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in ("build", "dist") and not d.startswith(".")]
            found += [os.path.join(folder, f) for f in files if f.endswith((".cpp", ".hpp"))]
        return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--format", action="store_true")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = args.files or tracked_sources(root)
    changed = []
    failed = False
    for path in files:
        if os.path.abspath(path) == os.path.join(root, HEADER):
            continue
        with open(path, encoding="utf-8", newline="") as f:
            src = f.read()
        try:
            new, problems = convert(src, path)
        except ValueError as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            failed = True
            continue
        for line, text in problems:
            print("%s:%d: %s" % (os.path.relpath(path), line, text), file=sys.stderr)
            failed = True
        if new != src:
            changed.append(path)
            print(os.path.relpath(path))
            if not args.check:
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(new)
    if args.format and changed and not args.check:
        subprocess.run(["clang-format", "-i", *changed], check=True)
    if args.check and changed:
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
