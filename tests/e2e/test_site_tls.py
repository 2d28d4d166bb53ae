"""The site database's identity checked through the real FreeTDS driver: the site-database
simulator encrypts with certificates of a test authority made for the run, and the
service's per-site keys (Criptografia, CertificadoCA) decide what it accepts."""

import json
import os
import stat

from harness import DB_PASSWORD, EndToEnd

CONNECT_ERROR = "Erro ao Conectar Banco de Dados site: "


class SiteTls(EndToEnd):

    def test_certificate_checked_per_site(self):
        pki = self.make_site_certificates()
        ca = os.path.join(pki, "ca.pem")
        verified = ["Criptografia=Exigida", "CertificadoCA=" + ca]
        # site: (certificate the simulator presents or None, keys, what the log must say)
        cases = {
            "Valido": ("valido", verified, None),
            "OutraCA": ("outra-autoridade", verified,
                        "Certificate status: 66 (not signed by a trusted authority)"),
            "OutroNome": ("outro-nome", verified, "Certificate hostname does not match"),
            "Vencido": ("vencido", verified, "Certificate status: 1026 (expired)"),
            "SemTls": (None, ["Criptografia=Exigida"], None),
            "SemChaves": (None, [], None),
        }
        gateway = self.start_gateway()
        sites, seeded = {}, {}
        for name, (cert, _, _) in cases.items():
            tls = (os.path.join(pki, cert + ".pem"), os.path.join(pki, cert + ".key")) \
                if cert else None
            sites[name] = self.start_site(name.lower(), gateway.url, tls=tls)
            seeded[name] = sites[name].all_records()
        self.service.configure([(name, sites[name].server, None, keys)
                                for name, (_, keys, _) in cases.items()], grava_xml=False)

        self.run_service(1)  # the refused sites fail as a whole

        text = self.service.text_log()
        starts = {name: text.index("Carregando as Configurações de [%s]" % name)
                  for name in cases}
        ends = sorted(starts.values()) + [len(text)]
        for name, (cert, keys, reason) in cases.items():
            lines = text[starts[name]:ends[ends.index(starts[name]) + 1]]
            errors = [line for line in lines if line.startswith(CONNECT_ERROR)]
            logins = sites[name].logins()
            for entry in logins if keys else []:
                self.assertFalse(entry.get("password_in_clear"), (name, entry))
            if name in ("Valido", "SemChaves"):
                self.assertEqual(errors, [], (name, lines))
                self.assert_nothing_lost(sites[name], seeded[name], gateway)
                for word, rows in sites[name].all_records().items():
                    self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows), (name, word))
                continue
            self.assertEqual(len(errors), 1, (name, lines))
            self.assertNotIn(DB_PASSWORD, errors[0])
            if reason:
                self.assertIn(reason, errors[0], name)
            # Refused before the login: nothing of it reached the server.
            self.assertEqual([e for e in logins if e["event"] == "login"], [], (name, logins))
            self.assertEqual(sites[name].all_records(), seeded[name], name)

        # The verified site's whole session went encrypted, its login included.
        logins = [e for e in sites["Valido"].logins() if e["event"] == "login"]
        self.assertTrue(logins)
        for entry in logins:
            self.assertTrue(entry["login_encrypted"] and entry["session_encrypted"], entry)
        # A site without the keys connects as before: in clear against a server that
        # cannot encrypt.
        self.assertTrue(all(not e["login_encrypted"] and e["password_in_clear"] is True
                            for e in sites["SemChaves"].logins()))

        # The section the service wrote for FreeTDS is its own to read.
        conf = self.service.exe + ".freetds.conf"
        self.assertEqual(stat.S_IMODE(os.stat(conf).st_mode), 0o600)
        with open(conf, encoding="utf-8") as f:
            self.assertIn("\tca file = %s\n" % ca, f.read())

        # /STATUS connects as a cycle does and says how, for the sites that set the keys.
        _, out, _ = self.service.run("/STATUS")
        self.assertIn("[Valido] reachable\n  connection: encrypted, server verified\n", out)
        self.assertIn("[SemChaves] reachable\n", out)
        self.assertNotIn("[SemChaves] reachable\n  connection:", out)
        self.assertIn("[Vencido] unreachable: ", out)
        _, out, _ = self.service.run("/STATUS", "/JSON")
        by_name = {s["section"]: s for s in json.loads(out)["sites"]}
        self.assertEqual((by_name["Valido"]["encrypted"], by_name["Valido"]["serverVerified"]),
                         (True, True))
        self.assertNotIn("encrypted", by_name["SemChaves"])
        self.assertFalse(by_name["OutraCA"]["reachable"])
