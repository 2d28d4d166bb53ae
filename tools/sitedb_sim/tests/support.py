"""Shared fixtures: a fresh site database from schema.sql and seed.sql, and a running
simulator process on a free port."""

import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCHEMA = os.path.join(ROOT, "schema.sql")
SEED = os.path.join(ROOT, "seed.sql")
SIMULATOR = os.path.join(ROOT, "sitedb_sim.py")

if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

import sitedb_sim  # noqa: E402


def fresh_database(folder, seed=True):
    path = os.path.join(folder, "site.db")
    sitedb_sim.create_database(
        path, SCHEMA, SEED if seed else None, "http://127.0.0.1:9/gw", "https://portal.test"
    )
    return path


class Simulator:
    """The simulator as a separate process, as the service's tests run it."""

    def __init__(self, db, *options):
        self.folder = tempfile.mkdtemp(prefix="sitedb-sim-")
        self.port_file = os.path.join(self.folder, "port")
        self.log_file = os.path.join(self.folder, "log")
        self.process = subprocess.Popen(
            [
                sys.executable,
                SIMULATOR,
                "--db",
                db,
                "--port",
                "0",
                "--port-file",
                self.port_file,
                "--log",
                self.log_file,
                *options,
            ]
        )
        deadline = time.monotonic() + 20
        while not os.path.exists(self.port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("simulator did not start")
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.port = int(f.read())

    def connection_string(self, user="u", password="p", database="site"):
        return (
            "Driver=FreeTDS;Server=127.0.0.1;Port=%d;Database=%s;UID=%s;PWD=%s;TDS_Version=7.4;"
            "ClientCharset=UTF-8" % (self.port, database, user, password)
        )

    def log(self):
        with open(self.log_file, encoding="utf-8") as f:
            return f.read()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            # Fail the test, but leave no simulator behind to hold the runner's output open.
            self.process.kill()
            self.process.wait()
            raise
