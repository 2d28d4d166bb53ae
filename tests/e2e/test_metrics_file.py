"""The metrics file a real cycle writes (ArquivoMetricas=), read as the shipped alerting rules
read it: promtool accepts it, every metric the rules name is there, and the values the rules
compare are in the units they assume. Rules and metrics cannot drift apart unseen."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import EndToEnd, closed_port

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                     "monitoring", "tav-service.rules.yml")

# Counters that only an event makes (an exporter need not write a family it has no sample
# for); this cycle has no site held by another instance.
EVENT_ONLY = {"tav_sites_skipped_total"}

SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)(?:\s+\S+)?$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse(text):
    """([(name, {label: value}, value)], {family: type}) of an exposition text."""
    samples, types = [], {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(None, 3)
            types[name] = kind.strip()
        elif line and not line.startswith("#"):
            match = SAMPLE.match(line)
            if not match:
                raise ValueError("not an exposition line: %r" % line)
            labels = dict(LABEL.findall(match.group(2) or ""))
            samples.append((match.group(1), labels, float(match.group(3))))
    return samples, types


def rule_metrics():
    """The tav_ metric names the rules' expressions use (label names such as tav_role are
    followed by a matcher and are left out)."""
    with open(RULES, encoding="utf-8") as f:
        text = f.read()
    return set(re.findall(r"\b(tav_[a-z_]+)\b(?!\s*!?=(?!=))", text)) - {"tav_role"}


class MetricsFile(EndToEnd):
    """One cycle over a site that relays, refuses and fails records, and a site that does
    not answer; then the file, as node_exporter's textfile collector would read it."""

    def test_a_cycle_writes_what_the_rules_read(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.skipTest("promtool is not installed (Debian package prometheus; scripts/setup)")

        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        gateway.script([
            {"tipo": "AcessoVeiculo", "id": "601", "status": "400", "message": "Bad Request",
             "atributo": "placa", "detalhes": "Placa inválida"},
            {"tipo": "CredenciamentoVeiculo", "id": "302", "http": 503,
             "contentType": "text/html", "body": "<html><body>Em manutenção</body></html>"},
        ])
        textfile = os.path.join(self.folder, "textfile")
        os.makedirs(textfile)
        path = os.path.join(textfile, "tav-service-E2e.prom")
        self.service.configure([("Norte", "127.0.0.1,%d" % closed_port()),
                                ("Terminal1", site.server)],
                               extra=["ArquivoMetricas=" + path])

        before = time.time()
        self.run_service(1)  # Norte failed as a whole
        after = time.time()

        self.assertTrue(os.path.exists(path), "no metrics file at " + path)
        with open(path, "rb") as f:
            data = f.read()
        checked = subprocess.run([promtool, "check", "metrics"], input=data, capture_output=True)
        self.assertEqual(checked.returncode, 0,
                         (checked.stdout + checked.stderr).decode("utf-8", "replace"))
        samples, types = parse(data.decode("utf-8"))
        names = {name for name, _, _ in samples} | set(types)

        for name in sorted(rule_metrics() - EVENT_ONLY):
            with self.subTest(metric=name):
                self.assertIn(name, names, "a metric the alerting rules use is not written")

        def value(name, **labels):
            found = [v for n, l, v in samples if n == name and all(
                l.get(k) == w for k, w in labels.items())]
            self.assertEqual(len(found), 1, (name, labels, found))
            return found[0]

        # What the rules compare, in the units they assume: seconds and Unix times.
        self.assertEqual(value("tav_cycle_interval_seconds"), 60)  # Intervalo=1
        self.assertEqual(value("tav_staleness_limit_seconds"), 2 * 60 + 300)
        for name in ("tav_last_activity_timestamp_seconds", "tav_last_cycle_end_timestamp_seconds"):
            self.assertGreaterEqual(value(name), int(before), name)
            self.assertLessEqual(value(name), after + 1, name)
        self.assertEqual(value("tav_journal_healthy"), 1)
        self.assertEqual(value("tav_journal_oldest_entry_timestamp_seconds"), 0)
        self.assertEqual(value("tav_site_unreachable_cycles", site="Norte"), 1)
        self.assertEqual(
            value("tav_records_refused_total", site="Terminal1", routine="AcessoVeiculo"), 1)
        self.assertEqual(
            value("tav_records_failed_total", site="Terminal1", routine="CredenciamentoVeiculo"),
            1)
        marked = sum(1 for rows in site.all_records().values() for r in rows
                     if r["FlagIntegracao"] == "S")
        self.assertEqual(sum(v for n, l, v in samples if n == "tav_records_relayed_total"),
                         marked)
        calls = [(l.get("operation"), l.get("outcome")) for n, l, _ in samples
                 if n == "tav_gateway_calls_total"]
        self.assertTrue(calls)
        for operation, outcome in calls:
            self.assertIn(operation, ("Autenticar", "SendRest"))
            self.assertIn(outcome, ("ok", "refused", "failed", "transport_error", "too_large"))
        self.assertEqual(types.get("tav_gateway_call_duration_seconds"), "histogram")


if __name__ == "__main__":
    unittest.main()
