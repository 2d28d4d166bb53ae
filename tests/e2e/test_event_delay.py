"""How late the events are, over the site-database simulator: seeded occurrence times (fresh,
an hour, a week, a text that is not a date, NULL) read by /STATUS as text and JSON, the
threshold's warning, and the metrics file a cycle writes (the oldest pending age, the delay
histogram of the accepted events). The site's clock runs in another time zone than the
service, so that only the site's own clock can place a time written without an offset."""

import datetime
import json
import os
import re
import unittest
from zoneinfo import ZoneInfo

from harness import EndToEnd
from test_metrics_file import parse

SITE_ZONE = "America/Manaus"  # UTC-4, the site's clock (GetDate())
WEEK = 7 * 86400


def seed(now):
    """The AcessoVeiculo view holds only these five events."""
    utc = now.astimezone(datetime.timezone.utc)

    def at(moment, offset_hours, colon=True):
        zone = datetime.timezone(datetime.timedelta(hours=offset_hours))
        text = moment.astimezone(zone).strftime("%Y-%m-%dT%H:%M:%S.000%z")
        return text[:-2] + ":" + text[-2:] if colon else text

    site_clock = (utc - datetime.timedelta(hours=1)).astimezone(ZoneInfo(SITE_ZONE))
    rows = [
        (701, "'%s'" % at(utc - datetime.timedelta(seconds=5), -3)),  # fresh
        (702, "'%s'" % site_clock.strftime("%Y-%m-%dT%H:%M:%S.000")),  # an hour, no offset
        (703, "'%s'" % at(utc - datetime.timedelta(seconds=WEEK), -3, colon=False)),  # a week
        (704, "'ontem 10h'"),  # not a date
        (705, "NULL"),
    ]
    week = at(utc - datetime.timedelta(seconds=WEEK), -3, colon=False)
    values = ",\n".join(
        "(%d, 'I', 'AV-%d', %s, '2024-03-07T08:16:02.000-03:00', '52998224725', '52998224725', "
        "'false', '8931356', 'E', '1', 'ABC1D23', 'GATE-01')" % (r, r, when)
        for r, when in rows
    )
    return (
        "DELETE FROM TavAcessoVeiculo;\n"
        "INSERT INTO TavAcessoVeiculo (Registro, tipoOperacao, idEvento, dtHrOcorrencia, "
        "dtHrRegistro, cpfOperOcor, cpfOperReg, contingencia, codRecinto, operacao, direcao, "
        "placa, gate) VALUES\n" + values + ";\n"
    ), week


class EventDelay(EndToEnd):
    def scenario(self, zone):
        saved = os.environ.get("TZ")
        self.addCleanup(
            lambda: os.environ.__setitem__("TZ", saved)
            if saved is not None
            else os.environ.pop("TZ", None)
        )
        os.environ["TZ"] = SITE_ZONE
        gateway = self.start_gateway(name="gateway-" + zone.replace("/", "-"))
        extra, week = seed(datetime.datetime.now(datetime.timezone.utc))
        site = self.start_site("site-" + zone.replace("/", "-"), gateway.url, extra_seed=extra)
        os.environ["TZ"] = zone
        metrics = os.path.join(self.folder, "tav-%s.prom" % zone.replace("/", "-"))
        return gateway, site, metrics, week

    def test_ages_limit_and_delays(self):
        for zone in ("UTC", "America/Sao_Paulo"):
            with self.subTest(zone=zone):
                self.run_zone(zone)

    def run_zone(self, zone):
        gateway, site, metrics, week = self.scenario(zone)

        # /STATUS before any cycle: every event still pending. With a limit of an hour the
        # week-old event is overdue; without one nothing is.
        for limit, overdue in ((60, True), (0, False)):
            self.service.configure(
                [("Terminal1", site.server)], extra=["LimiteAtrasoEvento=%d" % limit]
            )
            code, out, err = self.service.run("/STATUS")
            first = out.splitlines()[0]
            self.assertEqual(code, 1, out + err)  # WARNING: no cycle recorded, at least
            self.assertEqual(
                "[Terminal1] AcessoVeiculo: an event pending for 168h 00m "
                "(limit 1h 00m)" in first,
                overdue,
                first,
            )
            self.assertRegex(out, r"AcessoVeiculo 5 oldest 168h 0\dm")
            self.assertIn(
                "    AcessoVeiculo: an occurrence time that is not a date: " "'ontem 10h'", out
            )

            code, out, err = self.service.run("/STATUS", "/JSON")
            report = json.loads(out)
            self.assertEqual(report["configuration"]["eventDelayLimitSeconds"], limit * 60)
            entry = report["sites"][0]
            self.assertEqual(entry["pending"]["AcessoVeiculo"], 5)
            self.assertEqual(entry["oldestPendingOccurrence"]["AcessoVeiculo"], week)
            age = entry["oldestPendingAgeSeconds"]["AcessoVeiculo"]
            self.assertGreaterEqual(age, WEEK)
            self.assertLess(age, WEEK + 120)
            self.assertEqual(entry["occurrenceNotADate"]["AcessoVeiculo"], "ontem 10h")
            self.assertIsNone(entry["occurrenceNotADate"]["PesagemVeiculo"])
            self.assertEqual(
                any("AcessoVeiculo: an event pending" in r["text"] for r in report["reasons"]),
                overdue,
            )

        # One cycle: the week-old event fails (503) and stays pending; the others are
        # accepted. Only the fresh one and the hour-old one have a time to measure.
        gateway.script(
            [
                {
                    "tipo": "AcessoVeiculo",
                    "id": "703",
                    "http": 503,
                    "contentType": "text/html",
                    "body": "<html>indisponível</html>",
                }
            ]
        )
        self.service.configure(
            [("Terminal1", site.server)],
            extra=["LimiteAtrasoEvento=60", "ArquivoMetricas=" + metrics],
        )
        self.run_service()
        with open(metrics, encoding="utf-8") as f:
            samples, types = parse(f.read())
        self.assertEqual(types["tav_pending_oldest_age_seconds"], "gauge")
        self.assertEqual(types["tav_event_delay_seconds"], "histogram")

        def value(name, **labels):
            found = [v for n, l, v in samples if n == name and l == labels]
            self.assertEqual(len(found), 1, (name, labels, found))
            return found[0]

        age = value("tav_pending_oldest_age_seconds", site="Terminal1", routine="AcessoVeiculo")
        self.assertGreaterEqual(age, WEEK)
        self.assertLess(age, WEEK + 120)
        # Every other view was relayed whole: nothing pending, no sample.
        self.assertEqual(
            [l for n, l, _ in samples if n == "tav_pending_oldest_age_seconds"],
            [{"site": "Terminal1", "routine": "AcessoVeiculo"}],
        )
        self.assertEqual(value("tav_event_delay_limit_seconds"), 3600)
        bucket = {
            l["le"]: v
            for n, l, v in samples
            if n == "tav_event_delay_seconds_bucket" and l["routine"] == "AcessoVeiculo"
        }
        self.assertEqual(
            (bucket["60"], bucket["3600"], bucket["7200"], bucket["+Inf"]), (1, 1, 2, 2), bucket
        )
        self.assertEqual(value("tav_event_delay_seconds_count", routine="AcessoVeiculo"), 2)
        # The seed's events of other kinds happened in 2024: beyond the last bucket.
        self.assertEqual(
            value("tav_event_delay_seconds_bucket", routine="PesagemVeiculo", le="604800"), 0
        )
        self.assertGreater(value("tav_event_delay_seconds_count", routine="PesagemVeiculo"), 0)
        flags = {r["Registro"]: r["FlagIntegracao"] for r in site.records("AcessoVeiculo")}
        self.assertEqual(flags, {701: "S", 702: "S", 703: None, 704: "S", 705: "S"})


if __name__ == "__main__":
    unittest.main()
