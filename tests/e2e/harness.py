"""What the end-to-end tests run and read: the two simulators as processes, a copy of the
built service beside its configuration file, and readers for everything the service
leaves behind (site database, text log, dump folders, the gateway's envelope log).

ctest passes the paths in the environment:
  TAV_SERVICE     the built service program
  GATEWAY_SIM     the built gateway simulator
  SITEDB_SIM_DIR  tools/sitedb_sim (schema, seed and the simulator)
  E2E_WORK        a scratch folder for the runs (default: a temporary folder)
"""

import glob
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

SERVICE = os.environ.get("TAV_SERVICE", "")
GATEWAY_SIM = os.environ.get("GATEWAY_SIM", "")
SITEDB_DIR = os.environ.get("SITEDB_SIM_DIR", "")

if SITEDB_DIR:
    sys.path.insert(0, SITEDB_DIR)
    import sitedb_sim  # noqa: E402  (create_database)

# The nine routine words, in the order of the cycle, with their event tables.
TABLES = {
    "Georreferenciamento": "TavGeorreferenciamentoEnv",
    "Indisponibilidade": "TavIndisponibilidadeEquipamento",
    "CredenciamentoVeiculo": "TavCredenciamentoVeiculo",
    "CredenciamentoPessoa": "TavCredenciamentoPessoa",
    "AcessoPessoa": "TavAcessoPessoa",
    "AcessoVeiculo": "TavAcessoVeiculo",
    "AgendamentoNavio": "TavAgendamentoNavio",
    "LiberacaoNavio": "TavLiberacaoNavio",
    "PesagemVeiculo": "TavPesagemVeiculo",
}

DB_USER = "tav_e2e"
DB_PASSWORD = "Senha;e2e-7Qx"  # must never show in a log or a dump
CONSUMER_SECRET = "segredo-de-demonstracao"  # the seed's
TOKENS = ("jwt-pucomex-7f3a9c", "jwt-token-51be02", "access-token-c4d8e1")  # the simulator's


def work_root():
    base = os.environ.get("E2E_WORK") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return base


def closed_port():
    """A loopback port nothing listens on (taken from the system, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port_file(path, proc, what, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("%s ended at start (exit %s)" % (what, proc.returncode))
        try:
            with open(path, encoding="ascii") as f:
                text = f.read().strip()
            if text:
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise RuntimeError("%s did not start listening" % what)


class Process:
    """A simulator process, stopped by SIGTERM (then SIGKILL) when the test ends."""

    def __init__(self, args, log, what):
        self.what = what
        self.log = open(log, "ab")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Gateway:
    """The gateway simulator program: answers from a script file, one log line per call."""

    def __init__(self, folder, rules=None, tls=None):
        """tls: (certificate, key) files to serve HTTPS with, at localhost."""
        self.folder = folder
        self.script_file = os.path.join(folder, "gateway-script.json")
        self.log_file = os.path.join(folder, "gateway.jsonl")
        self.script(rules or [])
        port_file = os.path.join(folder, "gateway.port")
        self.process = Process(
            [GATEWAY_SIM, "--port", "0", "--port-file", port_file, "--script", self.script_file,
             "--log", self.log_file] + (["--cert", tls[0], "--key", tls[1]] if tls else []),
            os.path.join(folder, "gateway.out"), "gateway simulator")
        self.port = wait_port_file(port_file, self.process.proc, "gateway simulator")
        self.url = ("https://localhost:%d/WsTessaline.asmx" if tls
                    else "http://127.0.0.1:%d/WsTessaline.asmx") % self.port

    def script(self, rules):
        tmp = self.script_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"rules": rules}, f, ensure_ascii=False)
        os.replace(tmp, self.script_file)

    def calls(self, operation=None):
        if not os.path.exists(self.log_file):
            return []
        with open(self.log_file, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if operation is None or e["operation"] == operation]

    def stop(self):
        self.process.stop()


def answer_status(entry):
    """StatusCode and protocolo inside a logged SendRest answer ("" when absent)."""
    try:
        outer = ET.fromstring(entry["answer"].encode("utf-8"))
    except ET.ParseError:
        return "", ""
    result = outer.find(".//{http://tempuri.org/}SendRestResult")
    if result is None or not result.text:
        return "", ""
    try:
        inner = ET.fromstring(result.text.encode("utf-8"))
    except ET.ParseError:
        return "", ""
    status = inner.find(".//StatusResult")
    if status is None:
        return "", ""
    return status.findtext("StatusCode", ""), status.findtext("protocolo", "")


class Site:
    """A site database: the simulator's SQLite file, served over TDS on a free port."""

    def __init__(self, folder, gateway_url, extra_seed=None, faults=None, prepare=None,
                 tls=None, server_name=None):
        self.folder = folder
        self.db = os.path.join(folder, "site.db")
        seeds = [os.path.join(SITEDB_DIR, "seed.sql")]
        if extra_seed:
            path = os.path.join(folder, "extra-seed.sql")
            with open(path, "w", encoding="utf-8") as f:
                f.write(extra_seed)
            seeds.append(path)
        sitedb_sim.create_database(self.db, os.path.join(SITEDB_DIR, "schema.sql"), seeds,
                                   gateway_url=gateway_url,
                                   portal_url="https://portal.example/api")
        if prepare:
            prepare(self.db)  # before the simulator opens the file
        self.faults_file = os.path.join(folder, "faults.json")
        self.faults(faults or [])
        self.tls = tls
        self.serve(server_name)

    def serve(self, server_name=None):
        """The simulator on a free port, @@SERVERNAME answering server_name; by default
        a name of the site's own (its folder's), as two servers have two names: the
        service works one database once a cycle, whatever sections reach it."""
        self.server_name = server_name or "SITEDB_" + os.path.basename(self.folder).upper()
        port_file = os.path.join(self.folder, "site.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.process = Process(
            [sys.executable, os.path.join(SITEDB_DIR, "sitedb_sim.py"), "--db", self.db,
             "--port", "0", "--port-file", port_file, "--user", DB_USER, "--password", DB_PASSWORD,
             "--faults", self.faults_file, "--log", os.path.join(self.folder, "sitedb.log"),
             "--record", os.path.join(self.folder, "record.jsonl")]
            + (["--tls-cert", self.tls[0], "--tls-key", self.tls[1]] if self.tls else [])
            + ["--server-name", self.server_name],
            os.path.join(self.folder, "sitedb.out"), "site-database simulator")
        self.port = wait_port_file(port_file, self.process.proc, "site-database simulator")
        self.server = "127.0.0.1,%d" % self.port

    def fail_over(self, server_name):
        """The same database served again under another server name (a failover to
        another replica), on another port, without the faults of the first."""
        self.process.stop()
        self.faults([])
        self.serve(server_name)

    def faults(self, rules):
        tmp = self.faults_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"rules": rules}, f)
        os.replace(tmp, self.faults_file)

    def query(self, sql, args=()):
        conn = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True, timeout=10)
        try:
            conn.row_factory = sqlite3.Row
            return [dict(r) for r in conn.execute(sql, args)]
        finally:
            conn.close()

    def records(self, word):
        return self.query("SELECT Registro, idEvento, FlagIntegracao, DtIntegracao, Protocolo, "
                          "DescrRetorno FROM %s ORDER BY Registro" % TABLES[word])

    def all_records(self):
        return {word: self.records(word) for word in TABLES}

    def logins(self):
        """The simulator's record: one entry per login or failed TLS handshake."""
        try:
            with open(os.path.join(self.folder, "record.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.process.stop()


class Service:
    """A copy of the built service in its own folder, with its configuration file."""

    NAME = "E2e"

    def __init__(self, folder, program="tav-service"):
        self.folder = folder
        self.exe = os.path.join(folder, program)
        shutil.copy2(SERVICE, self.exe)

    def configure(self, sites, pausa_ms=0, grava_xml=True, extra=()):
        lines = ["[Configuracoes]", "Intervalo=1", "GravaLogTxt=S",
                 "GravaXml=%s" % ("S" if grava_xml else "N"), "ServiceName=" + self.NAME,
                 "PausaEnvio=%d" % pausa_ms] + list(extra) + [""]
        for site in sites:  # (name, server[, password[, further "key=value" lines]])
            name, server = site[:2]
            password = site[2] if len(site) > 2 and site[2] else DB_PASSWORD
            lines += ["[%s]" % name, "Ativo=S", "Server=" + server, "DatabaseName=site",
                      "User=" + DB_USER, "Password=" + password, "Filial=1"]
            lines += list(site[3]) if len(site) > 3 else []
            lines += [""]
        with open(self.exe + ".Cfg", "w", encoding="utf-8", newline="\r\n") as f:
            f.write("\n".join(lines))

    def run(self, *switches, timeout=180):
        """(exit code, stdout, stderr) of the program with the given switches."""
        result = subprocess.run([self.exe, *switches], cwd=self.folder, timeout=timeout,
                                capture_output=True)
        return (result.returncode, result.stdout.decode("utf-8", "replace"),
                result.stderr.decode("utf-8", "replace"))

    def run_once(self, timeout=180, env=None):
        return subprocess.run([self.exe, "/ONCE"], cwd=self.folder, timeout=timeout,
                              capture_output=True, env=env)

    def text_log(self):
        lines = []
        for path in sorted(glob.glob(os.path.join(self.folder, self.NAME + "Log", "*.txt"))):
            with open(path, "rb") as f:
                lines += f.read().decode("utf-8").split("\r\n")
        # "dd/mm/yyyy hh:nn:ss - message"
        return [line[22:] for line in lines if line]

    def dumps(self):
        """{folder word: [file names]} of every dump file, whatever the day."""
        found = {}
        root = os.path.join(self.folder, self.NAME + "Xml")
        for path in glob.glob(os.path.join(root, "*", "*", "*", "*", "*")):
            found.setdefault(os.path.basename(os.path.dirname(path)), []).append(path)
        return found


class EndToEnd(unittest.TestCase):
    """A test case with its own folder, simulators stopped at the end."""

    def setUp(self):
        if not (SERVICE and GATEWAY_SIM and SITEDB_DIR):
            self.skipTest("TAV_SERVICE, GATEWAY_SIM and SITEDB_SIM_DIR are set by ctest")
        self.folder = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-", dir=work_root())
        self.service = Service(self.folder)

    def tearDown(self):
        if not self._outcome_failed() and not os.environ.get("E2E_KEEP"):
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("\nrun folder kept: " + self.folder, file=sys.stderr)

    def _outcome_failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        return any(test is self for test, _ in result.failures + result.errors)

    def start_gateway(self, rules=None, tls=None, name="gateway"):
        folder = os.path.join(self.folder, name)
        os.makedirs(folder, exist_ok=True)
        gateway = Gateway(folder, rules, tls)
        self.addCleanup(gateway.stop)
        return gateway

    def start_site(self, name, gateway_url, **kw):
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        site = Site(folder, gateway_url, **kw)
        self.addCleanup(site.stop)
        return site

    def make_site_certificates(self):
        """The site-database simulator's two test authorities and server certificates."""
        folder = os.path.join(self.folder, "site-pki")
        subprocess.run([sys.executable, os.path.join(SITEDB_DIR, "sitedb_sim.py"),
                        "--make-certs", folder], check=True)
        return folder

    def make_certificates(self):
        """The simulator's test authority and certificates (see tools/gateway_sim)."""
        folder = os.path.join(self.folder, "pki")
        subprocess.run([GATEWAY_SIM, "--make-certs", folder], check=True)
        return folder

    def run_service(self, code=0, env=None):
        """One /ONCE cycle; 1 when a site failed as a whole (connection, parameters,
        authentication)."""
        result = self.service.run_once(env=env)
        self.assertEqual(result.returncode, code,
                         (result.stdout + result.stderr).decode("utf-8", "replace")[-3000:])
        return result

    # What every scenario must keep -------------------------------------------------------

    def assert_exactly_once(self, site, gateway):
        """The three promises of the relay, per record: none is relayed again once the
        gateway accepted it, none is marked 'S' without an acceptance carrying its
        protocol, and none the gateway accepted is still unmarked (call it after the
        cycle that follows the fault)."""
        accepted = {}  # (word, Registro) -> protocols of the 200/201 answers, in order
        for call in gateway.calls("SendRest"):
            key = (call["tipo"], call["id"])
            self.assertNotIn(key, accepted, "%s %s relayed again after its acceptance" % key)
            status, protocolo = answer_status(call)
            if status in ("200", "201"):
                accepted[key] = protocolo
        for word, rows in site.all_records().items():
            for row in rows:
                key = (word, str(row["Registro"]))
                what = "%s %s: %r" % (word, row["Registro"], row)
                if row["FlagIntegracao"] == "S":
                    self.assertIn(key, accepted, "marked without an acceptance: " + what)
                    self.assertEqual(row["Protocolo"], accepted[key], what)
                elif key in accepted:
                    self.fail("accepted but left unmarked: " + what)


    def assert_nothing_lost(self, site, seeded, gateway):
        """Every record of the seed is still there; one marked 'S' carries the protocol of a
        200/201 answer the gateway gave for it (empty only when that answer had none), one marked 'N' was refused by a status other
        than 200/201/429, and one still pending has no protocol."""
        answers = {}
        for call in gateway.calls("SendRest"):
            status, protocolo = answer_status(call)
            answers.setdefault((call["tipo"], call["id"]), []).append((status, protocolo))
        now = site.all_records()
        for word, rows in seeded.items():
            self.assertEqual([r["Registro"] for r in now[word]], [r["Registro"] for r in rows],
                             word)
            for row in now[word]:
                got = answers.get((word, str(row["Registro"])), [])
                flag = row["FlagIntegracao"] or ""
                what = "%s %s: %r after %r" % (word, row["Registro"], row, got)
                if flag == "S":
                    self.assertIsNotNone(row["Protocolo"], what)
                    self.assertTrue(any(s in ("200", "201") and p == row["Protocolo"]
                                        for s, p in got), what)
                elif flag == "N":
                    self.assertTrue(any(s not in ("200", "201", "429", "") for s, _ in got), what)
                else:
                    self.assertEqual(flag, "", what)
                    self.assertFalse(row["Protocolo"], what)
