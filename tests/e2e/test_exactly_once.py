"""Every accepted event relayed exactly once, whatever goes wrong around the relay.

One table of fault cases, each row run with the real binary against both simulators in a
folder of its own: the row brings about its fault and, where it leaves work behind, the next
cycle; then the table checks the three promises of assert_exactly_once on what the gateway
received and what the site database holds (no relay after an acceptance, no 'S' without
one, no acceptance left unmarked), beside what the row itself must show."""

import datetime
import glob
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

import harness
from harness import EndToEnd, Service, answer_status

FORGED = (
    "<Retorno><StatusResult><StatusCode>201</StatusCode><StatusMessage>Created"
    "</StatusMessage><protocolo>FORJADO</protocolo><dtHrTransmissao>"
    "2024-01-01T00:00:00.000-0300</dtHrTransmissao></StatusResult></Retorno>"
)
MESSAGE_201 = 'Aceito <parcial> & "conferido" d\'Ávila'
DETAIL_400 = 'Placa <inválida> & "rasurada"'
PAUSE_MS = 300


class Running:
    """The service run as the service manager runs it (no switch), or with /ONCE, in the
    background; stdout and stderr go to a file of its folder."""

    def __init__(self, service, once=False, out_folder=None):
        self.out = open(
            os.path.join(out_folder or service.folder,
                         "service-%s.out" % ("once" if once else "run")), "wb"
        )
        self.proc = subprocess.Popen(
            [service.exe] + (["/ONCE"] if once else []),
            cwd=service.folder,
            stdout=self.out,
            stderr=subprocess.STDOUT,
        )

    def stop(self, timeout=20):
        """SIGTERM; the seconds until the process ended."""
        start = time.monotonic()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.out.close()
        return time.monotonic() - start

    def output(self):
        with open(self.out.name, "rb") as f:
            return f.read().decode("utf-8", "replace")


def wait_for(condition, timeout=60, what="condition"):
    limit = time.monotonic() + timeout
    while time.monotonic() < limit:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def relays_per_record(gateway):
    counts = {}
    for call in gateway.calls("SendRest"):
        key = (call["tipo"], call["id"])
        counts[key] = counts.get(key, 0) + 1
    return counts


class ExactlyOnce(EndToEnd):
    # The fault of each row, and the method that brings it about.
    ROWS = [
        ("a SOAP fault carrying a forged acceptance", "row_forged_fault"),
        ("'<' and '&' in a 201 message", "row_markup_in_a_201_message"),
        ("'<' and '&' in a 400 detail", "row_markup_in_a_400_detail"),
        ("the dump of the answer fails", "row_answer_dump_fails"),
        (
            "the connection lost on the success update, then the next cycle",
            "row_connection_lost_on_the_success_update",
        ),
        (
            "SIGKILL right after the acceptance, then a restart",
            "row_sigkill_after_the_acceptance_then_a_restart",
        ),
        ("SIGTERM mid-cycle with a backlog (service)", "row_sigterm_with_a_backlog_service"),
        ("SIGTERM mid-cycle with a backlog (/ONCE)", "row_sigterm_with_a_backlog_once"),
        ("two instances together, the same ServiceName", "row_same_service_name"),
        ("two instances together, different ServiceNames", "row_different_service_names"),
        ("NULL and '$25A' Registro", "row_registro_null_or_not_a_number"),
        ("a 429 with a huge TempoEspera, then a stop", "row_sigterm_during_a_huge_429_wait"),
        (
            "a remembered acceptance whose record someone else marked",
            "row_remembered_acceptance_marked_by_someone_else",
        ),
        ("a view listing a Registro no table holds", "row_view_lists_a_registro_no_table_holds"),
        ("a view listing one Registro twice", "row_view_lists_a_registro_twice"),
        ("a 201 without protocolo and dtHrTransmissao", "row_201_without_protocol_and_time"),
        ("a StatusResult in the SOAP header", "row_status_result_in_the_header"),
        ("a StatusCode of $C9", "row_status_code_in_hexadecimal"),
        ("a 503 inside StatusResult", "row_portal_failure_inside_status_result"),
        ("a journal damaged before its end, then /NEWJOURNAL", "row_journal_damaged_before_its_end"),
        ("the same site reached under another name", "row_site_reached_under_another_name"),
        ("a renamed instance", "row_renamed_instance"),
        ("a failover: the server answers another name", "row_failover_to_another_name"),
        ("a failover: the server answers its name in another case", "row_failover_in_another_case"),
        ("a former ServiceName's journal beside a new one", "row_former_service_name_journal"),
        ("the program renamed, its configuration with it", "row_program_renamed"),
        ("a second configuration in the folder, on the same site", "row_second_configuration"),
        ("the journal's last record changed: payload, checksum, length",
         "row_last_record_changed"),
        ("a 150-character protocol whose mark reached the row", "row_long_protocol_marked"),
        ("two sections reaching one database", "row_two_sections_one_database"),
        ("secrets echoed by the gateway", "row_secrets_echoed_by_the_gateway"),
        ("links in the retention's folders and the lock", "row_links_are_never_followed"),
        ("a 40 MB acceptance, past the answer's memory limit", "row_acceptance_of_40_mb"),
    ]

    def test_fault_table(self):
        root = self.folder
        try:
            for number, (name, row) in enumerate(self.ROWS):
                with self.subTest(name):
                    self.folder = os.path.join(root, "%02d-%s" % (number, row[4:]))
                    os.makedirs(self.folder)
                    self.service = Service(self.folder)
                    try:
                        # A row whose fault leaves a mark the promises cannot hold (someone
                        # else's) checks what it must itself and gives nothing back.
                        result = getattr(self, row)()
                        if result:
                            self.assert_exactly_once(*result)
                    finally:
                        self.doCleanups()  # the row's simulators
        finally:
            self.folder = root

    # Answers whose markup the relay must read by its structure ------------------------

    def relay_twice(self, rules):
        """The seeded site, a gateway answering by the rules ("{first:WORD}" as an id is
        that routine's first record), and two cycles."""
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        resolved = []
        for rule in rules:
            rule = dict(rule)
            if rule.get("id", "").startswith("{first:"):
                rule["id"] = str(site.records(rule["id"][7:-1])[0]["Registro"])
            resolved.append(rule)
        gateway.script(resolved)
        self.service.configure([("Terminal1", site.server)])
        self.service.run_once()
        self.service.run_once()
        return site, gateway

    def row_forged_fault(self):
        site, gateway = self.relay_twice(
            [{"tipo": "AcessoVeiculo", "id": "{first:AcessoVeiculo}", "times": 1, "fault": FORGED}]
        )
        row = site.records("AcessoVeiculo")[0]
        self.assertNotEqual(row["Protocolo"], "FORJADO", row)
        return site, gateway

    def row_markup_in_a_201_message(self):
        site, gateway = self.relay_twice(
            [
                {
                    "tipo": "AcessoVeiculo",
                    "id": "{first:AcessoVeiculo}",
                    "status": "201",
                    "message": MESSAGE_201,
                }
            ]
        )
        row = site.records("AcessoVeiculo")[0]
        self.assertEqual((row["FlagIntegracao"], row["DescrRetorno"]), ("S", MESSAGE_201), row)
        # Read at the first relay: never offered again.
        self.assertEqual(relays_per_record(gateway)[("AcessoVeiculo", str(row["Registro"]))], 1)
        return site, gateway

    def row_acceptance_of_40_mb(self):
        pad = "<pad>" + "x" * 1000 + "</pad>"
        body = (
            '<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            "<SendRestResponse><SendRestResult>" + pad * 41500 +
            "<StatusResult><StatusCode>201</StatusCode><StatusMessage>Created</StatusMessage>"
            "<protocolo>PRT-GRANDE</protocolo></StatusResult></SendRestResult>"
            "</SendRestResponse></soap:Body></soap:Envelope>"
        )
        self.assertGreater(len(body), 40 << 20)
        site, gateway = self.relay_twice(
            [{"tipo": "AcessoVeiculo", "id": "{first:AcessoVeiculo}", "body": body}]
        )
        row = site.records("AcessoVeiculo")[0]
        self.assertEqual((row["FlagIntegracao"], row["Protocolo"]), ("S", "PRT-GRANDE"), row)
        self.assertEqual(relays_per_record(gateway)[("AcessoVeiculo", str(row["Registro"]))], 1)
        self.assertFalse(
            [line for line in self.service.text_log() if "Answer larger" in line],
            self.service.text_log(),
        )
        # The dump keeps the answer's first part and says it was cut.
        cut = []
        for path in self.service.dumps()["AcessoVeiculo"]:
            with open(path, "rb") as f:
                if b"[Retorno cortado: primeiros " in f.read():
                    cut.append(os.path.getsize(path))
        self.assertEqual(len(cut), 1, cut)
        self.assertLess(cut[0], 2 << 20)
        return None  # the simulator logs no status for a raw body: checked above

    def row_markup_in_a_400_detail(self):
        site, gateway = self.relay_twice(
            [
                {
                    "tipo": "PesagemVeiculo",
                    "id": "{first:PesagemVeiculo}",
                    "status": "400",
                    "message": "Bad <Request>",
                    "detalhes": DETAIL_400,
                }
            ]
        )
        row = site.records("PesagemVeiculo")[0]
        self.assertEqual(
            (row["FlagIntegracao"], row["DescrRetorno"]), ("N", "Erro: " + DETAIL_400), row
        )
        return site, gateway

    # What can fail once the gateway accepted ---------------------------------------------

    def journal(self):
        """Named after the configuration file, whatever the ServiceName."""
        return self.service.exe + ".Aceites.jnl"

    def assert_accepted_once(self, site, seeded, gateway):
        """Nothing lost, the three promises, at least one acceptance, and a journal left
        empty once every acceptance is marked."""
        self.assert_nothing_lost(site, seeded, gateway)
        self.assert_exactly_once(site, gateway)
        self.assertTrue(
            any(answer_status(c)[0] in ("200", "201") for c in gateway.calls("SendRest"))
        )
        self.assertEqual(self.remembered(), [])

    def remembered(self, whole=True):
        """The journal's live entries: (routine word, Registro) of every addition that no
        removal follows. Records: length, CRC-32, then a type byte and length-prefixed
        fields (little-endian 32-bit numbers); zeros fill the rest of the file (its room
        for more records). whole=False: read while the service writes, a record being
        written ends the reading."""
        import struct
        import zlib

        with open(self.journal(), "rb") as f:
            data = f.read()
        self.assertIn(data[:8], (b"TAVACEI1", b"TAVACEI2", b"TAVACEI3"))
        live, p = {}, 8
        while p + 8 <= len(data):
            size, crc = struct.unpack_from("<II", data, p)
            if size == 0:
                break
            payload = data[p + 8 : p + 8 + size]
            if not whole and (len(payload) < size or zlib.crc32(payload) != crc):
                break
            self.assertEqual(zlib.crc32(payload), crc)
            fields, q = [], 1
            while q < len(payload):
                (n,) = struct.unpack_from("<I", payload, q)
                fields.append(payload[q + 4 : q + 4 + n].decode("cp1252", "replace"))
                q += 4 + n
            # A and R: keyed by the configuration's text; B, E and D: by the site's own
            # names (E: with the event's fingerprint and when it came in).
            key = (payload[:1] in b"BDE",) + tuple(fields[:4])
            if payload[:1] in b"ABE":
                live[key] = (fields[2], fields[3])
            else:
                live.pop(key, None)
            p += 8 + size
        if whole:
            self.assertEqual(data[p:].strip(b"\0"), b"")
        return sorted(live.values())

    def row_answer_dump_fails(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])
        day = time.strftime("%Y/%m/%d")
        folder = os.path.join(self.folder, self.service.NAME + "Xml", *day.split("/"))
        os.makedirs(folder)
        with open(os.path.join(folder, "AcessoVeiculo"), "w") as f:
            f.write("a file where the routine's folder should be")

        self.run_service()

        self.assert_accepted_once(site, seeded, gateway)
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)
        failed = [
            line for line in self.service.text_log() if line.startswith("Erro ao Gravar o Arquivo ")
        ]
        relays = len(seeded["AcessoVeiculo"])
        self.assertEqual(len(failed), 2 * relays, failed)
        answers = [
            line for line in failed if os.path.join(folder, "AcessoVeiculo", "SendRestRet_") in line
        ]
        self.assertEqual(len(answers), relays, failed)
        return site, gateway

    def site_failing_the_success_update(self, **fault):
        """The seeded site, whose first success update of a vehicle access fails once."""
        gateway = self.start_gateway()
        rule = {"match": "update TavAcessoVeiculo set   FlagIntegracao = 'S'", "times": 1}
        site = self.start_site("site", gateway.url, faults=[dict(rule, **fault)])
        return gateway, site

    def row_connection_lost_on_the_success_update(self):
        gateway, site = self.site_failing_the_success_update(action="drop")
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service(code=1)  # the dropped connection ends the site
        first = seeded["AcessoVeiculo"][0]["Registro"]
        self.assertIsNone(site.records("AcessoVeiculo")[0]["FlagIntegracao"])
        self.run_service()

        self.assert_accepted_once(site, seeded, gateway)
        self.assertIn(
            "Marcando Envio já Aceito - AcessoVeiculo Registro %d Protocolo " % first,
            " | ".join(self.service.text_log()),
        )
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)
        return site, gateway

    def row_sigkill_after_the_acceptance_then_a_restart(self):
        gateway, site = self.site_failing_the_success_update(action="stall", seconds=60)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        proc = subprocess.Popen(
            [self.service.exe, "/ONCE"],
            cwd=self.folder,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            end = time.monotonic() + 60
            while time.monotonic() < end and not (
                os.path.exists(self.journal())
                and ("AcessoVeiculo", str(seeded["AcessoVeiculo"][0]["Registro"]))
                in self.remembered(whole=False)
            ):
                self.assertIsNone(proc.poll(), "the service ended before the acceptance")
                time.sleep(0.02)
            time.sleep(0.3)  # now in the stalled update
        finally:
            proc.kill()
            proc.wait()
        self.assertIsNone(site.records("AcessoVeiculo")[0]["FlagIntegracao"])
        site.faults([])

        self.run_service()

        self.assert_accepted_once(site, seeded, gateway)
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)
        return site, gateway

    def accepted_but_unmarked(self):
        """The seeded site after a cycle whose first vehicle-access success update lost
        the connection: one acceptance journaled, its mark missing."""
        gateway, site = self.site_failing_the_success_update(action="drop")
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])
        self.run_service(code=1)
        first = seeded["AcessoVeiculo"][0]["Registro"]
        self.assertEqual(self.remembered(), [("AcessoVeiculo", str(first))])
        return gateway, site, seeded, first

    def row_journal_damaged_before_its_end(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        with open(self.journal(), "rb") as f:
            data = bytearray(f.read())
        # A byte of the first record, an acceptance added and removed long ago.
        data[8 + 8 + 3] ^= 0x55
        with open(self.journal(), "wb") as f:
            f.write(data)
        relays = len(gateway.calls("SendRest"))

        for _ in range(2):
            self.run_service(code=1)
        # Nothing relayed anywhere, the readable entry marked, the file left as it was.
        self.assertEqual(len(gateway.calls("SendRest")), relays)
        self.assertEqual(site.records("AcessoVeiculo")[0]["FlagIntegracao"], "S")
        with open(self.journal(), "rb") as f:
            self.assertEqual(f.read(), bytes(data))
        damage = [
            line for line in self.service.text_log()
            if line.startswith("Erro: Diário de envios aceitos %s danificado no byte 8:"
                               % self.journal())
        ]
        self.assertEqual(len(damage), 2, damage)  # once per cycle
        code, out, _ = self.service.run("/STATUS", "/JSON")
        self.assertEqual(code, 2, out)  # CRITICAL
        self.assertIn('"damaged":true', out)

        code, out, err = self.service.run("/NEWJOURNAL")
        self.assertEqual(code, 0, out + err)
        copies = glob.glob(self.journal() + ".*.danificado")
        self.assertEqual(len(copies), 1, out)
        with open(copies[0], "rb") as f:
            self.assertEqual(f.read(), bytes(data))
        self.run_service()
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    def row_site_reached_under_another_name(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        self.service.configure([("Terminal1", site.server.replace("127.0.0.1", "localhost"))])
        self.run_service()
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    def row_renamed_instance(self):
        before = time.time()
        gateway, site, seeded, first = self.accepted_but_unmarked()
        # The held acceptance's time is the service's own receipt time, right to
        # the second in whatever zone this runs, whatever the portal stamped.
        code, out, _ = self.service.run("/STATUS", "/JSON")
        oldest = json.loads(out)["journal"]["sites"][0]["oldest"]
        received = datetime.datetime.fromisoformat(oldest)
        self.assertIsNotNone(received.tzinfo, oldest)
        self.assertLessEqual(int(before), received.timestamp(), oldest)
        self.assertLessEqual(received.timestamp(), time.time(), oldest)
        self.service.NAME = "Renomeado"
        self.service.configure([("Terminal1", site.server)])
        self.run_service()
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    # Held acceptances found by the event, whatever the names -----------------------------

    def assert_held_acceptance_marked(self, site, seeded, gateway, first):
        """The held acceptance marked by its event, not relayed again."""
        self.assert_accepted_once(site, seeded, gateway)
        self.assertEqual(relays_per_record(gateway)[("AcessoVeiculo", str(first))], 1)
        self.assertTrue(
            any(line.startswith("Registro %d de AcessoVeiculo já aceito pelo portal" % first)
                for line in self.service.text_log()),
            self.service.text_log(),
        )
        return site, gateway

    def failover(self, name):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        site.fail_over(name(site.server_name))
        self.service.configure([("Terminal1", site.server)])
        self.run_service()
        return self.assert_held_acceptance_marked(site, seeded, gateway, first)

    def row_failover_to_another_name(self):
        return self.failover(lambda _: "SQLSITE02")

    def row_failover_in_another_case(self):
        return self.failover(str.lower)

    def row_former_service_name_journal(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        # A journal of an earlier ServiceName, which adoption does not look for.
        former = os.path.join(self.folder, "AntigoAceites.jnl")
        os.rename(self.journal(), former)
        with open(former, "rb") as f:
            kept = f.read()
        site.fail_over("SQLSITE02")  # and the site's name changed meanwhile
        self.service.configure([("Terminal1", site.server)])
        self.run_service()
        self.assert_held_acceptance_marked(site, seeded, gateway, first)
        with open(former, "rb") as f:
            self.assertEqual(f.read(), kept)  # read, never written
        return site, gateway

    def row_program_renamed(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        for path in (self.service.exe, self.service.exe + ".Cfg"):
            os.remove(path)
        self.service = Service(self.folder, "tav-renomeado")
        self.service.configure([("Terminal1", site.server)])
        self.run_service()
        return self.assert_held_acceptance_marked(site, seeded, gateway, first)

    def row_second_configuration(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        first_service = self.service
        self.service = Service(self.folder, "tav-segundo")
        self.service.NAME = "Segundo"
        self.service.configure([("Terminal1", site.server)])
        self.run_service()
        self.assert_held_acceptance_marked(site, seeded, gateway, first)
        # The first configuration's journal still holds the entry (never written by the
        # second); its own next cycle finds the row marked with the same protocol.
        self.service = first_service
        self.assertEqual(self.remembered(), [("AcessoVeiculo", str(first))])
        self.run_service()
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    def last_record(self):
        """The offset and length of the journal's last record."""
        import struct

        with open(self.journal(), "rb") as f:
            data = f.read()
        p, last = 8, None
        while p + 8 <= len(data):
            (size,) = struct.unpack_from("<I", data, p)
            if size == 0:
                break
            last = (p, size)
            p += 8 + size
        return data, last

    def row_last_record_changed(self):
        gateway, site, seeded, first = self.accepted_but_unmarked()
        data, (p, size) = self.last_record()
        self.assertEqual(data[p + 8 : p + 9], b"E")  # the held acceptance
        relays = len(gateway.calls("SendRest"))
        for what, offset, value in (
            ("payload", p + 8 + size - 12, data[p + 8 + size - 12] ^ 0x55),
            ("checksum", p + 5, data[p + 5] ^ 0x55),
            ("length", p, (data[p] + 1) % 256),
        ):
            changed = bytearray(data)
            changed[offset] = value
            with open(self.journal(), "wb") as f:
                f.write(changed)
            self.run_service(code=1)
            self.assertEqual(len(gateway.calls("SendRest")), relays, what)
            self.assertIsNone(site.records("AcessoVeiculo")[0]["FlagIntegracao"], what)
            code, out, _ = self.service.run("/STATUS", "/JSON")
            self.assertEqual(code, 2, what + ": " + out)  # CRITICAL
            self.assertIn('"damaged":true', out, what)
            self.assertIn(
                "Erro: Diário de envios aceitos %s danificado no byte %d: último registro "
                "ilegível; nenhum registro será enviado até que o operador execute /NEWJOURNAL"
                % (self.journal(), p),
                self.service.text_log(),
                what,
            )
        with open(self.journal(), "wb") as f:
            f.write(data)
        self.run_service()
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    def row_long_protocol_marked(self):
        gateway = self.start_gateway()
        rule = {"match": "update TavAcessoVeiculo set   FlagIntegracao = 'S'", "times": 1,
                "action": "drop"}
        site = self.start_site("site", gateway.url, faults=[rule])
        first = site.records("AcessoVeiculo")[0]["Registro"]
        protocolo = "P" * 150
        gateway.script([{"tipo": "AcessoVeiculo", "id": str(first), "protocolo": protocolo}])
        self.service.configure([("Terminal1", site.server)])
        self.run_service(code=1)
        self.assertEqual(self.remembered(), [("AcessoVeiculo", str(first))])
        # The mark reached the row, its answer did not: the column holds 100 characters.
        conn = sqlite3.connect(site.db, timeout=10)
        with conn:
            conn.execute(
                "UPDATE TavAcessoVeiculo SET FlagIntegracao = 'S', Protocolo = ? "
                "WHERE Registro = ?",
                (protocolo[:100], first),
            )
        conn.close()
        self.run_service()
        self.assertEqual(self.remembered(), [])
        self.assertEqual(relays_per_record(gateway)[("AcessoVeiculo", str(first))], 1)
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        self.assertFalse(
            [line for line in self.service.text_log() if "não marcado" in line],
            self.service.text_log(),
        )
        code, out, _ = self.service.run("/STATUS")
        self.assertNotIn("journal holds", out)
        return None  # the row holds the protocol cut, as the mark writes it

    def row_two_sections_one_database(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        first = site.records("AcessoVeiculo")[0]["Registro"]
        gateway.script([{"tipo": "AcessoVeiculo", "id": str(first), "status": "429",
                         "message": "Too Many Requests", "tempoEspera": "0"}])
        seeded = site.all_records()
        self.service.configure(
            [("Terminal1", site.server), ("Terminal2", site.server.replace("127.0.0.1", "localhost"))]
        )
        result = self.run_service()
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        self.assertIn(
            "Erro: [Terminal2] alcança o mesmo banco de dados que [Terminal1] (%s, site): "
            "ignorada neste ciclo" % site.server_name,
            self.service.text_log(),
        )
        self.assertIn(
            "[Terminal2] skipped: the same database as section [Terminal1] (%s, site)"
            % site.server_name,
            result.stdout.decode("utf-8"),
        )
        code, out, _ = self.service.run("/STATUS")
        self.assertIn("[Terminal2] skipped in the last cycle: the same database as section "
                      "[Terminal1]", out)
        self.assert_nothing_lost(site, seeded, gateway)
        return site, gateway

    def row_secrets_echoed_by_the_gateway(self):
        secrets = ["segredo-de-demonstracao", "recinto-8931356", "jwt-pucomex-7f3a9c",
                   "jwt-token-51be02", "access-token-c4d8e1", harness.DB_PASSWORD]
        site, gateway = self.relay_twice(
            [
                {
                    "tipo": "PesagemVeiculo",
                    "id": "{first:PesagemVeiculo}",
                    "status": "400",
                    "message": "token jwt-token-51be02 and access-token-c4d8e1",
                    "detalhes": "chave recinto-8931356 segredo segredo-de-demonstracao "
                    "jwt-pucomex-7f3a9c " + harness.DB_PASSWORD,
                }
            ]
        )
        # What the service wrote: its logs, dumps, status file and journal (the
        # simulators' own folders hold the real values, as the gateway got them).
        texts = []
        for path in glob.glob(os.path.join(self.folder, self.service.NAME + "*"), recursive=True) + \
                glob.glob(os.path.join(self.folder, self.service.NAME + "*", "**", "*"), recursive=True):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    texts.append((path, f.read().decode("utf-8", "replace")))
        for sql in ("SELECT DescrLog FROM SisLogServico",
                    "SELECT ErroIntegracao, XmlEnv, XmlRet FROM TavIntegracaoLog",
                    ):
            texts += [(sql, json.dumps(row, ensure_ascii=False, default=str))
                      for row in site.query(sql)]
        texts.append(("PesagemVeiculo", json.dumps(site.records("PesagemVeiculo"), default=str)))
        self.assertEqual(site.records("PesagemVeiculo")[0]["FlagIntegracao"], "N")
        for switches in (("/STATUS",), ("/STATUS", "/JSON")):
            texts.append((switches, self.service.run(*switches)[1]))
        self.assertTrue(any("********" in t for _, t in texts))
        for where, text in texts:
            for secret in secrets:
                self.assertNotIn(secret, text, where)
        return site, gateway

    def row_links_are_never_followed(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)], extra=("DiasRetencao=30",))
        outside = os.path.join(self.folder, "outside")
        kept = [os.path.join(outside, "years", "01", "02", "a.xml"),
                os.path.join(outside, "months", "03", "b.xml")]
        for path in kept:
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                f.write("not the service's")
        xml = os.path.join(self.folder, self.service.NAME + "Xml")
        os.makedirs(os.path.join(xml, "1998"))
        os.symlink(os.path.join(outside, "years"), os.path.join(xml, "1999"))
        os.symlink(os.path.join(outside, "months"), os.path.join(xml, "1998", "01"))
        self.run_service()
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        self.assertTrue(os.path.islink(os.path.join(xml, "1999")))

        # A lock file that is a link is refused, and what it points to untouched.
        target = os.path.join(outside, "target.txt")
        with open(target, "w") as f:
            f.write("untouched")
        lock = os.path.join(self.folder, "IntegracaoTav_E2e.lock")
        os.remove(lock)  # left by the cycle above, as it always is
        os.symlink(target, lock)
        self.assertNotEqual(self.service.run_once().returncode, 0)
        with open(target) as f:
            self.assertEqual(f.read(), "untouched")
        return site, gateway

    def row_registro_null_or_not_a_number(self):
        def prepare(db):
            conn = sqlite3.connect(db)
            with conn:
                conn.execute(
                    "INSERT INTO sim_column_types VALUES "
                    "('TavIndisponibilidadeView', 'Registro', 'nvarchar(20)')"
                )
                for registro, evento in ((None, "IND-NULO"), ("$25A", "IND-HEX")):
                    conn.execute(
                        "INSERT INTO TavIndisponibilidadeEquipamento (Registro, "
                        "tipoOperacao, idEvento) VALUES (?, 'I', ?)",
                        (registro, evento),
                    )
            conn.close()

        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url, prepare=prepare)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()
        self.run_service()

        self.assert_accepted_once(site, seeded, gateway)
        ids = [c["id"] for c in gateway.calls("SendRest") if c["tipo"] == "Indisponibilidade"]
        self.assertEqual(sorted(ids), ["201", "202", "203"])
        bad = {
            r["idEvento"]: r["FlagIntegracao"]
            for r in site.query(
                "SELECT idEvento, FlagIntegracao FROM "
                "TavIndisponibilidadeEquipamento WHERE idEvento LIKE 'IND-%'"
            )
        }
        self.assertEqual(bad["IND-NULO"], None)
        self.assertEqual(bad["IND-HEX"], None)
        errors = [
            e["DescrLog"]
            for e in site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")
        ]
        self.assertEqual(
            sorted(errors),
            sorted(
                2
                * [
                    "Erro Indisponibilidade: Registro nulo, não enviado",
                    "Erro Indisponibilidade: Registro inválido '$25A', não enviado",
                ]
            ),
        )
        return site, gateway

    # A record's outcome, written once and in one place ----------------------------------

    def errors(self, site):
        return [
            e["DescrLog"] for e in site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")
        ]

    def row_remembered_acceptance_marked_by_someone_else(self):
        gateway, site = self.site_failing_the_success_update(action="drop")
        self.service.configure([("Terminal1", site.server)])
        self.run_service(code=1)  # the acceptance is journaled, its mark lost
        first = site.records("AcessoVeiculo")[0]["Registro"]
        (protocolo,) = [
            answer_status(c)[1]
            for c in gateway.calls("SendRest")
            if (c["tipo"], c["id"]) == ("AcessoVeiculo", str(first))
        ]
        conn = sqlite3.connect(site.db, timeout=10)
        with conn:
            conn.execute(
                "UPDATE TavAcessoVeiculo SET FlagIntegracao = 'N', DescrRetorno = 'Operador' "
                "WHERE Registro = ?",
                (first,),
            )
        conn.close()

        self.run_service()
        self.run_service()

        row = site.records("AcessoVeiculo")[0]
        self.assertEqual((row["FlagIntegracao"], row["DescrRetorno"]), ("N", "Operador"), row)
        self.assertEqual(relays_per_record(gateway)[("AcessoVeiculo", str(first))], 1)
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        line = (
            "Envio já Aceito não marcado - AcessoVeiculo Registro %d Protocolo %s: já marcado "
            "'N' Protocolo , mantido" % (first, protocolo)
        )
        self.assertEqual(self.service.text_log().count(line), 2)
        self.assertEqual(self.remembered(), [("AcessoVeiculo", str(first))])
        return None

    def prepared_site(self, script):
        """The seeded site, its database changed by the SQL script before it is served."""

        def prepare(db):
            conn = sqlite3.connect(db)
            with conn:
                conn.executescript(script)
            conn.close()

        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url, prepare=prepare)
        self.service.configure([("Terminal1", site.server)])
        return gateway, site

    def row_view_lists_a_registro_no_table_holds(self):
        gateway, site = self.prepared_site(
            "CREATE TABLE TavIndisponibilidadeFantasma AS "
            "SELECT * FROM TavIndisponibilidadeEquipamento WHERE Registro = 201;"
            "UPDATE TavIndisponibilidadeFantasma SET Registro = 987654;"
            "DROP VIEW TavIndisponibilidadeView;"
            "CREATE VIEW TavIndisponibilidadeView AS SELECT * FROM ("
            "SELECT * FROM TavIndisponibilidadeEquipamento "
            "WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' "
            "UNION ALL SELECT * FROM TavIndisponibilidadeFantasma) ORDER BY Registro;"
        )
        self.run_service()
        self.run_service()

        self.assertEqual(relays_per_record(gateway)[("Indisponibilidade", "987654")], 1)
        errors = self.errors(site)
        self.assertEqual(
            [e for e in errors if "987654" in e],
            [
                "Erro Indisponibilidade: IdEnvio: 987654 - Envio aceito (Protocolo %s) não "
                "marcado: nenhum registro atualizado" % protocolo
                for c in gateway.calls("SendRest")
                if c["id"] == "987654"
                for protocolo in [answer_status(c)[1]]
            ],
        )
        text = self.service.text_log()
        self.assertIn("Registro 987654 de Indisponibilidade já aceito pelo portal, não enviado", text)
        self.assertTrue(
            any(
                line.startswith("Erro de Rotina - Indisponibilidade: Envio já Aceito não marcado - ")
                and line.endswith(": nenhum registro atualizado")
                for line in text
            ),
            text,
        )
        self.assertEqual(self.remembered(), [("Indisponibilidade", "987654")])
        return site, gateway

    def row_view_lists_a_registro_twice(self):
        gateway, site = self.prepared_site(
            "DROP VIEW TavIndisponibilidadeView;"
            "CREATE VIEW TavIndisponibilidadeView AS SELECT * FROM ("
            "SELECT * FROM TavIndisponibilidadeEquipamento "
            "WHERE FlagIntegracao IS NULL OR FlagIntegracao = '' "
            "UNION ALL SELECT * FROM TavIndisponibilidadeEquipamento "
            "WHERE Registro = 202 AND (FlagIntegracao IS NULL OR FlagIntegracao = '')) "
            "ORDER BY Registro;"
        )
        seeded = site.all_records()
        self.run_service()
        self.run_service()

        self.assertEqual(relays_per_record(gateway)[("Indisponibilidade", "202")], 1)
        self.assertIn(
            "Registro 202 de Indisponibilidade repetido na leitura, já enviado neste ciclo: "
            "não enviado de novo",
            self.service.text_log(),
        )
        self.assert_accepted_once(site, seeded, gateway)
        return site, gateway

    def row_201_without_protocol_and_time(self):
        site, gateway = self.relay_twice(
            [
                {
                    "tipo": "Indisponibilidade",
                    "id": "{first:Indisponibilidade}",
                    "omit": ["protocolo", "dtHrTransmissao"],
                }
            ]
        )
        row = site.records("Indisponibilidade")[0]
        self.assertEqual((row["FlagIntegracao"], row["Protocolo"]), ("S", ""), row)
        self.assertTrue(row["DtIntegracao"].startswith(time.strftime("%Y-%m-%d")), row)
        self.assertEqual(relays_per_record(gateway)[("Indisponibilidade", str(row["Registro"]))], 1)
        self.assertIn(
            "Aviso: Envio aceito sem protocolo, dtHrTransmissao - Indisponibilidade Registro "
            "%d; marcado com o que o retorno traz" % row["Registro"],
            self.service.text_log(),
        )
        return site, gateway

    def pending_then_accepted(self, rule, error):
        """The first vehicle access answered by the rule once: left pending with the error
        line, then relayed and accepted in the next cycle."""
        site, gateway = self.relay_twice(
            [dict(rule, tipo="AcessoVeiculo", id="{first:AcessoVeiculo}", times=1)]
        )
        row = site.records("AcessoVeiculo")[0]
        calls = [
            c
            for c in gateway.calls("SendRest")
            if (c["tipo"], c["id"]) == ("AcessoVeiculo", str(row["Registro"]))
        ]
        self.assertEqual(len(calls), 2)
        self.assertEqual(row["FlagIntegracao"], "S", row)
        self.assertEqual(row["Protocolo"], answer_status(calls[1])[1], row)
        self.assertIn(error % row["Registro"], self.errors(site))
        return site, gateway

    def row_status_result_in_the_header(self):
        return self.pending_then_accepted(
            {"header": True}, "Erro AcessoVeiculo: IdEnvio: %d - Retorno sem StatusResult"
        )

    def row_status_code_in_hexadecimal(self):
        return self.pending_then_accepted(
            {"status": "$C9"}, "Erro AcessoVeiculo: IdEnvio: %d - '$C9' is not a valid integer value"
        )

    def row_portal_failure_inside_status_result(self):
        return self.pending_then_accepted(
            {"status": "503", "message": "Service Unavailable"},
            "Erro AcessoVeiculo: IdEnvio: %d - 503 - Service Unavailable",
        )


    # Stops, and two instances on one site ------------------------------------------------

    def sigterm_with_a_backlog(self, once):
        """SIGTERM once five records are relayed: the stop comes within one relay plus 2 s."""
        gateway = self.start_gateway()
        site = self.start_site("site-once" if once else "site-run", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)], pausa_ms=PAUSE_MS)
        running = Running(self.service, once=once)
        wait_for(lambda: len(gateway.calls("SendRest")) >= 5, what="five relays")
        seconds = running.stop()
        print(
            "\n%s stopped %.2f s after SIGTERM" % ("/ONCE" if once else "service", seconds),
            file=sys.stderr,
        )
        self.assertEqual(running.proc.returncode, 0, running.output())
        self.assertLess(seconds, PAUSE_MS / 1000 + 2, running.output())
        relays = gateway.calls("SendRest")
        self.assertLess(len(relays), sum(len(rows) for rows in seeded.values()))
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        self.assert_nothing_lost(site, seeded, gateway)
        self.assert_exactly_once(site, gateway)
        text = self.service.text_log()
        self.assertEqual(text[-1], "Serviço Parado", text[-8:])
        self.assertIn("Fim do Processamento de [Terminal1]", text)
        return site, gateway

    def row_sigterm_with_a_backlog_service(self):
        return self.sigterm_with_a_backlog(once=False)

    def row_sigterm_with_a_backlog_once(self):
        return self.sigterm_with_a_backlog(once=True)

    def row_sigterm_during_a_huge_429_wait(self):
        gateway = self.start_gateway(
            [
                {
                    "tipo": "Georreferenciamento",
                    "times": 1,
                    "status": "429",
                    "message": "Too Many Requests",
                    "tempoEspera": "2147483647",
                }
            ]
        )
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])
        running = Running(self.service)
        wait_for(lambda: gateway.calls("SendRest"), what="the first relay")
        time.sleep(0.5)
        seconds = running.stop()
        print("\nstopped %.2f s after SIGTERM in a 429 wait" % seconds, file=sys.stderr)
        self.assertLess(seconds, 2, running.output())
        self.assertEqual(running.proc.returncode, 0, running.output())
        self.assertEqual(len(gateway.calls("SendRest")), 1)
        self.assert_nothing_lost(site, seeded, gateway)
        self.assertTrue(
            all(not r["FlagIntegracao"] for rows in site.all_records().values() for r in rows)
        )
        self.assertEqual(self.service.text_log()[-1], "Serviço Parado")
        return site, gateway

    def row_same_service_name(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)], pausa_ms=100)
        running = Running(self.service)
        self.addCleanup(running.stop)
        wait_for(
            lambda: os.path.exists(os.path.join(self.folder, "IntegracaoTav_E2e.lock")),
            what="the lock file",
        )
        wait_for(lambda: gateway.calls("SendRest"), what="the first relay")
        second = self.service.run_once(timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertIn(
            "another instance of IntegracaoTav_E2e is running (pid %d)" % running.proc.pid,
            second.stderr.decode("utf-8", "replace"),
        )
        running.stop()
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        return site, gateway

    def row_different_service_names(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        services = []
        for name in ("Norte", "Sul"):
            folder = os.path.join(self.folder, name)
            os.makedirs(folder)
            service = Service(folder)
            service.NAME = name
            service.configure([("Terminal1", site.server)], pausa_ms=100)
            services.append(service)
        runs = [Running(service, once=True) for service in services]
        for run in runs:
            run.proc.wait(120)
            run.out.close()
            self.assertEqual(run.proc.returncode, 0, run.output())
        skipped = [
            any(
                line == "[Terminal1] em processamento por outra instância (-1): "
                "ignorada neste ciclo"
                for line in service.text_log()
            )
            for service in services
        ]
        self.assertEqual(sorted(skipped), [False, True], [s.text_log() for s in services])
        # The run that was kept out says so, and why; the other one completed the site.
        said = sorted(
            next(line for line in run.output().splitlines() if line.startswith("[Terminal1] "))
            for run in runs
        )
        self.assertTrue(said[0].startswith("[Terminal1] completed; "), said)
        self.assertEqual(
            said[1],
            "[Terminal1] skipped: another instance holds the site database's claim "
            "(sp_getapplock returned -1)",
        )
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        self.assert_nothing_lost(site, seeded, gateway)
        return site, gateway


class FullDisk(EndToEnd):
    """The service's folder on a small tmpfs, filled while the service relays and freed
    later: the service stays up, leaves no torn log line, and resumes by itself."""

    def mount(self, folder, size):
        os.makedirs(folder)
        result = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", folder],
            capture_output=True,
        )
        if result.returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here: %s" % result.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder])

    def test_a_full_disk_is_weather(self):
        disk = os.path.join(self.folder, "disk")
        self.mount(disk, (os.path.getsize(harness.SERVICE) // 4096 + 2048) * 4096)
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service = Service(disk)
        self.service.configure([("Terminal1", site.server)], pausa_ms=PAUSE_MS)
        running = Running(self.service, out_folder=self.folder)  # its output off the disk
        self.addCleanup(running.stop)
        wait_for(lambda: len(gateway.calls("SendRest")) >= 2, what="the first relays")

        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        relays = len(gateway.calls("SendRest"))
        code, out, _ = self.service.run("/STATUS")
        self.assertEqual(code, 2, out)
        self.assertIn("no space left in " + disk, out)
        # Cycles go on against the full disk: the service stays up.
        wait_for(lambda: len(gateway.calls("SendRest")) >= relays + 3, what="relays, disk full")
        time.sleep(2)
        self.assertIsNone(running.proc.poll(), running.output())

        os.remove(filler)
        wait_for(
            lambda: all(r["FlagIntegracao"] for rows in site.all_records().values() for r in rows),
            timeout=120,
            what="every record marked",
        )
        self.assertEqual(running.stop(timeout=30) < 30, True)
        self.assertEqual(running.proc.returncode, 0, running.output())
        self.assertIn("Erro ao gravar o log " + os.path.join(disk, "E2eLog"), running.output())

        self.assert_nothing_lost(site, seeded, gateway)
        self.assert_exactly_once(site, gateway)
        self.assertEqual(max(relays_per_record(gateway).values()), 1)
        # No torn line: every line of the daily log is whole, and the lines lost are counted.
        import re

        lines = self.service.text_log()
        for path in glob.glob(os.path.join(disk, "E2eLog", "*.txt")):
            with open(path, "rb") as f:
                data = f.read()
            self.assertTrue(data.endswith(b"\r\n"), path)
            for line in data.split(b"\r\n")[:-1]:
                self.assertRegex(line.decode("utf-8"), r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - ")
        self.assertTrue(
            any(re.match(r"Aviso: \d+ linha\(s\) do log não gravada\(s\): Erro ao gravar o log "
                         ".*: No space left on device$", line) for line in lines),
            lines[-40:],
        )


if __name__ == "__main__":
    unittest.main()
