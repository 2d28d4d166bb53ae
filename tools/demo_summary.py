#!/usr/bin/env python3
"""What a demo run relayed: per routine, the records of the site database and
how each ended, the refusals with their reasons, the database log's errors,
the gateway's calls, and where the text log and the dumps are.

    demo_summary.py SITE_DB GATEWAY_LOG RUN_FOLDER

SITE_DB is the simulator's SQLite file (opened read-only), GATEWAY_LOG the
gateway simulator's JSON-lines log, RUN_FOLDER the service's folder (with
DemoLog/ and DemoXml/ in it).
"""

import glob
import json
import os
import sqlite3
import sys

TABLES = [
    ("Georreferenciamento", "TavGeorreferenciamentoEnv"),
    ("Indisponibilidade", "TavIndisponibilidadeEquipamento"),
    ("CredenciamentoVeiculo", "TavCredenciamentoVeiculo"),
    ("CredenciamentoPessoa", "TavCredenciamentoPessoa"),
    ("AcessoPessoa", "TavAcessoPessoa"),
    ("AcessoVeiculo", "TavAcessoVeiculo"),
    ("AgendamentoNavio", "TavAgendamentoNavio"),
    ("LiberacaoNavio", "TavLiberacaoNavio"),
    ("PesagemVeiculo", "TavPesagemVeiculo"),
]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    db, gateway_log, run = argv
    conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    print()
    print("What the service relayed (site database %s):" % os.path.relpath(db))
    print("  %-22s %7s %10s %8s %8s" % ("routine", "records", "integrated", "refused", "pending"))
    refused = []
    for word, table in TABLES:
        rows = conn.execute(
            "SELECT Registro, FlagIntegracao, Protocolo, DescrRetorno FROM %s" % table
        ).fetchall()
        s = sum(1 for r in rows if r[1] == "S")
        n = [r for r in rows if r[1] == "N"]
        refused += [(word, r[0], r[3]) for r in n]
        print("  %-22s %7d %10d %8d %8d" % (word, len(rows), s, len(n), len(rows) - s - len(n)))
    for word, record, why in refused:
        print("  refused: %s %s: %s" % (word, record, why))
    sample = conn.execute(
        "SELECT Registro, Protocolo, DtIntegracao FROM TavAcessoVeiculo "
        "WHERE FlagIntegracao = 'S' ORDER BY Registro LIMIT 1"
    ).fetchone()
    if sample:
        print("  e.g. AcessoVeiculo %s: protocol %s at %s" % sample)
    errors = conn.execute("SELECT COUNT(*) FROM SisLogServico WHERE TipoLog = 'E'").fetchone()[0]
    print("  database log: %d error entr%s" % (errors, "y" if errors == 1 else "ies"))
    calls = []
    if os.path.exists(gateway_log):
        with open(gateway_log, encoding="utf-8") as f:
            calls = [json.loads(line)["operation"] for line in f if line.strip()]
    print(
        "Gateway received %d Autenticar and %d SendRest (%s)"
        % (calls.count("Autenticar"), calls.count("SendRest"), os.path.relpath(gateway_log))
    )
    logs = sorted(glob.glob(os.path.join(run, "DemoLog", "*.txt")))
    print("Text log: %s" % (logs[-1] if logs else "(none written)"))
    print("Dump files: %s" % os.path.join(run, "DemoXml"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
