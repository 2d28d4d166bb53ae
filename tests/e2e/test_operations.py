"""What an administrator's monitoring reads from the running program: the metrics file
through node_exporter's textfile collector, the journal priorities of its lines, the
watchdog's pings on a notify socket, and the modes of what it writes."""

import glob
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import DB_PASSWORD, EndToEnd, closed_port

NODE_EXPORTER = shutil.which("prometheus-node-exporter")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def samples(text):
    """{(name, frozenset of labels): value} of an exposition text."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample line: %r" % line
        labels = frozenset(LABEL.findall(m.group(3) or ""))
        found[(m.group(1), labels)] = float(m.group(4))
    return found


def value(found, name, **labels):
    return found[(name, frozenset(labels.items()))]


class Metrics(EndToEnd):
    def test_node_exporter_reads_the_metrics_file(self):
        if not NODE_EXPORTER:
            self.skipTest("prometheus-node-exporter is not installed (scripts/setup)")
        refused = {"tipo": "AcessoVeiculo", "id": "601", "status": "400",
                   "message": "Bad Request", "detalhes": "Placa inválida"}
        gateway = self.start_gateway([refused])
        site = self.start_site("site", gateway.url)
        total = sum(len(rows) for rows in site.all_records().values())
        down = "127.0.0.1,%d" % closed_port()
        collected = os.path.join(self.folder, "textfile")
        os.makedirs(collected)
        self.service.configure([("Norte", down), ("Terminal1", site.server)],
                               extra=["ArquivoMetricas=%s/tav.prom" % collected])

        self.run_service(1)  # Norte cannot be reached

        path = os.path.join(collected, "tav.prom")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(os.listdir(collected), ["tav.prom"])  # no temporary left

        port = free_port()
        exporter = subprocess.Popen(
            [NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + collected,
             "--web.listen-address=127.0.0.1:%d" % port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(exporter.wait)
        self.addCleanup(exporter.terminate)
        text = None
        end = time.monotonic() + 30
        while text is None and time.monotonic() < end:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port,
                                            timeout=5) as answer:
                    text = answer.read().decode("utf-8")
            except OSError:
                time.sleep(0.2)
        self.assertIsNotNone(text, "node_exporter did not answer")
        found = samples(text)

        self.assertEqual(value(found, "node_textfile_scrape_error"), 0, text[-3000:])
        av = dict(site="Terminal1", routine="AcessoVeiculo")
        self.assertEqual(value(found, "tav_records_refused_total", **av), 1)
        relayed = sum(v for (name, labels), v in found.items()
                      if name == "tav_records_relayed_total")
        self.assertEqual(relayed, total - 1)
        self.assertEqual(value(found, "tav_records_failed_total", **av), 0)
        self.assertEqual(value(found, "tav_pending_records", **av), 0)
        self.assertEqual(value(found, "tav_site_unreachable_cycles", site="Norte"), 1)
        self.assertEqual(value(found, "tav_site_unreachable_cycles", site="Terminal1"), 0)
        self.assertEqual(value(found, "tav_gateway_calls_total", operation="Autenticar",
                               outcome="ok"), 1)
        self.assertEqual(value(found, "tav_gateway_calls_total", operation="SendRest",
                               outcome="ok"), total)
        self.assertEqual(value(found, "tav_gateway_call_duration_seconds_count",
                               operation="SendRest"), total)
        self.assertEqual(value(found, "tav_journal_healthy"), 1)
        self.assertEqual(value(found, "tav_journal_held_entries", site="Terminal1"), 0)
        self.assertEqual(value(found, "tav_journal_oldest_entry_timestamp_seconds"), 0)
        self.assertEqual(value(found, "tav_cycle_interval_seconds"), 60)
        self.assertEqual(value(found, "tav_staleness_limit_seconds"), 2 * 60 + 300)
        start = value(found, "tav_last_cycle_start_timestamp_seconds")
        end_ = value(found, "tav_last_cycle_end_timestamp_seconds")
        self.assertLessEqual(abs(time.time() - end_), 300)
        self.assertLessEqual(start, end_)
        self.assertAlmostEqual(value(found, "tav_last_cycle_duration_seconds"), end_ - start,
                               places=3)
        self.assertGreaterEqual(value(found, "tav_last_activity_timestamp_seconds"), end_)
        self.assertTrue(any(name == "tav_build_info" for name, _ in found))
        self.assertNotIn(DB_PASSWORD, text)


class Journal(EndToEnd):
    def run_with_journal(self):
        """/ONCE with the standard error as the journal's stream: its lines."""
        read_end, write_end = os.pipe()
        st = os.fstat(write_end)
        env = dict(os.environ, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        with os.fdopen(read_end, "rb") as journal:
            proc = subprocess.run([self.service.exe, "/ONCE"], cwd=self.folder, env=env,
                                  stdout=subprocess.DEVNULL, stderr=write_end, timeout=180)
            os.close(write_end)
            return proc.returncode, journal.read().decode("utf-8").splitlines()

    def test_priorities_of_an_outage(self):
        """A gateway that cannot be reached is an error line whatever its first words,
        also in the site's database log; a plain-http gateway is a warning; the rest
        information. With the text log off, errors and warnings still reach the journal."""
        url = "http://127.0.0.1:%d/WsTessaline.asmx" % closed_port()
        site = self.start_site("site", url)
        cfg = self.service.exe + ".Cfg"
        for text_log in ("S", "N"):
            self.service.configure([("Terminal1", site.server)])
            with open(cfg, encoding="utf-8") as f:
                text = f.read().replace("GravaLogTxt=S", "GravaLogTxt=" + text_log)
            with open(cfg, "w", encoding="utf-8") as f:
                f.write(text)
            code, lines = self.run_with_journal()
            self.assertEqual(code, 1, lines)
            by_priority = {}
            for line in lines:
                self.assertRegex(line, r"^<[346]>", line)
                by_priority.setdefault(line[:3], []).append(line[3:])
            outage = [l for l in by_priority.get("<3>", [])
                      if l.startswith("Failed to connect to 127.0.0.1 port")]
            self.assertEqual(len(outage), 1, lines)
            self.assertIn("Erro na Autenticação: " + outage[0], by_priority["<3>"])
            self.assertTrue(any(l.startswith("Aviso: WsTessaline sem HTTPS")
                                for l in by_priority["<4>"]), lines)
            self.assertNotIn("Aviso: Iniciou Autenticacao", by_priority.get("<4>", []))
            if text_log == "S":
                self.assertIn("Início da Execução do Serviço", by_priority["<6>"])
                self.assertIn("Aviso: Iniciou Autenticacao", by_priority["<6>"])
            else:
                self.assertNotIn("<6>", by_priority, lines)
        log = [(e["DescrLog"], e["TipoLog"]) for e in
               site.query("SELECT DescrLog, TipoLog FROM SisLogServico ORDER BY IdLog")]
        errors = [e for e in log if e[0].startswith("Erro na Autenticação: Failed to connect")]
        self.assertEqual([t for _, t in errors], ["L", "L"], log)


class Watchdog(EndToEnd):
    def start(self):
        """The service under a notify socket asking for a 4 s watchdog; (process, listen):
        listen(seconds) gathers the datagrams meanwhile into a list of (time, text)."""
        # A socket's path is short: not in the run folder.
        sockets = tempfile.mkdtemp(prefix="tav-notify-")
        self.addCleanup(shutil.rmtree, sockets, ignore_errors=True)
        sock_path = os.path.join(sockets, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(sock_path)
        sock.settimeout(0.5)
        env = dict(os.environ, NOTIFY_SOCKET=sock_path, WATCHDOG_USEC="4000000")
        proc = subprocess.Popen([self.service.exe], cwd=self.folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait, 30)
        self.addCleanup(proc.terminate)
        messages = []

        def listen(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    messages.append((time.monotonic(), sock.recv(4096).decode("utf-8")))
                except socket.timeout:
                    pass
            return end

        return proc, messages, listen

    def assert_alive(self, messages, since, until):
        """Never a silence as long as the watchdog's limit between since and until."""
        pings = [t for t, m in messages if m == "WATCHDOG=1" and since <= t <= until]
        gaps = [b - a for a, b in zip([since] + pings, pings + [until])]
        self.assertGreaterEqual(len(pings), (until - since) // 2 - 1, messages)
        self.assertLess(max(gaps), 4.0, messages)

    def test_pings_during_a_long_cycle_and_while_paused(self):
        """WATCHDOG=1 every half of WATCHDOG_USEC, from inside a cycle that waits 6 s before
        each relay, and from a paused service."""
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)], pausa_ms=6000)
        proc, messages, listen = self.start()
        end = listen(12)
        ready = [t for t, m in messages if m == "READY=1"]
        self.assertTrue(ready, messages)
        # The first cycle starts at once and its relays take 6 s each.
        self.assertGreaterEqual(len(gateway.calls("SendRest")), 1)
        self.assert_alive(messages, ready[0], end)
        # None of this run's cycles has ended yet: the pings came from inside it.
        self.assertFalse(any(m.startswith("STATUS=last cycle") for _, m in messages), messages)
        proc.terminate()
        proc.wait(30)

        # No site: the cycles end at once, and the pause is taken at the next tick.
        self.service.configure([])
        proc, messages, listen = self.start()
        listen(2)
        proc.send_signal(signal.SIGTSTP)
        listen(3)
        paused = [t for t, m in messages if m == "STATUS=paused"]
        self.assertTrue(paused, messages)
        self.assert_alive(messages, paused[0], listen(8))


class FileModes(EndToEnd):
    def test_owner_only_under_umask_022(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)],
                               extra=["ArquivoMetricas=tav.prom"])
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        before = set(os.listdir(self.folder))

        self.run_service()

        made = []
        for name in set(os.listdir(self.folder)) - before:
            top = os.path.join(self.folder, name)
            made.append(top)
            for root, dirs, files in os.walk(top):
                made += [os.path.join(root, n) for n in dirs + files]
        self.assertTrue(any(p.endswith("tav.prom") for p in made), made)
        self.assertTrue(any(p.endswith(".txt") for p in made), made)
        self.assertTrue(any(p.endswith(".xml") for p in made), made)
        for path in made:
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            want = 0o700 if os.path.isdir(path) else 0o600
            self.assertEqual(mode, want, "%s: %o" % (path, mode))


FAKETIME = next(iter(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")), None)


class Clock(EndToEnd):
    """The service's clock across local midnight in Brazil, and set back a day."""

    def env(self, when):
        # The sanitizers' runtime must come first; faketime's library does.
        return dict(os.environ, TZ="America/Sao_Paulo", LD_PRELOAD=FAKETIME,
                    FAKETIME="@" + when, ASAN_OPTIONS="verify_asan_link_order=0")

    def status(self, when):
        result = subprocess.run([self.service.exe, "/STATUS", "/JSON"], cwd=self.folder,
                                env=self.env(when), capture_output=True, timeout=180)
        return result.returncode, json.loads(result.stdout.decode("utf-8"))

    def test_a_cycle_across_midnight_then_the_clock_set_back(self):
        if not FAKETIME:
            self.skipTest("faketime is not installed (scripts/setup)")
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)], pausa_ms=500,
                               extra=["DiasRetencao=1"])
        logs = os.path.join(self.folder, self.service.NAME + "Log")
        xml = os.path.join(self.folder, self.service.NAME + "Xml")
        os.makedirs(logs)
        os.makedirs(os.path.join(xml, "2026", "12", "15", "SendRest"))
        with open(os.path.join(logs, "2026-12-15.txt"), "w") as f:
            f.write("old\r\n")

        self.run_service(env=self.env("2026-12-16 23:59:58"))

        # Each line in the file of its own local day; the dumps in their day's
        # folder; retention counted from the day the cycle ended.
        self.assertEqual(sorted(os.listdir(logs)), ["2026-12-16.txt", "2026-12-17.txt"])
        self.assertEqual(sorted(os.listdir(os.path.join(xml, "2026", "12"))), ["16", "17"])
        with open(os.path.join(logs, "2026-12-16.txt"), "rb") as f:
            first = f.read().decode("utf-8").split("\r\n")[0]
        self.assertTrue(first.startswith("16/12/2026 23:59:5"), first)

        # Two minutes later the cycle is fresh, its times with Brasília's offset.
        code, report = self.status("2026-12-17 00:02:00")
        self.assertNotEqual(code, 2, report)
        self.assertRegex(report["lastActivity"], r"^2026-12-17T00:0[01]:\d\d-03:00$")
        self.assertRegex(report["lastCycle"]["start"], r"^2026-12-16T23:59:5\d-03:00$")
        self.assertLessEqual(report["lastActivityAgeSeconds"], 120)

        # A day back: the sign of life lies in the future, and that is reported
        # rather than taken as fresh.
        code, report = self.status("2026-12-16 00:02:00")
        self.assertEqual(code, 2, report)
        self.assertIn("in the future (the clock moved back?)", report["summary"])
        self.assertIn("last_cycle_age=U", report["perfdata"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
