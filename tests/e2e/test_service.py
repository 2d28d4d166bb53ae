"""The built service, run with /ONCE against the site-database simulator (TDS over TCP,
through the FreeTDS ODBC driver) and the gateway simulator, as a terminal would run it."""

import json
import os
import sqlite3
import subprocess
import time
import unittest

from harness import CONSUMER_SECRET, DB_PASSWORD, TOKENS, EndToEnd, answer_status, closed_port


def text_of(path):
    with open(path, "rb") as f:
        return f.read().decode("cp1252")


class AllKinds(EndToEnd):
    """One cycle over the seeded site: every record of the nine kinds relayed and marked."""

    def test_every_record_relayed_marked_and_logged(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        for word, rows in seeded.items():
            self.assertTrue(rows, "the seed has no %s record" % word)
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        self.assert_nothing_lost(site, seeded, gateway)
        for word, rows in site.all_records().items():
            for row in rows:
                self.assertEqual(row["FlagIntegracao"], "S", (word, row))
                self.assertTrue(row["DtIntegracao"], (word, row))
                self.assertEqual(row["DescrRetorno"], "Created", (word, row))

        # What the gateway received: one authentication, then each record once, in the
        # order of the cycle, each a JSON document of its own event in plain ASCII.
        self.assertEqual([c["operation"] for c in gateway.calls()][:1], ["Autenticar"])
        relays = gateway.calls("SendRest")
        expected = [(w, str(r["Registro"])) for w, rows in seeded.items() for r in rows]
        self.assertEqual([(c["tipo"], c["id"]) for c in relays], expected)
        events = {(w, str(r["Registro"])): r["idEvento"] for w, rows in seeded.items()
                  for r in rows}
        for call in relays:
            self.assertTrue(call["postData"].isascii(), call["postData"])
            document = json.loads(call["postData"])
            self.assertEqual(document["idEvento"], events[(call["tipo"], call["id"])])
            self.assertIn("<SerialNumber>3A0F5E7C91B24D08</SerialNumber>", call["envelope"])
            for token in TOKENS:
                self.assertIn(token, call["envelope"])
        self.assertIn(CONSUMER_SECRET, gateway.calls("Autenticar")[0]["envelope"])

        # The site's logs: start and end of the site, the heartbeat, one integration-log
        # entry per exchange, with the secrets masked.
        log = site.query("SELECT DescrLog, TipoLog FROM SisLogServico ORDER BY IdLog")
        self.assertEqual(log[0], {"DescrLog": "Início do Processamento de [Terminal1]",
                                  "TipoLog": "L"})
        self.assertEqual(log[-1], {"DescrLog": "Fim do Processamento de [Terminal1]",
                                   "TipoLog": "L"})
        self.assertNotIn("E", [entry["TipoLog"] for entry in log])
        self.assertEqual(len(site.query("SELECT * FROM SisMonitorServico WHERE CodServico = 37000")),
                         1)
        integration = site.query("SELECT Autorizacao, Rotina, ErroIntegracao, XmlEnv, XmlRet "
                                 "FROM TavIntegracaoLog ORDER BY IdIntegracaoLog")
        self.assertEqual([(e["Rotina"], str(e["Autorizacao"])) for e in integration],
                         [("Autenticar", "0")] + expected)
        self.assertEqual(integration[0]["ErroIntegracao"], "")
        for entry in integration[1:]:
            self.assertEqual(entry["ErroIntegracao"], "Envio")
        for entry in integration:
            for secret in TOKENS + (CONSUMER_SECRET,):
                self.assertNotIn(secret, entry["XmlEnv"] + entry["XmlRet"])

        # The text log: the cycle's frame and each routine's count line.
        text = self.service.text_log()
        for line in ("Serviço Iniciado", "Início da Execução do Serviço",
                     "Carregando as Configurações de [Terminal1]",
                     "Início do Processamento de [Terminal1]", "Fim do Processamento de [Terminal1]",
                     "Final da Execução do Serviço"):
            self.assertIn(line, text)
        self.assertIn("Credenciamento Veiculo - Existem 3 para ser integrado.", text)
        joined = "\n".join(text)
        self.assertNotIn(DB_PASSWORD, joined)

        # The dump folders: the authentication pair and a request and an answer per relay,
        # filed by routine word, none showing a secret.
        dumps = self.service.dumps()
        self.assertEqual(sorted(os.path.basename(p) for p in dumps["Autenticar"]),
                         ["Autent.xml", "AutentRet.xml"])
        for word, rows in seeded.items():
            names = [os.path.basename(p) for p in dumps.get(word, [])]
            self.assertEqual(sum(n.startswith("SendRest_") for n in names), len(rows), word)
            self.assertEqual(sum(n.startswith("SendRestRet_") for n in names), len(rows), word)
        for paths in dumps.values():
            for path in paths:
                content = text_of(path)
                self.assertTrue(content.endswith("\r\n"), path)
                for secret in TOKENS + (CONSUMER_SECRET, DB_PASSWORD):
                    self.assertNotIn(secret, content, path)

        # Nothing is pending any more: a second run relays nothing.
        before = len(gateway.calls())
        self.run_service()
        self.assertEqual(len(gateway.calls("SendRest")), len(relays))
        self.assertLessEqual(len(gateway.calls()), before + 1)


SEM_PROTOCOLO = (
    '<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
    'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
    '<SendRestResponse xmlns="http://tempuri.org/"><SendRestResult>&lt;Retorno&gt;'
    '&lt;StatusResult&gt;&lt;StatusCode&gt;201&lt;/StatusCode&gt;&lt;StatusMessage&gt;Created'
    '&lt;/StatusMessage&gt;&lt;/StatusResult&gt;&lt;/Retorno&gt;</SendRestResult>'
    '</SendRestResponse></soap:Body></soap:Envelope>')


class Refusals(EndToEnd):
    """Answers other than 200/201: a refusal marks the record 'N' with its description;
    an answer the service cannot read, or a SOAP fault, leaves the record pending."""

    CASES = [
        # routine word, record, script rule, expected flag, expected description
        ("AcessoVeiculo", 601,
         {"status": "400", "message": "Bad Request", "atributo": "placa",
          "detalhes": "Placa inválida: d'Ávila"}, "N", "Erro: Placa inválida: d'Ávila"),
        ("PesagemVeiculo", None, {"status": "500", "message": "Falha interna"}, "N",
         "Erro: 500 - Falha interna"),
        ("CredenciamentoVeiculo", 302,
         {"body": "<html><body>Gateway em manutenção</body></html>",
          "contentType": "text/html", "http": 503}, "", None),
        ("LiberacaoNavio", None, {"fault": "Server was unable to process request."}, "", None),
        ("AgendamentoNavio", None, {"body": "<soap:Envelope><broken"}, "", None),
        # 201 without the protocol and transmission time: nothing to mark the record with.
        ("Indisponibilidade", 202, {"body": SEM_PROTOCOLO}, "", None),
    ]

    def test_refused_and_unreadable_answers(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        rules, targets = [], []
        for word, record, rule, flag, description in self.CASES:
            record = record or seeded[word][0]["Registro"]
            rules.append(dict(rule, tipo=word, id=str(record)))
            targets.append((word, record, flag, description))
        gateway.script(rules)
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        self.assert_nothing_lost(site, seeded, gateway)
        now = site.all_records()
        errors = [e["DescrLog"] for e in
                  site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")]
        for word, record, flag, description in targets:
            row = next(r for r in now[word] if r["Registro"] == record)
            self.assertEqual(row["FlagIntegracao"] or "", flag, (word, row))
            if description is not None:
                self.assertEqual(row["DescrRetorno"], description)
                self.assertTrue(row["DtIntegracao"])
            if flag == "N":
                self.assertIn("Erro %s: IdEnvio: %d - %s" % (word, record, description[6:]),
                              errors)
            # The rest of the routine went on.
            for other in now[word]:
                if other["Registro"] != record:
                    self.assertEqual(other["FlagIntegracao"], "S", (word, other))
        # One error entry per failed record: refusals name routine and record; transport and
        # parser failures give their own text.
        self.assertEqual(len(errors), len(targets), errors)
        # The refusal's Erros element is kept beside the exchange.
        self.assertTrue(any(os.path.basename(p).startswith("SendRestTeste_")
                            for p in self.service.dumps()["AcessoVeiculo"]))

        # The next cycle relays again exactly the records left pending.
        gateway.script([])
        first = len(gateway.calls("SendRest"))
        self.run_service()
        again = [(c["tipo"], int(c["id"])) for c in gateway.calls("SendRest")[first:]]
        self.assertEqual(sorted(again), sorted((w, r) for w, r, flag, _ in targets if not flag))
        self.assert_nothing_lost(site, seeded, gateway)


class TooManyRequests(EndToEnd):
    """429: the record stays pending, the service waits TempoEspera, and the next run
    relays it."""

    def test_429_left_pending_then_relayed(self):
        gateway = self.start_gateway([{"tipo": "CredenciamentoPessoa", "id": "402", "times": 1,
                                       "status": "429", "message": "Too Many Requests",
                                       "tempoEspera": "1"}])
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        self.assert_nothing_lost(site, seeded, gateway)
        flags = {r["Registro"]: r["FlagIntegracao"] for r in site.records("CredenciamentoPessoa")}
        self.assertEqual(flags, {401: "S", 402: None, 403: "S"})
        relays = [c for c in gateway.calls("SendRest") if c["tipo"] == "CredenciamentoPessoa"]
        self.assertEqual([c["id"] for c in relays], ["401", "402", "403"])
        # The portal asked for one second: the next relay came no sooner.
        self.assertGreaterEqual(_seconds(relays[2]["time"]) - _seconds(relays[1]["time"]), 0.95)
        errors = site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")
        self.assertEqual(len(errors), 1, errors)

        self.run_service()

        self.assert_nothing_lost(site, seeded, gateway)
        self.assertEqual(site.records("CredenciamentoPessoa")[1]["FlagIntegracao"], "S")
        relays = gateway.calls("SendRest")
        self.assertEqual([(c["tipo"], c["id"]) for c in relays[-1:]],
                         [("CredenciamentoPessoa", "402")])


class GatewayDown(EndToEnd):
    """No gateway, a refused authentication, or a gateway that answers every relay with an
    error page: no record changes, and the failure is in the logs."""

    def test_no_gateway_listening(self):
        url = "http://127.0.0.1:%d/WsTessaline.asmx" % closed_port()
        site = self.start_site("site", url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        self.assertEqual(site.all_records(), seeded)
        text = self.service.text_log()
        self.assertIn("Aviso: Iniciou Autenticacao", text)
        self.assertNotIn("Aviso: Finalizou Autenticacao", text)
        # The transport's failure ends the site; the cycle itself ends normally.
        failures = [line for line in text if line.endswith(" - URL:%s - SOAPAction:Autenticar"
                                                           % url)]
        self.assertEqual(len(failures), 1, text)
        self.assertNotIn("Fim do Processamento de [Terminal1]", text)
        self.assertIn("Final da Execução do Serviço", text)
        self.assertIn("Início do Processamento de [Terminal1]",
                      [e["DescrLog"] for e in site.query("SELECT DescrLog FROM SisLogServico")])

    def test_authentication_refused(self):
        gateway = self.start_gateway([{"operation": "Autenticar", "status": "401",
                                       "message": "Certificado não reconhecido",
                                       "semTokens": True}])
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        # Without a token no routine runs, and the site ends normally.
        self.assertEqual(site.all_records(), seeded)
        self.assertEqual(gateway.calls("SendRest"), [])
        log = [(e["DescrLog"], e["TipoLog"]) for e in
               site.query("SELECT DescrLog, TipoLog FROM SisLogServico ORDER BY IdLog")]
        self.assertIn(("Erro na Autenticação: Certificado não reconhecido", "L"), log)
        self.assertEqual(log[-1], ("Fim do Processamento de [Terminal1]", "L"))
        integration = site.query("SELECT Rotina, ErroIntegracao FROM TavIntegracaoLog")
        self.assertEqual(integration, [{"Rotina": "Autenticar",
                                        "ErroIntegracao": "401 - Certificado não reconhecido"}])
        self.assertIn("Erro: Certificado não reconhecido", self.service.text_log())

    def test_every_relay_answered_with_an_error_page(self):
        gateway = self.start_gateway([{"operation": "SendRest", "http": 502,
                                       "contentType": "text/html",
                                       "body": "<html><h1>502 Bad Gateway</h1></html>"}])
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()

        self.assertEqual(site.all_records(), seeded)
        total = sum(len(rows) for rows in seeded.values())
        self.assertEqual(len(gateway.calls("SendRest")), total)
        errors = site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")
        self.assertEqual(len(errors), total)
        self.assertIn("Fim do Processamento de [Terminal1]", self.service.text_log())


class DatabaseDrops(EndToEnd):
    """The site database drops the connection mid-cycle, right when a relayed record is to
    be marked: the record stays pending (never marked without its answer, never lost), the
    rest of the site waits, and the next cycle completes everything."""

    def test_connection_dropped_while_marking(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url, faults=[
            {"match": "update TavAcessoVeiculo set   FlagIntegracao = 'S'", "action": "drop",
             "times": 1}])
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        result = self.service.run_once()

        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assert_nothing_lost(site, seeded, gateway)
        now = site.all_records()
        first = seeded["AcessoVeiculo"][0]["Registro"]
        self.assertIsNone(now["AcessoVeiculo"][0]["FlagIntegracao"])
        self.assertIn(("AcessoVeiculo", str(first)),
                      [(c["tipo"], c["id"]) for c in gateway.calls("SendRest")])
        # The routines before it finished their work.
        for word in ("Georreferenciamento", "Indisponibilidade", "CredenciamentoVeiculo",
                     "CredenciamentoPessoa", "AcessoPessoa"):
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in now[word]), word)
        text = self.service.text_log()
        self.assertIn("Final da Execução do Serviço", text)
        self.assertNotIn("Fim do Processamento de [Terminal1]", text)

        self.run_service()

        self.assert_nothing_lost(site, seeded, gateway)
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)


class TwoSites(EndToEnd):
    """Two sites in one file, the first unreachable: its error is logged and the second is
    processed in the same cycle."""

    def test_unreachable_site_then_reachable_site(self):
        gateway = self.start_gateway()
        site = self.start_site("sul", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Norte", "127.0.0.1,%d" % closed_port()),
                                ("Sul", site.server)])

        self.run_service()

        text = self.service.text_log()
        norte = text.index("Carregando as Configurações de [Norte]")
        sul = text.index("Carregando as Configurações de [Sul]")
        errors = [line for line in text[norte:sul]
                  if line.startswith("Erro ao Conectar Banco de Dados site")]
        self.assertEqual(len(errors), 1, text[norte:sul])
        self.assertNotIn(DB_PASSWORD, errors[0])
        self.assertIn("Fim do Processamento de [Sul]", text[sul:])
        self.assert_nothing_lost(site, seeded, gateway)
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)


class AcceptedOnce(EndToEnd):
    """Once the gateway accepted a record, whatever fails afterwards (a dump, the site
    database's connection, the process itself) it is never relayed again and is marked by the
    next cycle at the latest; a Registro that is not a number is never relayed."""

    def journal(self):
        return os.path.join(self.folder, self.service.NAME + "Aceites.jnl")

    def assert_accepted_once(self, site, seeded, gateway):
        """No record relayed again after an acceptance, no 'S' without one, and every accepted
        record marked."""
        self.assert_nothing_lost(site, seeded, gateway)
        accepted = set()
        for call in gateway.calls("SendRest"):
            key = (call["tipo"], call["id"])
            self.assertNotIn(key, accepted, "relayed again after its acceptance")
            if answer_status(call)[0] in ("200", "201"):
                accepted.add(key)
        self.assertTrue(accepted)
        flags = {(word, str(r["Registro"])): r["FlagIntegracao"]
                 for word, rows in site.all_records().items() for r in rows}
        for key in accepted:
            self.assertEqual(flags.get(key), "S", key)
        self.assertEqual(self.remembered(), [])

    def remembered(self, whole=True):
        """The journal's live entries: (routine word, Registro) of every addition that no
        removal follows. Records: length, CRC-32, then a type byte and length-prefixed
        fields (little-endian 32-bit numbers). whole=False: read while the service writes,
        a record being written ends the reading."""
        import struct
        import zlib
        with open(self.journal(), "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"TAVACEI1")
        live, p = {}, 8
        while p + 8 <= len(data):
            size, crc = struct.unpack_from("<II", data, p)
            payload = data[p + 8:p + 8 + size]
            if not whole and (len(payload) < size or zlib.crc32(payload) != crc):
                break
            self.assertEqual(zlib.crc32(payload), crc)
            fields, q = [], 1
            while q < len(payload):
                (n,) = struct.unpack_from("<I", payload, q)
                fields.append(payload[q + 4:q + 4 + n].decode("cp1252"))
                q += 4 + n
            key = tuple(fields[:4])
            if payload[:1] == b"A":
                live[key] = (fields[2], fields[3])
            else:
                live.pop(key, None)
            p += 8 + size
        if whole:
            self.assertEqual(p, len(data))
        return sorted(live.values())

    def test_answer_dump_fails(self):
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
        failed = [line for line in self.service.text_log()
                  if line.startswith("Erro ao Gravar o Arquivo ")]
        relays = len(seeded["AcessoVeiculo"])
        self.assertEqual(len(failed), 2 * relays, failed)
        answers = [line for line in failed
                   if os.path.join(folder, "AcessoVeiculo", "SendRestRet_") in line]
        self.assertEqual(len(answers), relays, failed)

    def test_connection_lost_on_the_success_update(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url, faults=[
            {"match": "update TavAcessoVeiculo set   FlagIntegracao = 'S'", "action": "drop",
             "times": 1}])
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service()
        first = seeded["AcessoVeiculo"][0]["Registro"]
        self.assertIsNone(site.records("AcessoVeiculo")[0]["FlagIntegracao"])
        self.run_service()

        self.assert_accepted_once(site, seeded, gateway)
        self.assertIn("Marcando Envio já Aceito - AcessoVeiculo Registro %d Protocolo " % first,
                      " | ".join(self.service.text_log()))
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)

    def test_sigkill_after_the_acceptance_then_a_restart(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url, faults=[
            {"match": "update TavAcessoVeiculo set   FlagIntegracao = 'S'", "action": "stall",
             "seconds": 60, "times": 1}])
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        proc = subprocess.Popen([self.service.exe, "/ONCE"], cwd=self.folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 60
            while time.monotonic() < end and not (
                    os.path.exists(self.journal()) and
                    ("AcessoVeiculo", str(seeded["AcessoVeiculo"][0]["Registro"]))
                    in self.remembered(whole=False)):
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

    def test_registro_null_or_not_a_number(self):
        def prepare(db):
            conn = sqlite3.connect(db)
            with conn:
                conn.execute("INSERT INTO sim_column_types VALUES "
                             "('TavIndisponibilidadeView', 'Registro', 'nvarchar(20)')")
                for registro, evento in ((None, "IND-NULO"), ("$25A", "IND-HEX")):
                    conn.execute("INSERT INTO TavIndisponibilidadeEquipamento (Registro, "
                                 "tipoOperacao, idEvento) VALUES (?, 'I', ?)", (registro, evento))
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
        bad = {r["idEvento"]: r["FlagIntegracao"]
               for r in site.query("SELECT idEvento, FlagIntegracao FROM "
                                   "TavIndisponibilidadeEquipamento WHERE idEvento LIKE 'IND-%'")}
        self.assertEqual(bad["IND-NULO"], None)
        self.assertEqual(bad["IND-HEX"], None)
        errors = [e["DescrLog"] for e in
                  site.query("SELECT DescrLog FROM SisLogServico WHERE TipoLog = 'E'")]
        self.assertEqual(sorted(errors), sorted(2 * [
            "Erro Indisponibilidade: Registro nulo, não enviado",
            "Erro Indisponibilidade: Registro inválido '$25A', não enviado"]))


def _seconds(iso):
    """Seconds of the day of an ISO time stamp written by the gateway simulator."""
    clock = iso[11:23]
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


if __name__ == "__main__":
    unittest.main()
