"""The names the guide quotes against the program that it describes.

docs/operations.md and docs/monitoring quote switches, configuration keys and sections,
fields of /STATUS /JSON, metric names, the files the service leaves in its folder and
alert names. Each quoted name is collected from the documents (code spans, fenced code,
the monitoring files) and looked up in what the built program shows: its /HELP, the
sample configuration (held to the program's keys by a unit test), the unit /INSTALL
writes, the /STATUS /JSON of a real cycle, the metrics file and the folder after that
cycle, and the alerting rules. Nothing here lists the names themselves, so a name added
to the guide is checked as soon as it is written, and a renamed one fails.

The few names the guide quotes on purpose without the program knowing them (other
programs' settings, former file names) are in KNOWN_ELSEWHERE, each with its reason.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import unittest
import zlib

from harness import EndToEnd, closed_port

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = os.path.join(SOURCE, "docs")
GUIDES = [os.path.join(DOCS, "operations.md"), os.path.join(DOCS, "monitoring", "README.md")]
MONITORING = [os.path.join(DOCS, "monitoring", "tav-service.rules.yml"),
              os.path.join(DOCS, "monitoring", "tav-service.nagios.cfg")]
SAMPLE = os.path.join(SOURCE, "tav-service.Cfg.example")

# Quoted on purpose, though the program does not know them.
KNOWN_ELSEWHERE = {
    # configuration keys of other programs' files, shown beside the service's own
    "key": {"ARGS", "CheckExternalScripts", "Encrypt", "TrustServerCertificate",
            "check_tav_status", "command", "TDSVER", "ClientCharset",
            # a systemd directive the guide adds in a drop-in, not one of the unit's own
            "Environment"},
    # the build target of the program, in the appendix
    "metric": {"tav_service_app"},
    # the journal's name before it followed the configuration file; the service takes
    # such a file over at start and leaves it renamed
    "file": {"ExemploAceites.jnl", "ExemploAceites.jnl.adotado",
             # a standby's copy of the active machine's journal, named by the operator,
             # and the ending every journal of the folder has
             "active.Aceites.jnl", ".jnl"},
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def quoted(markdown):
    """[(inline, text)] of every code span (inline) and line of fenced code of a Markdown
    document."""
    pieces, fenced = [], False
    for line in markdown.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            pieces.append((False, line))
        else:
            pieces += [(True, span) for span in re.findall(r"`([^`\n]+)`", line)]
    return pieces


def distance(a, b):
    a, b = a.lower(), b.lower()
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[-1]


# What the documents quote, by kind ---------------------------------------------------------

SWITCH = re.compile(r"(?<![\w/\\.:$-])(/[A-Z][A-Z?]+)(?=$|[\s=`),.;:\]])")
# GNU-style switches count where they follow the program's name.
PROGRAM_SWITCH = re.compile(r"(?:tav-service|TavService(?:\.exe)?\"?)\s+(--?[a-z]+)\b")
KEY = re.compile(r"(?<![\w.$-])([A-Z][a-z][A-Za-z]*)=(?!=)")
SECTION = re.compile(r"\[([A-Za-z][\w ]*)\]")
JSON_KEY = re.compile(r'"([a-z][A-Za-z]*)"\s*:')
JSON_PATH = re.compile(r"^[a-z][A-Za-z]*(\[\])?(\.[a-z][A-Za-z]*(\[\])?)*$")
METRIC = re.compile(r"\b(tav_[a-z_]+)\b(?!\s*!?[=:~])")
SERVICE_FILE = re.compile(r"(?<![\w<*.-])([\w.-]*\.(?:ini|jnl|lock)(?:\.[a-z]+)?|\w+(?:Log|Xml)/)")
ALERT = re.compile(r"(?:- alert:\s*|alertname\s*=~?\s*\"?|^#+ |\[)(Tav[A-Z]\w+)", re.M)


def document_names(texts, monitoring_texts=()):
    """{kind: {name: where}} of what the given documents quote. texts: [(label, markdown)];
    monitoring_texts: [(label, text)] of the rule and check files, read whole."""
    found = {}

    def add(kind, name, where):
        found.setdefault(kind, {}).setdefault(name, where)

    for label, text in texts:
        for inline, piece in quoted(text):
            for name in SWITCH.findall(piece) + PROGRAM_SWITCH.findall(piece):
                add("switch", name, label)
            for name in KEY.findall(piece):
                add("key", name, label)
            for name in SECTION.findall(piece):
                add("section", name.strip(), label)
            # Fenced code quotes other programs' JSON (the simulators' scripts).
            for name in JSON_KEY.findall(piece) if inline else ():
                add("json", name, label)
            for name in METRIC.findall(piece):
                add("metric", name, label)
            for name in SERVICE_FILE.findall(piece):
                if "<" not in name:
                    add("file", name, label)
            for name in ALERT.findall(piece):
                add("alert", name, label)
        for name in ALERT.findall(text):
            add("alert", name, label)
        # The /STATUS /JSON table: its first column names fields (a.b, a[]), the second
        # quotes the fields below them and the values they take.
        rows = re.findall(r"^\| `([^|]+)\|([^|\n]*)\|\s*$", json_table(text), flags=re.M)
        for first, second in rows:
            for path in re.findall(r"([^`,\s][^`]*)`", "`" + first):
                path = path.strip()
                if JSON_PATH.match(path):
                    for part in re.sub(r"\[\]", "", path).split("."):
                        add("json", part, label)
            for word in re.findall(r"`([a-z][A-Za-z]*)(?:\[\])?`", second):
                add("json value", word, label)
    for label, text in monitoring_texts:
        for name in METRIC.findall(text):
            add("metric", name, label)
        for name in SWITCH.findall(text):
            add("switch", name, label)
        for name in ALERT.findall(text):
            add("alert", name, label)
    return found


def json_table(markdown):
    """The Markdown table whose header is '| field | meaning |', or ''."""
    match = re.search(r"^\| field \| meaning \|\n\|[-| ]+\|\n((?:\|.*\n)+)", markdown, re.M)
    return match.group(1) if match else ""


# What the program shows --------------------------------------------------------------------

def json_words(value, keys, strings):
    if isinstance(value, dict):
        for k, v in value.items():
            keys.add(k)
            json_words(v, keys, strings)
    elif isinstance(value, list):
        for v in value:
            json_words(v, keys, strings)
    elif isinstance(value, str):
        strings.add(value)


def missing(documented, program):
    """[(kind, name, where)] of the documented names the program does not know."""
    out = []
    for kind, names in sorted(documented.items()):
        for name, where in sorted(names.items()):
            if name in KNOWN_ELSEWHERE.get(kind, ()):
                continue
            if kind == "section":
                # Sites are named freely; a name close to one the program fixes must be it.
                close = [f for f in program["section"]
                         if len(name) > 1 and distance(f, name) <= max(1, len(f) // 4)]
                if close and name not in program["section"]:
                    out.append((kind, name, where))
                continue
            known = program.get(kind, set())
            if kind == "json value":
                # A value the cycle did not show (a skipped site) is still one the
                # program writes.
                known = program["json"] | known
                if name.encode() in program["binary"]:
                    continue
            if kind == "file":
                name = re.sub(r"^TavService\.", "tav-service.", name)
            if name not in known:
                out.append((kind, name, where))
    return out


def journal(path, entries):
    """A journal of accepted relays holding an acceptance of each (server, database)."""
    data = b"TAVACEI1"
    for server, database in entries:
        fields = [server.encode(), database.encode(), b"AcessoVeiculo", b"7",
                  b"20261216 16:56:00", b"P123", b"OK", b"200"]
        payload = b"A" + b"".join(struct.pack("<I", len(f)) + f for f in fields)
        data += struct.pack("<II", len(payload), zlib.crc32(payload)) + payload
    with open(path, "wb") as f:
        f.write(data + bytes(65536))


class GuideNames(EndToEnd):
    maxDiff = None

    """One cycle of an instance named as the guide's example (Exemplo): a site that relays,
    refuses and fails records, a site that does not answer, a held acceptance and another
    journal; then everything the guide could quote from it."""

    def program_names(self):
        self.service.NAME = "Exemplo"
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        gateway.script([
            {"tipo": "AcessoVeiculo", "id": "601", "status": "400", "message": "Bad Request",
             "atributo": "placa", "detalhes": "Placa inválida"},
            {"tipo": "CredenciamentoVeiculo", "id": "302", "http": 503,
             "contentType": "text/html", "body": "<html><body>Em manutenção</body></html>"},
        ])
        # Terminal1 states its encryption (off), so /STATUS shows the connection's fields.
        self.service.configure([("Norte", "127.0.0.1,%d" % closed_port()),
                                ("Terminal1", site.server, None, ["Criptografia=Nenhuma"])],
                               extra=["ArquivoMetricas=tav.prom"])
        journal(os.path.join(self.folder, "tav-service.Aceites.jnl"), [("elsewhere,1433", "db")])
        journal(os.path.join(self.folder, "AntigoAceites.jnl"), [("other,1433", "db")])
        self.run_service(1)  # Norte failed as a whole

        names = {}
        code, out, _ = self.service.run("/HELP")
        self.assertEqual(code, 0)
        names["switch"] = set(SWITCH.findall(out)) | set(re.findall(r"--?[a-z]+\b", out))
        code, out, err = self.service.run("/STATUS", "/JSON")
        self.assertIn(code, (1, 2), err)
        keys, strings = set(), set()
        json_words(json.loads(out), keys, strings)
        names["json"], names["json value"] = keys, strings

        sample = read(SAMPLE)
        names["key"] = set(re.findall(r"^([A-Za-z]+)=", sample, re.M))
        names["section"] = {re.search(r"^\[(\w+)\]", sample, re.M).group(1)}
        # The unit names the guide beside the program (Documentation=), as the package has it.
        os.makedirs(os.path.join(self.folder, "docs"))
        shutil.copy(GUIDES[0], os.path.join(self.folder, "docs", "operations.md"))
        units = os.path.join(self.folder, "units")
        os.makedirs(units)
        env = dict(os.environ, TAV_SYSTEMD_UNIT_DIR=units)
        installed = subprocess.run([self.service.exe, "/INSTALL"], env=env, capture_output=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        unit = read(os.path.join(units, "IntegracaoTav_Exemplo.service"))
        names["key"] |= set(re.findall(r"^(\w+)=", unit, re.M))
        names["section"] |= set(re.findall(r"^\[(\w+)\]", unit, re.M))

        with open(os.path.join(self.folder, "tav.prom"), encoding="utf-8") as f:
            metrics = f.read()
        names["metric"] = set(re.findall(r"^# (?:TYPE|HELP) (\w+)", metrics, re.M))
        names["metric"] |= {n + s for n in names["metric"] for s in ("_bucket", "_sum", "_count")}
        # A family without a sample yet (sites skipped) is in the program all the same.
        with open(self.service.exe, "rb") as f:
            binary = f.read()
        names["metric"] |= {m.decode() for m in re.findall(rb"tav_[a-z_]+", binary)}
        names["binary"] = binary

        names["file"] = set()
        for entry in os.listdir(self.folder):
            path = os.path.join(self.folder, entry)
            names["file"].add(entry + "/" if os.path.isdir(path) else entry)
        # The lock of the instance while one runs.
        names["file"].add("IntegracaoTav_Exemplo.lock")

        rules = read(MONITORING[0])
        names["alert"] = set(re.findall(r"- alert:\s*(\w+)", rules))
        return names

    def test_every_quoted_name_exists_in_the_program(self):
        program = self.program_names()
        documented = document_names([(os.path.relpath(p, SOURCE), read(p)) for p in GUIDES],
                                    [(os.path.relpath(p, SOURCE), read(p)) for p in MONITORING])
        for kind in ("switch", "key", "section", "json", "metric", "file", "alert"):
            self.assertTrue(documented.get(kind), "the guide quotes no %s at all" % kind)
        self.assertEqual(missing(documented, program), [],
                         "names the guide quotes that the program does not know")

        # The check itself: a quoted name changed in the guide is found, whatever its kind.
        guide = read(GUIDES[0])
        for before, after, kind in [("/NEWJOURNAL", "/NEWJOURNEY", "switch"),
                                    ("`LimiteSemAtividade", "`LimiteDeAtividade", "key"),
                                    ("`[Configuracoes]`", "`[Configuracao]`", "section"),
                                    ("`lastActivityAgeSeconds`", "`lastActivityAge`", "json"),
                                    ("tav_journal_healthy", "tav_journal_ok", "metric"),
                                    ("`ExemploStatus.ini`", "`ExemploState.ini`", "file"),
                                    ("### TavJournalHeld", "### TavJournalHolding", "alert")]:
            with self.subTest(changed=before):
                self.assertIn(before, guide)
                changed = document_names([("guide", guide.replace(before, after))])
                self.assertIn((kind, after.strip("`#/[] ").lstrip("/"), "guide"),
                              [(k, n.lstrip("/"), w) for k, n, w in missing(changed, program)])

    def test_links_resolve_where_the_packages_put_the_guide(self):
        # The packages ship docs/ as it is (the .deb in /usr/share/doc/tav-service, the MSI
        # in docs\ beside the program): a relative link must stay inside it.
        for path in GUIDES:
            text = read(path)
            for target in re.findall(r"\]\(([^)#\s]+)(?:#[\w-]*)?\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), target))
                with self.subTest(document=os.path.relpath(path, SOURCE), link=target):
                    self.assertTrue(resolved.startswith(DOCS + os.sep), "leaves docs/")
                    self.assertTrue(os.path.exists(resolved), "does not exist")
        for rule in re.findall(r"Runbook: (\S+)", read(MONITORING[0])):
            with self.subTest(runbook=rule):
                self.assertTrue(rule.startswith("/usr/share/doc/tav-service/operations.md#"),
                                "a runbook must name the guide where the package puts it")


if __name__ == "__main__":
    unittest.main()
