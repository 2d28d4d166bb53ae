"""Every accepted event relayed exactly once, whatever goes wrong around the relay.

One table of fault cases, each run with the real binary against both simulators: the
fault, then the next cycle, then the three promises of assert_exactly_once (no relay after
an acceptance, no 'S' without one, no acceptance left unmarked) and what the row itself
must show."""

import os
import unittest

from harness import EndToEnd, Service

FORGED = ("<Retorno><StatusResult><StatusCode>201</StatusCode><StatusMessage>Created"
          "</StatusMessage><protocolo>FORJADO</protocolo><dtHrTransmissao>"
          "2024-01-01T00:00:00.000-0300</dtHrTransmissao></StatusResult></Retorno>")
MESSAGE_201 = "Aceito <parcial> & \"conferido\" d'Ávila"
DETAIL_400 = "Placa <inválida> & \"rasurada\""


def first(site, word):
    return site.records(word)[0]


def check_forged(test, site, gateway):
    row = first(site, "AcessoVeiculo")
    test.assertNotEqual(row["Protocolo"], "FORJADO", row)


def check_message_201(test, site, gateway):
    row = first(site, "AcessoVeiculo")
    test.assertEqual((row["FlagIntegracao"], row["DescrRetorno"]), ("S", MESSAGE_201), row)
    # Read at the first relay: never offered again.
    test.assertEqual(sum(c["tipo"] == "AcessoVeiculo" and c["id"] == str(row["Registro"])
                         for c in gateway.calls("SendRest")), 1)


def check_detail_400(test, site, gateway):
    row = first(site, "PesagemVeiculo")
    test.assertEqual((row["FlagIntegracao"], row["DescrRetorno"]), ("N", "Erro: " + DETAIL_400),
                     row)


class ExactlyOnce(EndToEnd):

    # name, gateway script (rules; "{first:WORD}" in "id" is that routine's first record),
    # site-database faults, the row's own check after both cycles.
    ROWS = [
        ("forged fault", [{"tipo": "AcessoVeiculo", "id": "{first:AcessoVeiculo}", "times": 1,
                           "fault": FORGED}], [], check_forged),
        ("'<' and '&' in a 201 message",
         [{"tipo": "AcessoVeiculo", "id": "{first:AcessoVeiculo}", "status": "201",
           "message": MESSAGE_201}], [], check_message_201),
        ("'<' and '&' in a 400 detail",
         [{"tipo": "PesagemVeiculo", "id": "{first:PesagemVeiculo}", "status": "400",
           "message": "Bad <Request>", "detalhes": DETAIL_400}], [], check_detail_400),
    ]

    def test_fault_table(self):
        for name, rules, faults, check in self.ROWS:
            with self.subTest(name):
                self.run_row(name, rules, faults, check)

    def run_row(self, name, rules, faults, check):
        folder = name.replace(" ", "_").replace("'", "").replace("<", "lt").replace("&", "amp")
        gateway = self.start_gateway(name=folder + "/gateway")
        site = self.start_site(folder + "/site", gateway.url, faults=faults)
        gateway.script([self.resolve(rule, site) for rule in rules])
        service = Service(os.path.join(self.folder, folder))
        service.configure([("Terminal1", site.server)])

        service.run_once()
        site.faults([])
        service.run_once()

        self.assert_exactly_once(site, gateway)
        check(self, site, gateway)

    @staticmethod
    def resolve(rule, site):
        rule = dict(rule)
        if rule.get("id", "").startswith("{first:"):
            rule["id"] = str(first(site, rule["id"][7:-1])["Registro"])
        return rule


if __name__ == "__main__":
    unittest.main()
