#!/usr/bin/env python3
"""Site-database simulator: a SQL Server stand-in (TDS 7.4 on a loopback port) that keeps
the site database in an SQLite file. See README.md in this folder.

    python3 tools/sitedb_sim/sitedb_sim.py --db site.db --init schema.sql --seed seed.sql \\
        --port 0 --port-file port.txt
"""

import argparse
import os
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sitedb import faults, server, tls  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_GATEWAY_URL = "http://127.0.0.1:8080/WsTessaline"
DEFAULT_PORTAL_URL = "https://portal.example.test/recintos-ext/api"


def sql_text_value(text):
    """A text to be placed inside a quoted SQL literal of the seed file."""
    return text.replace("'", "''")


def create_database(
    path, schema, seed=None, gateway_url=DEFAULT_GATEWAY_URL, portal_url=DEFAULT_PORTAL_URL
):
    """A fresh site database at path: the schema, then the seed file (or files, in order)
    with their placeholders {{GATEWAY_URL}} and {{PORTAL_URL}} replaced."""
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    conn = sqlite3.connect(path)
    try:
        # WAL lets tests read the file while the simulator writes it.
        conn.execute("PRAGMA journal_mode = WAL")
        with open(schema, encoding="utf-8") as f:
            script = f.read()
        for name in [seed] if isinstance(seed, str) else seed or []:
            with open(name, encoding="utf-8") as f:
                text = f.read()
            text = text.replace("{{GATEWAY_URL}}", sql_text_value(gateway_url))
            text = text.replace("{{PORTAL_URL}}", sql_text_value(portal_url))
            script += "\n" + text
        conn.executescript("BEGIN;\n" + script + "\nCOMMIT;")
    finally:
        conn.close()


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def parse_args(argv):
    env = os.environ.get
    p = argparse.ArgumentParser(
        description="SQL Server stand-in for the site database (TDS 7.4 over SQLite)."
    )
    p.add_argument("--db", help="SQLite file holding the site database (required to serve)")
    p.add_argument(
        "--make-certs",
        metavar="DIR",
        help="write two test authorities and the test server certificates into DIR and exit",
    )
    p.add_argument("--tls-cert", help="server certificate (PEM): the server can then encrypt")
    p.add_argument("--tls-key", help="its private key (PEM)")
    p.add_argument(
        "--record", help="append a JSON line per login: encryption, password seen in clear"
    )
    p.add_argument(
        "--init", metavar="SCHEMA", help="create the database afresh from this schema file"
    )
    p.add_argument(
        "--seed",
        metavar="SEED",
        action="append",
        help="with --init: then run this data file (repeatable, run in order)",
    )
    p.add_argument(
        "--gateway-url",
        default=env("SITEDB_SIM_GATEWAY_URL", DEFAULT_GATEWAY_URL),
        help="replaces {{GATEWAY_URL}} in the seed file",
    )
    p.add_argument(
        "--portal-url",
        default=env("SITEDB_SIM_PORTAL_URL", DEFAULT_PORTAL_URL),
        help="replaces {{PORTAL_URL}} in the seed file",
    )
    p.add_argument("--create-only", action="store_true", help="create the database and exit")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument(
        "--port", type=int, default=int(env("SITEDB_SIM_PORT", "1433")), help="0 picks a free port"
    )
    p.add_argument("--port-file", help="write the port listened on to this file")
    p.add_argument("--user", default=env("SITEDB_SIM_USER", "u"), help="login accepted (default u)")
    p.add_argument(
        "--password", default=env("SITEDB_SIM_PASSWORD", "p"), help="its password (default p)"
    )
    p.add_argument(
        "--database",
        default=env("SITEDB_SIM_DATABASE", "site"),
        help="database name the login must ask for; empty accepts any (default site)",
    )
    p.add_argument(
        "--server-name",
        default=env("SITEDB_SIM_SERVER_NAME", "SITEDB"),
        help="what @@SERVERNAME answers (default SITEDB)",
    )
    p.add_argument(
        "--faults",
        default=env("SITEDB_SIM_FAULTS"),
        help="JSON fault control file, read per request",
    )
    p.add_argument(
        "--fail",
        action="append",
        default=[],
        metavar="MATCH=MESSAGE",
        help="fail requests containing MATCH with MESSAGE",
    )
    p.add_argument(
        "--stall",
        action="append",
        default=[],
        metavar="MATCH=SECONDS",
        help="stall requests containing MATCH",
    )
    p.add_argument(
        "--drop-on",
        action="append",
        default=[],
        metavar="MATCH",
        help="drop the connection on requests containing MATCH",
    )
    p.add_argument(
        "--drop-at",
        action="append",
        default=[],
        type=int,
        metavar="N",
        help="drop the connection at the Nth request",
    )
    p.add_argument(
        "--log", help="append one line per request to this file (default: standard error)"
    )
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.make_certs:
        tls.make_certificates(args.make_certs)
        return 0
    if not args.db:
        sys.exit("sitedb_sim: --db is required")
    if bool(args.tls_cert) != bool(args.tls_key):
        sys.exit("sitedb_sim: --tls-cert and --tls-key go together")
    if args.init:
        create_database(args.db, args.init, args.seed, args.gateway_url, args.portal_url)
    elif not os.path.exists(args.db):
        sys.exit("sitedb_sim: %s does not exist (use --init to create it)" % args.db)
    if args.create_only:
        return 0

    rules = faults.rules_from_options(args.fail, args.stall, args.drop_on, args.drop_at)
    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    config = server.Config(
        os.path.abspath(args.db),
        user=args.user,
        password=args.password,
        database=args.database or None,
        faults=faults.Faults(rules, args.faults),
        log=log,
        server_name=args.server_name,
        tls_context=tls.server_context(args.tls_cert, args.tls_key) if args.tls_cert else None,
        record=args.record,
    )
    srv = server.Server((args.host, args.port), config)
    port = srv.server_address[1]

    # The handlers only append to a list: an Event set from a handler can deadlock with the
    # main thread's own wait on it, which holds the Event's lock when the signal comes.
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    thread = threading.Thread(
        target=srv.serve_forever, args=(0.1,), name="sitedb-accept", daemon=True
    )
    thread.start()
    if args.port_file:
        write_port_file(args.port_file, port)
    log.write("sitedb_sim: listening on %s:%d, database %s\n" % (args.host, port, args.db))
    log.flush()
    try:
        while not stop:
            time.sleep(0.1)
    finally:
        srv.shutdown()
        srv.close_connections()
        srv.server_close()
        if args.port_file and os.path.exists(args.port_file):
            os.remove(args.port_file)
        log.write("sitedb_sim: stopped\n")
        log.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
