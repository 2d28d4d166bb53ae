"""One /ONCE cycle of the Windows program under Wine, against the site-database simulator
(reached through Wine's ODBC bridge to the FreeTDS driver) and the gateway simulator
(through WinHTTP). Run by scripts/test-windows, which passes:
  TAV_WINE_FOLDER  the program's folder inside the Wine prefix (its .Cfg goes there)
  TAV_WINE_EXE     the program's Windows path
  TAV_WINE_CA_ROOT the Windows path of ca_root.exe, which trusts a test authority
  GATEWAY_SIM, SITEDB_SIM_DIR, E2E_WORK as for the end-to-end tests
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import (DB_PASSWORD, DB_USER, TABLES, EndToEnd, Gateway, closed_port,  # noqa: E402
                     work_root)

FOLDER = os.environ.get("TAV_WINE_FOLDER", "")
EXE = os.environ.get("TAV_WINE_EXE", "")
CA_ROOT = os.environ.get("TAV_WINE_CA_ROOT", "")


class WineOnce(EndToEnd):
    def setUp(self):
        if not (FOLDER and EXE):
            self.skipTest("run by scripts/test-windows")
        self.folder = tempfile.mkdtemp(prefix="wine-once-", dir=work_root())

    def configure(self, sites, extra=()):
        lines = ["[Configuracoes]", "Intervalo=1", "GravaLogTxt=S", "GravaXml=N",
                 "ServiceName=Once", "PausaEnvio=0"] + list(extra) + [""]
        for name, server, *keys in sites:  # further "key=value" lines may follow
            lines += ["[%s]" % name, "Ativo=S", "Server=" + server, "DatabaseName=site",
                      "User=" + DB_USER, "Password=" + DB_PASSWORD, "Filial=1", "Driver=FreeTDS"]
            lines += (keys[0] if keys else []) + [""]
        # The system's text encoding on Windows.
        with open(os.path.join(FOLDER, "TavService.Cfg"), "w", encoding="cp1252",
                  newline="\r\n") as f:
            f.write("\n".join(lines))
        for old in glob.glob(os.path.join(FOLDER, "OnceLog", "*.txt")):
            os.remove(old)

    def gateway_in(self, name, rule, tls=None):
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        gateway = Gateway(folder, [rule] if rule else [], tls)
        self.addCleanup(gateway.stop)
        return gateway

    def wine(self, *args, code=0):
        """One Wine call; its output. code: the exit code expected, None for any."""
        output = os.path.join(self.folder, "wine.out")
        with open(output, "wb") as out:
            result = subprocess.run(["timeout", "300", "wine"] + list(args),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        with open(output, "rb") as f:
            said = f.read().decode("cp1252", "replace")
        if code is not None:
            self.assertEqual(result.returncode, code, said + "\n".join(self.text_log()[-30:]))
        return said

    def run_once(self, code=0):
        """/ONCE; 1 when a site failed as a whole (connection, parameters,
        authentication)."""
        self.wine(EXE, "/ONCE", code=code)

    def text_log(self):
        lines = []
        for path in sorted(glob.glob(os.path.join(FOLDER, "OnceLog", "*.txt"))):
            with open(path, "rb") as f:
                lines += f.read().decode("cp1252").split("\r\n")
        return [line[22:] for line in lines if line]

    def test_one_cycle_relays_every_record(self):
        gateway = self.start_gateway()
        site = self.start_site("site", gateway.url)
        seeded = site.all_records()
        self.configure([("Terminal1", site.server)])

        self.run_once()

        self.assert_nothing_lost(site, seeded, gateway)
        for word, rows in site.all_records().items():
            for row in rows:
                self.assertEqual(row["FlagIntegracao"], "S", (word, row))
                self.assertEqual(row["DescrRetorno"], "Created", (word, row))
        relays = gateway.calls("SendRest")
        expected = [(w, str(r["Registro"])) for w, rows in seeded.items() for r in rows]
        self.assertEqual([(c["tipo"], c["id"]) for c in relays], expected)
        self.assertEqual(len(expected), sum(len(site.records(w)) for w in TABLES))

        text = self.text_log()
        for line in ("Serviço Iniciado", "Conectando Banco de Dados site",
                     "Início do Processamento de [Terminal1]",
                     "Fim do Processamento de [Terminal1]", "Final da Execução do Serviço"):
            self.assertIn(line, text)

    def test_answers_past_the_memory_limit(self):
        """A 40 MB sign-in and a 40 MB acceptance, past the 32 MB held in memory: WinHTTP's
        client keeps each whole in a temporary file only the service may open, deleted on
        close, and the verdicts are read from it: the tokens are used, the record is marked
        with its protocol, and no file is left behind."""
        pad = "<pad>" + "x" * 1000 + "</pad>"
        envelope = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                    'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
                    "<%sResponse><%sResult>" + pad * 41500 + "%s</%sResult></%sResponse>"
                    "</soap:Body></soap:Envelope>")
        signin = envelope % ("Autenticar", "Autenticar",
                             "<jwt_pucomex>PUC-GRANDE</jwt_pucomex><jwt_token>TOK-GRANDE"
                             "</jwt_token><access_token>ACC-GRANDE</access_token>"
                             "<StatusCode>0</StatusCode><StatusMessage>ok</StatusMessage>",
                             "Autenticar", "Autenticar")
        acceptance = envelope % ("SendRest", "SendRest",
                                 "<StatusResult><StatusCode>201</StatusCode><StatusMessage>"
                                 "Created</StatusMessage><protocolo>PRT-GRANDE</protocolo>"
                                 "</StatusResult>", "SendRest", "SendRest")
        self.assertGreater(min(len(signin), len(acceptance)), 40 << 20)
        gateway = self.start_gateway()
        site = self.start_site("grande", gateway.url)
        first = str(site.records("AcessoVeiculo")[0]["Registro"])
        gateway.script([{"operation": "Autenticar", "body": signin},
                        {"tipo": "AcessoVeiculo", "id": first, "body": acceptance}])
        self.configure([("Grande", site.server)])

        self.run_once()

        text = self.text_log()
        self.assertFalse([line for line in text if "Answer larger" in line or
                          line.startswith("Erro na Autentica")], text)
        row = [r for r in site.records("AcessoVeiculo") if str(r["Registro"]) == first][0]
        self.assertEqual((row["FlagIntegracao"], row["Protocolo"]), ("S", "PRT-GRANDE"), row)
        relays = gateway.calls("SendRest")
        self.assertEqual([c["id"] for c in relays if c["tipo"] == "AcessoVeiculo"].count(first), 1)
        self.assertTrue(relays)
        for call in relays:  # the tokens of the large sign-in
            self.assertIn("<jwt_pucomex>PUC-GRANDE</jwt_pucomex>", call["envelope"])
        # The account's temporary folder is inside the prefix.
        left = [os.path.join(d, f) for d, _, files in os.walk(os.environ["WINEPREFIX"])
                for f in files if f.startswith("tav-resposta-")]
        self.assertEqual(left, [])

    def test_transport_failures_read_as_elsewhere(self):
        """WinHTTP's failures reach the log in the transport's own formats."""
        closed = "http://127.0.0.1:%d/WsTessaline.asmx" % closed_port()
        pagina = self.gateway_in("pagina-gw", {"operation": "Autenticar", "http": 503,
                                               "body": "<html>fora</html>",
                                               "contentType": "text/html"})
        html = self.gateway_in("html-gw", {"operation": "Autenticar", "http": 200,
                                           "body": "<html>ok</html>", "contentType": "text/html"})
        sites = [("Fechado", self.start_site("fechado", closed)),
                 ("Pagina", self.start_site("pagina", pagina.url)),
                 ("Html", self.start_site("html", html.url))]
        self.configure([(name, site.server) for name, site in sites])

        self.run_once(code=1)  # the failing sites fail as a whole

        text = self.text_log()
        refused = [line for line in text
                   if line.endswith(" - URL:%s - SOAPAction:Autenticar" % closed)]
        # The site's failure, after the same text as its authentication error.
        self.assertEqual(len(refused), 2, text)
        self.assertEqual(refused[0], "Erro na Autenticação: " + refused[1])
        refused = refused[1:]
        self.assertGreater(len(refused[0]), len(" - URL:%s - SOAPAction:Autenticar" % closed))
        self.assertIn("Service Unavailable (503) - '%s'" % pagina.url, text)
        self.assertIn('Received content of invalid Content-Type setting: text/html - '
                      'SOAP expects "text/xml"', text)
        for _, site in sites:
            self.assertTrue(all(not r["FlagIntegracao"] for rows in site.all_records().values()
                                for r in rows))

    def test_https_through_the_machine_root_store(self):
        """The test authority trusted as an operator would on Windows, in the machine's root
        store: the valid chain relays; a wrong name, an expired and a self-signed certificate
        fail with the transport's message whatever the configuration holds; a plain-http
        gateway is used with one warning."""
        if not CA_ROOT:
            self.skipTest("run by scripts/test-windows")
        pki = os.path.join(self.folder, "pki")
        subprocess.run([os.environ["GATEWAY_SIM"], "--make-certs", pki], check=True)
        said = self.wine(CA_ROOT, "/ADD", "Z:" + os.path.join(pki, "ca.pem").replace("/", "\\"))
        self.assertIn("added=Tav Test CA", said)
        names = ("outronome", "vencido", "autoassinado", "valido")
        gateways = {name: self.gateway_in(name + "-gw", None, tls=(
            os.path.join(pki, name.replace("outronome", "outro-nome") + ".pem"),
            os.path.join(pki, name.replace("outronome", "outro-nome") + ".key")))
            for name in names}
        gateways["plain"] = self.gateway_in("plain-gw", None)
        sites = {name: self.start_site(name, gateway.url) for name, gateway in gateways.items()}
        seeded = {name: site.all_records() for name, site in sites.items()}
        self.configure([(name, site.server) for name, site in sites.items()],
                       extra=["CertificadosCA=Z:\\nenhum.pem", "VerificaCertificado=N",
                              "IgnorarCertificado=S"])

        self.run_once(code=1)  # the failing sites fail as a whole

        text = self.text_log()
        wine_cannot = None
        for name, gateway in gateways.items():
            failed = [line for line in text
                      if line.endswith(" - URL:%s - SOAPAction:Autenticar" % gateway.url)
                      and not line.startswith("Erro na Autenticação: ")]
            if name == "valido" and failed:
                wine_cannot = self.wine_cannot_reach(gateway.url, os.path.join(pki, "valido.pem"))
                if wine_cannot:
                    continue
            if name in ("valido", "plain"):
                self.assertEqual(failed, [], (name, text))
                self.assertTrue(all(r["FlagIntegracao"] == "S"
                                    for rows in sites[name].all_records().values()
                                    for r in rows), name)
            else:
                self.assertEqual(len(failed), 1, (name, text))
                self.assertEqual(sites[name].all_records(), seeded[name], name)
                self.assertEqual(gateway.calls(), [], name)
        warnings = [line for line in text if line.startswith("Aviso: WsTessaline sem HTTPS")]
        self.assertEqual(len(warnings), 1, text)
        self.assertIn(gateways["plain"].url, warnings[0])
        if wine_cannot:
            self.skipTest(wine_cannot)

    def test_site_encryption_keys_through_the_bridge(self):
        """The per-site keys of the Windows program, as far as Wine's ODBC bridge goes: it
        reaches the Linux FreeTDS driver, so Criptografia=Exigida encrypts the whole session
        or refuses a server that cannot encrypt; CertificadoCA needs a freetds.conf section
        that a Windows program cannot hand to that driver, and is refused with that reason.
        Microsoft's driver, where HostNameInCertificate and the machine's store apply, is
        not there under Wine."""
        pki = os.path.join(self.folder, "site-pki")
        subprocess.run([sys.executable, os.path.join(os.environ["SITEDB_SIM_DIR"],
                                                     "sitedb_sim.py"), "--make-certs", pki],
                       check=True)
        tls = (os.path.join(pki, "valido.pem"), os.path.join(pki, "valido.key"))
        gateway = self.start_gateway()
        sites = {"Exigida": self.start_site("exigida", gateway.url, tls=tls),
                 "SemTls": self.start_site("semtls", gateway.url),
                 "ComCA": self.start_site("comca", gateway.url, tls=tls)}
        seeded = {name: site.all_records() for name, site in sites.items()}
        keys = {"Exigida": ["Criptografia=Exigida"], "SemTls": ["Criptografia=Exigida"],
                "ComCA": ["CertificadoCA=Z:" + os.path.join(pki, "ca.pem").replace("/", "\\")]}
        self.configure([(name, site.server, keys[name]) for name, site in sites.items()])

        self.run_once(code=1)  # the refused sites fail as a whole

        text = self.text_log()
        errors = [line for line in text if line.startswith("Erro ao Conectar Banco de Dados")]
        self.assertEqual(len(errors), 2, text)
        self.assertTrue(any("CertificadoCA" in line for line in errors), errors)
        for name in ("SemTls", "ComCA"):
            self.assertEqual(sites[name].all_records(), seeded[name], name)
            self.assertEqual([e for e in sites[name].logins() if e["event"] == "login"], [])
        logins = [e for e in sites["Exigida"].logins() if e["event"] == "login"]
        self.assertTrue(logins)
        for entry in logins:
            self.assertTrue(entry["login_encrypted"] and entry["session_encrypted"], entry)
            self.assertFalse(entry["password_in_clear"], entry)
        for rows in sites["Exigida"].all_records().values():
            self.assertTrue(all(r["FlagIntegracao"] == "S" for r in rows))

    def wine_cannot_reach(self, url, certificate):
        """Why this Wine itself cannot complete HTTPS to a chain its root store trusts, or
        None when a bare WinHTTP call gets through (then the program's failure is its own)."""
        probe = self.wine(CA_ROOT, "/PROBE", url, code=None).strip()
        if probe.startswith("status="):
            return None
        verify = self.wine(CA_ROOT, "/VERIFY", "Z:" + certificate.replace("/", "\\"),
                           "localhost", code=None).strip()
        return ("the valid chain is not checked: a bare WinHTTP call under this Wine fails too "
                "(%s; the chain as crypt32 builds it: %s)" % (probe, verify))


if __name__ == "__main__":
    unittest.main(verbosity=2)
