#!/usr/bin/env python3
"""End-to-end benchmark, run by hand (not in CI): the release build of the service, run
with /ONCE against both simulators, over a site whose only pending records are vehicle
accesses (copies of a seeded one, with its invoices; cameras by gate).

Measured on the service process alone (wait4 of the child; the peak through GNU time):
wall time, CPU time (user + system) and peak resident memory, for
  - a cycle with nothing pending (the fixed cost: start, connection, heartbeat, ...),
  - N records (default 1000) with PausaEnvio=0,
  - M records (default 20) with the real pause of 1 s before each relay,
  - a backlog of B records (default 20000) with PausaEnvio=0,
  - nothing pending and N records again with the gateway over HTTPS, its test authority
    trusted two ways: through CertificadosCA (a one-authority bundle), and added to the
    system's bundle, which the service trusts when CertificadosCA is unset (in a private
    mount namespace, unshare -rm, where a copy of that bundle with the test authority is
    mounted over it; where that is not allowed, the same copy through CertificadosCA),
and from these the CPU share of the process while it pauses, how peak memory grows with
the backlog (the pending records are read as a stream, so it should not), and the
per-record CPU of HTTPS over plain HTTP (every call opens its own connection, so each pays
a handshake).

Then one record answered with a gateway answer of A MB (default 30) in three forms: a
refusal whose StatusMessage is the bulk, a refusal with many Erros children, an acceptance
followed by many elements nobody reads. Each gives the peak above a run whose one record
gets the ordinary answer, and that as a multiple of the answer's size: the memory one
answer costs the whole process (transport, reading, logs, the integration log's binding).

  python3 bench/e2e/run.py [--build build/release] [--records 1000] [--paused 20]
                           [--backlog 20000] [--answer-mb 30] [--https-only]
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--records", type=int, default=1000)
    p.add_argument("--paused", type=int, default=20)
    p.add_argument("--backlog", type=int, default=20000, help="0 leaves the backlog run out")
    p.add_argument("--answer-mb", type=int, default=30,
                   help="size of the large answers; 0 leaves them out")
    p.add_argument("--keep", action="store_true", help="keep the run folders")
    p.add_argument("--https-only", action="store_true",
                   help="only the plain and HTTPS runs of --records (for repeated comparisons)")
    return p.parse_args()


ARGS = parse_args()
os.environ.setdefault("TAV_SERVICE", os.path.join(ARGS.build, "app", "tav-service"))
os.environ.setdefault("GATEWAY_SIM", os.path.join(ARGS.build, "tools", "gateway_sim",
                                                  "gateway_sim"))
os.environ.setdefault("SITEDB_SIM_DIR", os.path.join(ROOT, "tools", "sitedb_sim"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

TEMPLATE = 601  # a seeded vehicle access with two invoices, at a gate with two cameras


def only_vehicle_accesses(count):
    """A prepare step for harness.Site: every pending record removed, then count copies
    of the template vehicle access (and of its invoices) under new record numbers."""

    def prepare(db):
        conn = sqlite3.connect(db)
        try:
            columns = [r[1] for r in conn.execute("PRAGMA table_info(TavAcessoVeiculo)")]
            nfe = [r[1] for r in conn.execute("PRAGMA table_info(TavAcessoVeiculoNfe)")]
            conn.execute("CREATE TEMP TABLE t AS SELECT * FROM TavAcessoVeiculo WHERE Registro = ?",
                         (TEMPLATE,))
            conn.execute("CREATE TEMP TABLE tn AS SELECT * FROM TavAcessoVeiculoNfe "
                         "WHERE Registro = ?", (TEMPLATE,))
            for table in harness.TABLES.values():
                conn.execute("DELETE FROM %s" % table)
            conn.execute("DELETE FROM TavAcessoVeiculoNfe")

            def pick(cols, source):
                chosen = {"Registro": "n.i", "idEvento": "'BENCH-' || n.i"}
                return ", ".join(chosen.get(c, "%s.%s" % (source, c)) for c in cols)

            numbers = ("WITH RECURSIVE n(i) AS (SELECT 1 WHERE %d > 0 UNION ALL "
                       "SELECT i + 1 FROM n WHERE i < %d) " % (count, count))
            conn.execute(numbers + "INSERT INTO TavAcessoVeiculo (%s) SELECT %s FROM n, t"
                         % (", ".join(columns), pick(columns, "t")))
            conn.execute(numbers + "INSERT INTO TavAcessoVeiculoNfe (%s) SELECT %s FROM n, tn"
                         % (", ".join(nfe), pick(nfe, "tn")))
            conn.commit()
        finally:
            conn.close()

    return prepare


def system_bundle():
    """The bundle libcurl trusts when none is given (the system's store)."""
    try:
        return subprocess.run(["curl-config", "--ca"], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "/etc/ssl/certs/ca-certificates.crt"


def private_mounts():
    """Whether this user may mount in a namespace of its own (unshare -rm)."""
    try:
        return subprocess.run(["unshare", "-rm", "true"], stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def run_service(service, bundle_over=None):
    """Wall and CPU seconds and peak resident KiB of one /ONCE run of the service.

    The peak comes from GNU time, which starts the service from its own small
    process: a child forked from this script counts the script's memory in its
    peak (the kernel keeps the high-water mark of the copy it ran before exec).
    bundle_over: a bundle mounted over the system's for this run alone."""
    peak_file = os.path.join(service.folder, "peak.txt")
    command = ["/usr/bin/time", "-f", "%M", "-o", peak_file, service.exe, "/ONCE"]
    if bundle_over:
        command = ["unshare", "-rm", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
                   bundle_over, system_bundle()] + command
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=service.folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("the service failed: " + proc.stderr.read().decode("utf-8", "replace"))
    proc.stderr.close()
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def escaped(markup):
    return markup.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def large_answer(form, size):
    """A SendRest answer of about size bytes (UTF-8), the portal's answer carried as
    escaped text, in one of the three forms of the file comment."""
    head = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            '<SendRestResponse xmlns="http://tempuri.org/"><SendRestResult>')
    tail = "</SendRestResult></SendRestResponse></soap:Body></soap:Envelope>"
    if form == "message":
        start = "<Retorno><StatusResult><StatusCode>400</StatusCode><StatusMessage>"
        piece = escaped("Placa inválida no pátio &amp; portão; ")
        end = "</StatusMessage></StatusResult></Retorno>"
    elif form == "errors":
        start = ("<Retorno><StatusResult><StatusCode>400</StatusCode><StatusMessage>Rejeitado"
                 "</StatusMessage></StatusResult><Erros>")
        piece = escaped("<atributo>placa</atributo><detalhes>Placa inv&#225;lida no registro"
                        "</detalhes>")
        end = "</Erros></Retorno>"
    else:
        start = ("<Retorno><StatusResult><StatusCode>201</StatusCode><StatusMessage>Created"
                 "</StatusMessage><protocolo>PRT1</protocolo><dtHrTransmissao>"
                 "2024-03-05T09:07:02Z</dtHrTransmissao></StatusResult><Dados>")
        piece = escaped("<item><placa>ABC1D23</placa><peso>12345</peso></item>")
        end = "</Dados></Retorno>"
    fixed = len((head + escaped(start) + escaped(end) + tail).encode())
    count = max(size - fixed, 0) // len(piece.encode())
    return head + escaped(start) + piece * count + escaped(end) + tail


def answer_scenario(folder, body):
    """Peak resident KiB of a /ONCE run relaying one vehicle access; body, when given,
    is the gateway's whole answer to it."""
    os.makedirs(folder)
    gateway_folder = os.path.join(folder, "gateway")
    os.makedirs(gateway_folder)
    rules = None
    if body is not None:
        rules = [{"id": "1", "body": body, "contentType": "text/xml; charset=utf-8",
                  "http": 200}]
    gateway = harness.Gateway(gateway_folder, rules=rules)
    site_folder = os.path.join(folder, "site")
    os.makedirs(site_folder)
    site = harness.Site(site_folder, gateway.url, prepare=only_vehicle_accesses(1))
    try:
        service = harness.Service(folder)
        service.configure([("Terminal1", site.server)], pausa_ms=0, grava_xml=False)
        return run_service(service)[2]
    finally:
        site.stop()
        gateway.stop()


def scenario(folder, records, pausa_ms, https=None):
    """https: None for plain HTTP, "one" for the test authority alone through
    CertificadosCA, "system" for the system's bundle with the test authority added."""
    os.makedirs(folder)
    gateway_folder = os.path.join(folder, "gateway")
    os.makedirs(gateway_folder)
    extra = []
    tls = None
    bundle_over = None
    if https:
        pki = os.path.join(folder, "pki")
        subprocess.run([os.environ["GATEWAY_SIM"], "--make-certs", pki], check=True)
        tls = (os.path.join(pki, "valido.pem"), os.path.join(pki, "valido.key"))
        ca = os.path.join(pki, "ca.pem")
        if https == "system":
            bundle = os.path.join(pki, "system-and-test.pem")
            with open(bundle, "wb") as out:
                for part in (system_bundle(), ca):
                    with open(part, "rb") as f:
                        out.write(f.read().rstrip(b"\n") + b"\n")
            if private_mounts():
                bundle_over = bundle
            else:
                extra = ["CertificadosCA=" + bundle]
        else:
            extra = ["CertificadosCA=" + ca]
        # A bundle written less than 2 s before a call is parsed again by every call
        # until it is older (file times move in clock ticks); these runs measure the
        # settled state.
        made = time.monotonic()
    gateway = harness.Gateway(gateway_folder, tls=tls)
    site_folder = os.path.join(folder, "site")
    os.makedirs(site_folder)
    site = harness.Site(site_folder, gateway.url, prepare=only_vehicle_accesses(records))
    try:
        service = harness.Service(folder)
        service.configure([("Terminal1", site.server)], pausa_ms=pausa_ms, grava_xml=False,
                          extra=extra)
        if https:
            time.sleep(max(0.0, 2.5 - (time.monotonic() - made)))
        wall, cpu, rss = run_service(service, bundle_over)
        marked = site.query("SELECT COUNT(*) AS n FROM TavAcessoVeiculo "
                            "WHERE FlagIntegracao = 'S'")[0]["n"]
        if marked != records:
            raise RuntimeError("%d of %d records marked" % (marked, records))
        return wall, cpu, rss
    finally:
        site.stop()
        gateway.stop()


def main():
    for path in (os.environ["TAV_SERVICE"], os.environ["GATEWAY_SIM"]):
        if not os.path.exists(path):
            sys.exit("not built: %s (cmake --build --preset release)" % path)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is missing (scripts/setup installs it)")
    root = tempfile.mkdtemp(prefix="tav-bench-e2e-")
    try:
        system_label = "HTTPS, system bundle" if private_mounts() else \
            "HTTPS, system-sized bundle"
        runs = [("nothing pending", 0, 0, None),
                ("%d records, PausaEnvio=0" % ARGS.records, ARGS.records, 0, None),
                ("%d records, pause 1 s" % ARGS.paused, ARGS.paused, 1000, None),
                ("HTTPS, nothing pending", 0, 0, "one"),
                ("HTTPS, %d records" % ARGS.records, ARGS.records, 0, "one"),
                ("%s, nothing pending" % system_label, 0, 0, "system"),
                ("%s, %d records" % (system_label, ARGS.records), ARGS.records, 0, "system")]
        if ARGS.https_only:
            runs[2] = ("(left out)", 0, 0, None)
        if ARGS.backlog and not ARGS.https_only:
            runs.append(("%d records, PausaEnvio=0" % ARGS.backlog, ARGS.backlog, 0, None))
        results = []
        for i, (name, records, pausa, https) in enumerate(runs):
            if name == "(left out)":
                results.append(None)
                continue
            results.append(scenario(os.path.join(root, "run%d" % i), records, pausa, https))
        print("%-40s %9s %9s %12s %12s %10s" % ("service process", "wall s", "CPU s",
                                               "wall/rec ms", "CPU/rec ms", "peak RSS"))
        baseline = {None: 0, "one": 3, "system": 5}
        for (name, records, _, https), result in zip(runs, results):
            if result is None:
                continue
            wall, cpu, rss = result
            base_wall, base_cpu, _ = results[baseline[https]]
            per = ("%12.2f %12.3f" % ((wall - base_wall) * 1000 / records,
                                      (cpu - base_cpu) * 1000 / records)
                   if records else "%12s %12s" % ("-", "-"))
            print("%-40s %9.2f %9.3f %s %8.1f MB" % (name, wall, cpu, per, rss / 1024))
        # CPU spent while pausing: what the paused run used beyond the fixed cost and its
        # records' own work, over the time it paused.
        base_wall, base_cpu, _ = results[0]
        _, fast_cpu, _ = results[1]
        if results[2]:
            paused_wall, paused_cpu, _ = results[2]
            work = (fast_cpu - base_cpu) / ARGS.records * ARGS.paused
            pause_cpu = max(paused_cpu - base_cpu - work, 0.0)
            print("CPU share during the pauses: %.2f %% (%.3f s of CPU over %d s of pauses;"
                  " whole paused run %.2f %%)" % (100 * pause_cpu / ARGS.paused, pause_cpu,
                                                  ARGS.paused, 100 * paused_cpu / paused_wall))
        http_rec = (fast_cpu - base_cpu) / ARGS.records
        for label, base, run in (("one-authority bundle", 3, 4), (system_label[7:], 5, 6)):
            https_rec = (results[run][1] - results[base][1]) / ARGS.records
            print("CPU per record: HTTPS (%s) %.3f ms, HTTP %.3f ms, ratio %.2f"
                  % (label, https_rec * 1000, http_rec * 1000, https_rec / http_rec))
        if ARGS.backlog and not ARGS.https_only:
            print("Peak RSS at %d records / at %d records: %.2f" % (
                ARGS.backlog, ARGS.records, results[7][2] / results[1][2]))
        if ARGS.answer_mb and not ARGS.https_only:
            ordinary = answer_scenario(os.path.join(root, "answer"), None)
            print("One %d MB answer (peak above the ordinary answer's %.1f MB):"
                  % (ARGS.answer_mb, ordinary / 1024))
            for form in ("message", "errors", "echo"):
                body = large_answer(form, ARGS.answer_mb << 20)
                size = len(body.encode())
                peak = answer_scenario(os.path.join(root, "answer-" + form), body)
                print("  %-8s %6.1f MB, %.2f times the answer"
                      % (form, (peak - ordinary) / 1024, (peak - ordinary) * 1024 / size))
    finally:
        if not ARGS.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("run folders kept in " + root)


if __name__ == "__main__":
    main()
