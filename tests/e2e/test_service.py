"""The built service, run with /ONCE against the site-database simulator (TDS over TCP,
through the FreeTDS ODBC driver) and the gateway simulator, as a terminal would run it."""

import glob
import json
import os
import subprocess
import unittest

from harness import CONSUMER_SECRET, DB_PASSWORD, TOKENS, EndToEnd, closed_port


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
    an answer the service cannot read, a SOAP fault, or the portal failing on its own side
    (a status from 500 to 599) leaves the record pending. A 201 is an acceptance whatever
    it lacks."""

    CASES = [
        # routine word, record, script rule, expected flag, expected description
        ("AcessoVeiculo", 601,
         {"status": "400", "message": "Bad Request", "atributo": "placa",
          "detalhes": "Placa inválida: d'Ávila"}, "N", "Erro: Placa inválida: d'Ávila"),
        ("PesagemVeiculo", None, {"status": "500", "message": "Falha interna"}, "", None),
        ("CredenciamentoVeiculo", 302,
         {"body": "<html><body>Gateway em manutenção</body></html>",
          "contentType": "text/html", "http": 503}, "", None),
        ("LiberacaoNavio", None, {"fault": "Server was unable to process request."}, "", None),
        ("AgendamentoNavio", None, {"body": "<soap:Envelope><broken"}, "", None),
        # 201 without the protocol and transmission time: accepted all the same, marked
        # with an empty protocol and the local time of the answer.
        ("Indisponibilidade", 202, {"body": SEM_PROTOCOLO}, "S", "Created"),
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
        self.assertEqual(len(errors), len([t for t in targets if t[2] != "S"]), errors)
        pesagem = seeded["PesagemVeiculo"][0]["Registro"]
        self.assertIn("Erro PesagemVeiculo: IdEnvio: %d - 500 - Falha interna" % pesagem, errors)
        self.assertIn("Aviso: Envio aceito sem protocolo, dtHrTransmissao - Indisponibilidade "
                      "Registro 202; marcado com o que o retorno traz", self.service.text_log())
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

        self.run_service(1)

        self.assertEqual(site.all_records(), seeded)
        text = self.service.text_log()
        self.assertIn("Aviso: Iniciou Autenticacao", text)
        self.assertNotIn("Aviso: Finalizou Autenticacao", text)
        # The transport's failure ends the site; the cycle itself ends normally.
        failures = [line for line in text if line.endswith(" - URL:%s - SOAPAction:Autenticar"
                                                           % url)]
        self.assertEqual(len(failures), 2, text)
        # The outage is the site's authentication error in its own log too.
        self.assertEqual(failures[0], "Erro na Autenticação: " + failures[1])
        self.assertNotIn("Fim do Processamento de [Terminal1]", text)
        self.assertIn("Final da Execução do Serviço", text)
        log = [(e["DescrLog"], e["TipoLog"])
               for e in site.query("SELECT DescrLog, TipoLog FROM SisLogServico ORDER BY IdLog")]
        self.assertIn(("Início do Processamento de [Terminal1]", "L"), log)
        self.assertEqual(log[-1], (failures[0], "L"))

    def test_authentication_refused(self):
        gateway = self.start_gateway([{"operation": "Autenticar", "status": "401",
                                       "message": "Certificado não reconhecido",
                                       "semTokens": True}])
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.service.configure([("Terminal1", site.server)])

        self.run_service(1)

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

        # The drop ends the site as a whole.
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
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

        self.run_service(1)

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


    def test_second_site_with_other_credentials_uses_no_token_of_the_first(self):
        """Tokens outlive sites, but only for the credentials that obtained them: the
        second site signs in with another consumer key and is refused, and relays
        nothing rather than relay under the first site's identity."""
        gateway = self.start_gateway([{"operation": "Autenticar", "skip": 1, "status": "401",
                                       "message": "Chave recusada", "semTokens": True}])
        norte = self.start_site("norte", gateway.url)
        sul = self.start_site("sul", gateway.url, extra_seed=(
            "UPDATE Configuracoes SET Valor = 'recinto-outro' "
            "WHERE Filial = 1 AND Sistema = 'KVN' AND Parametro = 'TavConsumerKey';"))
        seeded = sul.all_records()
        self.service.configure([("Norte", norte.server), ("Sul", sul.server)])

        result = self.run_service(1)

        self.assertIn("[Sul] failed: authentication refused: 401 - Chave recusada",
                      result.stdout.decode("utf-8"))
        self.assertEqual(sul.all_records(), seeded)
        self.assertEqual(len(gateway.calls("Autenticar")), 2)
        total = sum(len(rows) for rows in norte.all_records().values())
        self.assertEqual(len(gateway.calls("SendRest")), total)  # Norte's only
        text = self.service.text_log()
        self.assertIn("Erro: [Sul] sem autenticação própria no portal: os tokens mantidos foram "
                      "obtidos com outras credenciais (certificado, chave do consumidor ou "
                      "perfil); nenhum registro enviado neste ciclo", text)


class Operators(EndToEnd):
    """/ONCE and /STATUS over the states a site can be in: their lines and exit codes, and
    /STATUS changing nothing anywhere."""

    def test_once_and_status_over_site_states(self):
        refused = {"tipo": "AcessoVeiculo", "id": "601", "status": "400",
                   "message": "Bad Request", "detalhes": "Placa inválida"}
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        total = sum(len(rows) for rows in site.all_records().values())
        down = "127.0.0.1,%d" % closed_port()
        cfg = self.service.exe + ".Cfg"

        refuse_login = {"operation": "Autenticar", "status": "401",
                        "message": "Certificado recusado", "semTokens": True}
        # state, gateway script, sites, /ONCE (code, lines), then /STATUS (code, lines)
        cases = [
            ("backlog", [], [("Terminal1", site.server)], None,
             (1, ["[Terminal1] reachable", "  pending: %d (" % total,
                  "last cycle: none recorded"])),
            ("authentication refused", [refuse_login], [("Terminal1", site.server)],
             (1, ["[Terminal1] failed: authentication refused: 401 - Certificado recusado"]),
             # No site could authenticate: nothing at all is relayed.
             (2, ["TAV CRITICAL - gateway outage: no site could authenticate in the last cycle "
                  "(authentication refused: 401 - Certificado recusado)",
                  "[Terminal1] reachable", "  pending: %d (" % total,
                  "  newest failed integration-log entries:",
                  "Autenticar: 401 - Certificado recusado", "status: attention needed"])),
            ("reachable", [refused], [("Terminal1", site.server)],
             (0, ["[Terminal1] completed; %d relayed, 1 refused, 0 failed, 0 left pending"
                  % (total - 1)]),
             # A refusal in the last cycle is a warning.
             (1, ["TAV WARNING - last cycle: 0 failed, 1 refused",
                  "[Terminal1] reachable", "  pending: 0", "  last heartbeat: ",
                  "  newest error entries of the database log:",
                  "    AcessoVeiculo: 2 relayed, 1 refused, 0 failed, 0 left pending; last error: "
                  "Erro AcessoVeiculo: IdEnvio: 601 - Placa inválida",
                  "status: attention needed"])),
            ("unreachable", [], [("Norte", down), ("Terminal1", site.server)],
             (1, ["[Norte] failed: Erro ao Conectar Banco de Dados site",
                  "[Terminal1] completed; 0 relayed"]),
             (2, ["TAV CRITICAL - [Norte] unreachable",
                  "[Norte] unreachable: Erro ao Conectar Banco de Dados site",
                  "[Terminal1] reachable", "status: attention needed"])),
            ("wrong login", [], [("Terminal1", site.server, "errada")],
             (1, ["[Terminal1] failed: Erro ao Conectar Banco de Dados site"]),
             (2, ["[Terminal1] unreachable: Erro ao Conectar Banco de Dados site"])),
        ]
        for state, script, sites, once, status in cases:
            gateway.script(script)
            self.service.configure(sites)
            if once:
                code, out, err = self.service.run("/ONCE")
                self.assertEqual(code, once[0], (state, out, err))
                for line in once[1]:
                    self.assertTrue(any(line in l for l in out.splitlines()),
                                    (state, line, out))
            log_before = self.service.text_log()
            db_before = (site.query("SELECT count(*) AS n FROM SisLogServico"),
                         site.query("SELECT * FROM SisMonitorServico"),
                         site.query("SELECT count(*) AS n FROM TavIntegracaoLog"))
            code, out, err = self.service.run("/STATUS")
            self.assertEqual(code, status[0], (state, out, err))
            for line in status[1]:
                self.assertTrue(any(line in l for l in out.splitlines()),
                                (state, line, out))
            self.assertNotIn(DB_PASSWORD, out + err)
            # Read only: no log line, no heartbeat, no database write.
            self.assertEqual(self.service.text_log(), log_before, state)
            self.assertEqual((site.query("SELECT count(*) AS n FROM SisLogServico"),
                              site.query("SELECT * FROM SisMonitorServico"),
                              site.query("SELECT count(*) AS n FROM TavIntegracaoLog")),
                             db_before, state)

            code, out, err = self.service.run("/STATUS", "/JSON")
            report = json.loads(out)
            self.assertEqual((code, report["ok"], report["exitCode"]),
                             (status[0], status[0] == 0, status[0]), state)
            self.assertEqual(report["state"], ["OK", "WARNING", "CRITICAL"][status[0]], state)
            by_name = {s["section"]: s for s in report["sites"]}
            self.assertEqual(list(by_name), [s[0] for s in sites], state)
            if state == "reachable":
                entry = by_name["Terminal1"]
                self.assertTrue(entry["reachable"])
                self.assertEqual(sum(entry["pending"].values()), 0)
                self.assertEqual(len(entry["pending"]), 9)
                self.assertGreaterEqual(entry["heartbeat"]["count"], 1)
                self.assertIn("601 - Placa inválida", entry["errorEntries"][0]["message"])
                routines = {r["routine"]: r for r in entry["lastCycle"]["routines"]}
                self.assertEqual(routines["AcessoVeiculo"]["refused"], 1)
                self.assertTrue(report["lastCycle"]["completed"])

        # Under systemd every line of the text log also goes to the journal through the
        # standard error, an error line with the error priority; the file stays the same.
        self.service.configure([("Norte", down)])
        os.chmod(cfg, 0o600)  # no warning about its mode: only the text log's lines
        read_end, write_end = os.pipe()
        st = os.fstat(write_end)
        env = dict(os.environ, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        before = len(self.service.text_log())
        with os.fdopen(read_end, "rb") as journal:
            proc = subprocess.run([self.service.exe, "/ONCE"], cwd=self.folder, env=env,
                                  stdout=subprocess.DEVNULL, stderr=write_end, timeout=180)
            os.close(write_end)
            lines = journal.read().decode("utf-8").splitlines()
        self.assertEqual(proc.returncode, 1)
        written = self.service.text_log()[before:]
        mirrored = [line for line in lines if line[:3] in ("<3>", "<4>", "<6>")]
        self.assertEqual([line[3:] for line in mirrored], written)
        self.assertIn("<6>Início da Execução do Serviço", mirrored)
        self.assertTrue(any(line.startswith("<3>Erro ao Conectar Banco de Dados site")
                            for line in mirrored), mirrored)

        # No configuration file: both say where they looked, and fail; for the check the
        # state is unknown.
        os.remove(cfg)
        code, out, err = self.service.run("/ONCE")
        self.assertEqual(code, 1)
        self.assertIn("no configuration file: %s" % cfg, err)
        code, out, err = self.service.run("/STATUS")
        self.assertEqual(code, 3)
        self.assertEqual(out, "TAV UNKNOWN - no configuration file: %s was not found\n" % cfg)

        # The status file the service keeps beside its log folder.
        status_file = os.path.join(self.folder, self.service.NAME + "Status.ini")
        with open(status_file, encoding="utf-8") as f:
            self.assertIn("[Ciclo]", f.read())

    def test_writes_only_beside_itself(self):
        """What the unit's ProtectSystem=strict, ReadWritePaths=<its folder> and PrivateTmp
        leave writable is enough: in a mount namespace where everything else is read-only
        and /tmp is private, a cycle still writes its log, dumps and status file."""
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here (unshare -m needs CAP_SYS_ADMIN): %r"
                          % probe.stderr[-200:])
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        self.service.configure([("Terminal1", site.server)])
        # (A run folder under /tmp keeps the shared /tmp: a private one would hide it.)
        confine = ("mount --bind \"$1\" \"$1\" && "
                   "case \"$1\" in /tmp/*) ;; *) mount -t tmpfs tmpfs /tmp ;; esac && "
                   "mount -o remount,bind,ro / && "
                   "if touch /etc/.tav-probe 2>/dev/null; then exit 90; fi && "
                   "cd \"$1\" && exec ./tav-service /ONCE")
        result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                 confine, "sh", self.folder],
                                capture_output=True, timeout=180)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-2000:])
        self.assertIn("Final da Execução do Serviço", self.service.text_log())
        self.assertTrue(self.service.dumps())
        self.assertTrue(os.path.exists(os.path.join(self.folder,
                                                    self.service.NAME + "Status.ini")))
        for word, rows in site.all_records().items():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), word)




def _seconds(iso):
    """Seconds of the day of an ISO time stamp written by the gateway simulator."""
    clock = iso[11:23]
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


class Https(EndToEnd):
    """The gateway over HTTPS with certificates of a test authority made for the run: the
    service trusts that authority only through CertificadosCA; a wrong name, an expired and
    a self-signed certificate fail whatever else the configuration and environment hold."""

    BAD = ("outro-nome", "vencido", "autoassinado")

    def test_certificates_checked_and_plain_http_warned(self):
        pki = self.make_certificates()
        gateways = {name: self.start_gateway(
            tls=(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key")), name=name)
            for name in self.BAD + ("valido",)}
        plain = self.start_gateway(name="plain")
        sites = {name: self.start_site("site-" + name, gateways[name].url) for name in gateways}
        sites["plain"] = self.start_site("site-plain", plain.url)
        seeded = {name: site.all_records() for name, site in sites.items()}
        config = [(name.replace("-", ""), site.server) for name, site in sites.items()]

        def failures(text, url):
            """The site's failure lines (each also follows "Erro na Autenticação: ")."""
            return [line for line in text
                    if line.endswith(" - URL:%s - SOAPAction:Autenticar" % url)
                    and not line.startswith("Erro na Autenticação: ")]

        # The system's store does not know the test authority: every HTTPS site fails.
        self.service.configure(config, grava_xml=False)
        self.run_service(code=1)  # every HTTPS site fails as a whole
        text = self.service.text_log()
        for name in gateways:
            self.assertEqual(len(failures(text, gateways[name].url)), 1, (name, text))
            self.assertEqual(sites[name].all_records(), seeded[name], name)

        # Trusted through the operator's bundle, beside keys and variables that might be
        # taken for a way to turn verification off: only the valid chain relays.
        for old in glob.glob(os.path.join(self.folder, self.service.NAME + "Log", "*.txt")):
            os.remove(old)
        self.service.configure(config, grava_xml=False, extra=[
            "CertificadosCA=" + os.path.join(pki, "ca.pem"), "VerificaCertificado=N",
            "IgnorarCertificado=S", "SSL_VERIFYPEER=0"])
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(pki, "autoassinado.pem"),
                   SSL_CERT_DIR=pki, CURL_CA_BUNDLE=os.path.join(pki, "autoassinado.pem"))
        self.run_service(code=1, env=env)  # the bad chains fail as a whole
        text = self.service.text_log()
        for name in self.BAD:
            self.assertEqual(len(failures(text, gateways[name].url)), 1, (name, text))
            self.assertEqual(sites[name].all_records(), seeded[name], name)
            self.assertEqual(gateways[name].calls(), [], name)
        self.assertTrue(any("certificate has expired" in line
                            for line in failures(text, gateways["vencido"].url)), text)
        for name in ("valido", "plain"):
            self.assertEqual(failures(text, gateways.get(name, plain).url), [], (name, text))
            self.assert_nothing_lost(sites[name], seeded[name], gateways.get(name, plain))
            for word, rows in sites[name].all_records().items():
                self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), (name, word))

        # One warning a cycle for the plain address, none for the HTTPS ones.
        warnings = [line for line in text if line.startswith("Aviso: WsTessaline sem HTTPS")]
        self.assertEqual(warnings, ["Aviso: WsTessaline sem HTTPS, o segredo do consumidor "
                                    "trafega sem criptografia [%s]" % plain.url], text)


if __name__ == "__main__":
    unittest.main()
