"""The gateway simulator program on its own: scripted answers per routine and record, the
script read again when it changes, and the envelope log the other tests rely on."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from harness import GATEWAY_SIM, Gateway, answer_status, work_root


def envelope(operation, tipo="", record="", post_data="{}"):
    if operation == "Autenticar":
        body = "<URL>https://portal.example/aut</URL><ConsumerSecret>s</ConsumerSecret>"
    else:
        body = ("<xml><Request><PostData><![CDATA[%s]]></PostData><Tipo>%s</Tipo>"
                "<IdTessaline>%s</IdTessaline></Request></xml>" % (post_data, tipo, record))
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            '<%s xmlns="http://tempuri.org/">%s</%s></soap:Body></soap:Envelope>'
            % (operation, body, operation))


def post(gateway, operation, *args):
    request = urllib.request.Request(
        gateway.url, data=envelope(operation, *args).encode("utf-8"),
        headers={"SOAPAction": '"http://tempuri.org/%s"' % operation,
                 "Content-Type": "text/xml; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8")


class GatewaySimulator(unittest.TestCase):
    def setUp(self):
        if not GATEWAY_SIM:
            self.skipTest("GATEWAY_SIM is set by ctest")
        self.folder = tempfile.mkdtemp(prefix="gateway-sim-", dir=work_root())
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, rules):
        gateway = Gateway(self.folder, rules)
        self.addCleanup(gateway.stop)
        return gateway

    def test_answers_by_routine_and_record(self):
        gateway = self.start([
            {"tipo": "AcessoVeiculo", "id": "2", "status": "400", "message": "Rejeitado",
             "detalhes": "Placa inválida"},
            {"tipo": "PesagemVeiculo", "skip": 1, "times": 1, "status": 429, "tempoEspera": "3"},
            {"operation": "Autenticar", "times": 1, "status": "1", "semTokens": True},
            {"id": "9", "http": 503, "contentType": "text/html", "body": "<html>fora</html>"},
        ])
        # call, expected HTTP status, expected portal status (None: no StatusResult)
        cases = [
            (("Autenticar",), 200, None),
            (("Autenticar",), 200, None),
            (("SendRest", "AcessoVeiculo", "1", '{"placa":"ABC"}'), 200, "201"),
            (("SendRest", "AcessoVeiculo", "2"), 200, "400"),
            (("SendRest", "PesagemVeiculo", "5"), 200, "201"),
            (("SendRest", "PesagemVeiculo", "6"), 200, "429"),
            (("SendRest", "PesagemVeiculo", "7"), 200, "201"),
            (("SendRest", "AcessoPessoa", "9"), 503, None),
        ]
        answers = [post(gateway, *call) for call, _, _ in cases]
        for (call, http, _), (got_http, _) in zip(cases, answers):
            self.assertEqual(got_http, http, call)
        self.assertIn("<StatusCode>1</StatusCode>", answers[0][1])
        self.assertNotIn("jwt_pucomex", answers[0][1])
        self.assertIn("<jwt_pucomex>", answers[1][1])
        self.assertIn("&lt;detalhes&gt;Placa inválida&lt;/detalhes&gt;", answers[3][1])
        self.assertIn("&lt;TempoEspera&gt;3&lt;/TempoEspera&gt;", answers[5][1])
        self.assertEqual(answers[7][1], "<html>fora</html>")

        log = gateway.calls()
        self.assertEqual([e["seq"] for e in log], list(range(1, len(cases) + 1)))
        self.assertEqual([e["operation"] for e in log], [c[0][0] for c in cases])
        for (call, http, status), entry in zip(cases, log):
            self.assertEqual(entry["http"], http)
            if call[0] == "SendRest":
                self.assertEqual((entry["tipo"], entry["id"]), call[1:3])
                if status:
                    self.assertEqual(entry["statusCode"], status)
                    self.assertEqual(answer_status(entry)[0], status)
        self.assertEqual(log[2]["postData"], '{"placa":"ABC"}')
        self.assertTrue(answer_status(log[2])[1].startswith("PRT"))
        self.assertIn("<ConsumerSecret>s</ConsumerSecret>", log[0]["envelope"])
        self.assertIsNone(log[7]["statusCode"])

    def test_script_read_again_when_it_changes(self):
        gateway = self.start([{"tipo": "AcessoVeiculo", "status": "500"}])
        self.assertIn("&lt;StatusCode&gt;500", post(gateway, "SendRest", "AcessoVeiculo", "1")[1])
        gateway.script([{"tipo": "AcessoVeiculo", "status": "200", "protocolo": "P-1"}])
        time.sleep(0.05)
        self.assertIn("&lt;protocolo&gt;P-1", post(gateway, "SendRest", "AcessoVeiculo", "1")[1])
        # A broken script is reported and the rules before it stay.
        with open(gateway.script_file, "w", encoding="utf-8") as f:
            f.write('{"rules": [{"tipo": "AcessoVeiculo", "stauts": "400"}]}')
        self.assertIn("&lt;protocolo&gt;P-1", post(gateway, "SendRest", "AcessoVeiculo", "1")[1])
        gateway.stop()
        with open(os.path.join(self.folder, "gateway.out"), encoding="utf-8") as f:
            self.assertIn('unknown key "stauts"', f.read())

    def test_wrong_script_refused_at_start(self):
        cases = [
            ('{"rules": [{"tipo": "X", "stauts": "400"}]}', 'rule 1: unknown key "stauts"'),
            ('{"rules": [{"operation": "Consultar"}]}', "operation"),
            ('{"rules": [{"times": -1}]}', "times"),
            ('{"rules": [{"message": "\u20ac\u4e2d"}]}', "Windows-1252"),
            ("[1, 2", "not JSON"),
        ]
        script = os.path.join(self.folder, "script.json")
        port_file = os.path.join(self.folder, "port")
        for text, reason in cases:
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            result = subprocess.run([GATEWAY_SIM, "--script", script, "--port-file", port_file],
                                    capture_output=True, timeout=20)
            self.assertEqual(result.returncode, 1, text)
            self.assertIn(reason, result.stderr.decode("utf-8"), text)
            self.assertFalse(os.path.exists(port_file))


if __name__ == "__main__":
    unittest.main()
