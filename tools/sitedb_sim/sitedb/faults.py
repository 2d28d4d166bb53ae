"""Fault injection: rules that make a request fail, stall or lose its connection.

Rules come from the command line and from a JSON control file that is read again whenever
it changes, so a test can rewrite it between two runs of the service:

    {"rules": [
      {"match": "TavPreparaTabela", "action": "fail", "message": "Deadlock victim", "number": 1205},
      {"match": "TavAcessoVeiculoView", "action": "stall", "seconds": 40},
      {"match": "SisMonitoraServico", "action": "drop", "times": 1},
      {"at": 12, "action": "drop"}
    ]}

match: text looked for, without regard to case, in a batch's SQL or a procedure call's
name; at: the Nth request the simulator receives after login (all connections, from 1);
skip: let that many matching requests pass first; times: fire at most that often.
"""

import json
import os
import threading


class Rule:
    def __init__(self, entry):
        self.match = entry.get("match")
        self.at = entry.get("at")
        self.action = entry.get("action", "fail")
        if self.action not in ("fail", "stall", "drop"):
            raise ValueError("fault action must be fail, stall or drop, not %r" % self.action)
        if self.match is None and self.at is None:
            raise ValueError("a fault rule needs 'match' or 'at'")
        self.message = entry.get("message", "Falha simulada pelo simulador do banco do site.")
        self.number = int(entry.get("number", 50000))
        self.cls = int(entry.get("class", 16))
        self.seconds = float(entry.get("seconds", 0))
        self.skip = int(entry.get("skip", 0))
        self.times = entry.get("times")
        self.seen = 0
        self.fired = 0

    def applies(self, text, ordinal):
        if self.at is not None and int(self.at) != ordinal:
            return False
        if self.match is not None:
            if self.match.lower() not in text.lower():
                return False
        self.seen += 1
        if self.seen <= self.skip:
            return False
        if self.times is not None and self.fired >= int(self.times):
            return False
        self.fired += 1
        return True


def rules_from_options(fail=(), stall=(), drop_on=(), drop_at=()):
    """Rules for the --fail MATCH=MESSAGE, --stall MATCH=SECONDS, --drop-on MATCH and
    --drop-at N options."""
    entries = []
    for item in fail:
        match, _, message = item.partition("=")
        entries.append(
            {
                "match": match,
                "action": "fail",
                "message": message or "Falha simulada pelo simulador do banco do site.",
            }
        )
    for item in stall:
        match, _, seconds = item.partition("=")
        entries.append({"match": match, "action": "stall", "seconds": float(seconds or 0)})
    for match in drop_on:
        entries.append({"match": match, "action": "drop"})
    for n in drop_at:
        entries.append({"at": int(n), "action": "drop"})
    return entries


class Faults:
    def __init__(self, entries=(), control_file=None):
        self._fixed = [Rule(s) for s in entries]
        self._file = control_file
        self._file_stamp = None
        self._file_rules = []
        self._lock = threading.Lock()
        self.requests = 0

    def _reload(self):
        if not self._file:
            return
        try:
            st = os.stat(self._file)
            stamp = (st.st_mtime_ns, st.st_size)
        except OSError:
            stamp = None
        if stamp == self._file_stamp:
            return
        self._file_stamp = stamp
        if stamp is None:
            self._file_rules = []
            return
        with open(self._file, encoding="utf-8") as f:
            text = f.read()
        data = json.loads(text) if text.strip() else {}
        self._file_rules = [Rule(s) for s in data.get("rules", [])]

    def next_request(self, text):
        """Count one request and return the first rule that fires for it, or None."""
        with self._lock:
            self.requests += 1
            self._reload()
            for rule in self._fixed + self._file_rules:
                if rule.applies(text, self.requests):
                    return rule
        return None
