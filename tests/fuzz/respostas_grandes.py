#!/usr/bin/env python3
"""Writes large gateway answers into a folder, as seeds of the answers fuzz target: too big
to keep in the tree, made again at each configure. Each is about KB kilobytes (default
1024); the suite's 30-second run takes them at 64 KB, since an instrumented reading of a
1 MB answer takes seconds.

  python3 tests/fuzz/respostas_grandes.py FOLDER [KB]
"""

import os
import sys

ENVELOPE = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            '<SendRestResponse xmlns="http://tempuri.org/"><SendRestResult>')
FIM = '</SendRestResult></SendRestResponse></soap:Body></soap:Envelope>'


def escapa(markup):
    return markup.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def status(codigo, mensagem="", extra=""):
    return ("<StatusResult><StatusCode>%s</StatusCode><StatusMessage>%s</StatusMessage>%s"
            "</StatusResult>" % (codigo, mensagem, extra))


def main():
    pasta = sys.argv[1]
    os.makedirs(pasta, exist_ok=True)
    mega = 1024 * (int(sys.argv[2]) if len(sys.argv) > 2 else 1024)
    protocolo = "<protocolo>PRT1</protocolo><dtHrTransmissao>2024-03-05T09:07:02Z</dtHrTransmissao>"
    respostas = {
        # An acceptance after a long run of elements nobody reads.
        "grande_aceite_elementos": ENVELOPE + escapa(
            "<Retorno>" + "<x>1</x>" * (mega // 24) + status("201", "ok", protocolo) +
            "</Retorno>") + FIM,
        # A refusal whose message is the bulk, carried.
        "grande_recusa_mensagem": ENVELOPE + escapa(
            "<Retorno>" + status("400", "m" * (mega - 1024)) + "</Retorno>") + FIM,
        # Many Erros children, as markup in the result.
        "grande_erros": ENVELOPE + status("422") + "<Erros>" +
        "<atributo>placa</atributo><detalhes>d</detalhes>" * (mega // 50) + "</Erros>" + FIM,
        # Deep nesting around an acceptance, pretty-printed.
        "grande_aninhado": ENVELOPE + "<a>\n" * (mega // 16) + status("\n 201\n", "ok", protocolo) +
        "\n</a>" * (mega // 16) + FIM,
        # A 201 whose padding follows the document: not an answer.
        "grande_apos_documento": ENVELOPE + escapa("<Retorno>" + status("201", "", protocolo) +
                                                   "</Retorno>") + FIM + " " * (mega - 4096) + "<x/>",
    }
    for nome, texto in respostas.items():
        with open(os.path.join(pasta, nome), "wb") as f:
            f.write(texto.encode("utf-8")[:mega])


if __name__ == "__main__":
    main()
