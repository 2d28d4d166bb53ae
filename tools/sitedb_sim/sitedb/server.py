"""The TCP server: one thread per client connection, each speaking TDS to one engine
session. Every request is answered, with an error when it cannot be served; only a fault
rule or the client closes a connection."""

import itertools
import json
import select
import socket
import socketserver
import sys
import threading
import time
import traceback

from . import engine, procedures, tds, tls
from .errors import SqlError, login_failed

SERVER_NAME = "SITEDB"


class Config:
    def __init__(
        self,
        db_path,
        user="u",
        password="p",
        database="site",
        faults=None,
        log=None,
        server_name=SERVER_NAME,
        tls_context=None,
        record=None,
    ):
        self.db_path = db_path
        self.user = user
        self.password = password
        self.database = database
        # What @@SERVERNAME answers: the server's own name, whatever address reached it.
        self.server_name = server_name
        self.faults = faults
        self.log = log or sys.stderr
        self.log_lock = threading.Lock()
        # With a certificate the server can encrypt; without, it answers "not supported".
        self.tls_context = tls_context
        # A JSON line per login attempt: how it was protected, whether the password crossed
        # the wire in clear.
        self.record = record


class Connection:
    def __init__(self, sock, config, spid):
        self.sock = tls.Channel(sock)
        self.encryption = None  # None, "login" or "session" once the pre-login settled it
        self.tls_version = None
        self.config = config
        self.spid = spid
        self.packet_size = 4096
        self.session = None
        self.procedures = procedures.registry()

    def log(self, text):
        line = "%s [%d] %s\n" % (
            time.strftime("%H:%M:%S"),
            self.spid,
            text.replace("\r", " ").replace("\n", " "),
        )
        with self.config.log_lock:
            self.config.log.write(line)
            self.config.log.flush()

    def send(self, payload, tokens=True):
        if tokens:
            payload = tds.finish(payload)
        self.sock.sendall(tds.packets(tds.REPLY, payload, self.packet_size))

    def serve(self):
        try:
            while True:
                ptype, payload = tds.recv_message(self.sock)
                if not self.handle(ptype, payload):
                    break
        except (tds.Disconnected, ConnectionError, OSError):
            pass
        except Exception as e:  # one broken request ends its connection, never the simulator
            if not isinstance(e, tds.ProtocolError):
                self.log("internal error: %s" % traceback.format_exc())
            self.log("protocol error: %s" % e)
            try:
                err = SqlError(
                    4002,
                    "The incoming tabular data stream (TDS) protocol stream is incorrect. %s" % e,
                    cls=16,
                )
                self.send(tds.error(err, SERVER_NAME) + tds.done(tds.DONE_ERROR))
            except OSError:
                pass
        finally:
            self.close()

    def close(self):
        if self.session is not None:
            self.session.close()
            self.session = None
        try:
            self.sock.close()
        except OSError:
            pass

    # ---- dispatch ----------------------------------------------------------------------

    def handle(self, ptype, payload):
        """Answer one request; False ends the connection."""
        if ptype == tds.PRELOGIN:
            return self.prelogin(payload)
        if ptype == tds.LOGIN7:
            return self.login(payload)
        if ptype == tds.ATTENTION:
            self.send(tds.done(tds.DONE_ATTN))
            return True
        if self.session is None:
            raise tds.ProtocolError("request type 0x%02X before login" % ptype)
        if ptype == tds.SQL_BATCH:
            text = tds.skip_all_headers(payload).decode("utf-16-le", "replace")
            self.log("batch: %s" % text)
            return self.guarded(text, lambda: self.batch(text))
        if ptype == tds.RPC:
            try:
                calls = tds.parse_rpc(payload)
            except SqlError as e:
                self.send(tds.error(e, SERVER_NAME) + tds.done(tds.DONE_ERROR, kind=tds.DONEPROC))
                return True
            names = ", ".join("%s(%s)" % (n, ", ".join(_show(p) for p in ps)) for n, ps in calls)
            self.log("rpc: %s" % names)
            return self.guarded(" ".join(n for n, _ in calls), lambda: self.rpc(calls))
        if ptype == tds.TRANSACTION_MANAGER:
            self.send(self.transaction(payload))
            return True
        err = SqlError(4002, "The simulator does not serve TDS packets of type 0x%02X." % ptype)
        self.send(tds.error(err, SERVER_NAME) + tds.done(tds.DONE_ERROR))
        return True

    def guarded(self, text, answer):
        """Apply fault rules, then answer; a simulator fault becomes an error reply."""
        try:
            rule = self.config.faults.next_request(text) if self.config.faults else None
        except Exception as e:  # a broken control file must show up in the client, not hang it
            rule = None
            self.send(
                tds.error(SqlError(50000, "Fault control file unreadable: %s" % e), SERVER_NAME)
                + tds.done(tds.DONE_ERROR)
            )
            return True
        if rule is not None:
            self.log("fault %s on: %s" % (rule.action, text[:200]))
            if rule.action == "drop":
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return False
            if rule.action == "fail":
                err = SqlError(rule.number, rule.message, cls=rule.cls)
                self.send(tds.error(err, SERVER_NAME) + tds.done(tds.DONE_ERROR))
                return True
            if rule.action == "stall" and not self.stall(rule.seconds):
                return True
        try:
            self.send(answer())
        except SqlError as e:
            self.send(tds.error(e, SERVER_NAME) + tds.done(tds.DONE_ERROR))
        except (OSError, tds.Disconnected):
            raise
        except Exception as e:
            self.log("internal error: %s" % traceback.format_exc())
            err = SqlError(
                50000,
                "Internal error of the site-database simulator: %s: %s" % (type(e).__name__, e),
            )
            self.send(tds.error(err, SERVER_NAME) + tds.done(tds.DONE_ERROR))
        return True

    def stall(self, seconds):
        """Wait before answering. An ATTENTION (the client's time-out) cancels the request:
        answered with DONE_ATTN, and False says the request is not to run."""
        ready = self.sock.pending() or select.select([self.sock], [], [], seconds)[0]
        if not ready:
            return True
        ptype, _ = tds.recv_message(self.sock)
        if ptype == tds.ATTENTION:
            self.log("attention: request cancelled")
            self.send(tds.done(tds.DONE_ATTN))
            return False
        raise tds.ProtocolError("request type 0x%02X while another runs" % ptype)

    # ---- login ---------------------------------------------------------------------------

    def prelogin(self, payload):
        """Answer the encryption option as SQL Server does; with a certificate and a client
        that can encrypt, run the TLS handshake inside PRELOGIN packets."""
        options = tds.parse_prelogin(payload)
        client = options.get(1, b"\x02")[:1] or b"\x02"
        client = client[0]
        if self.config.tls_context is None or client == tls.ENCRYPT_NOT_SUP:
            answer = tls.ENCRYPT_NOT_SUP
        elif client == tls.ENCRYPT_OFF:
            answer = tls.ENCRYPT_OFF  # the login alone is encrypted
        else:
            answer = tls.ENCRYPT_ON
        self.log("prelogin: client encryption %d, answered %d" % (client, answer))
        self.send(tds.prelogin_reply(answer), tokens=False)
        if answer == tls.ENCRYPT_NOT_SUP:
            return True
        try:
            self.tls_version = self.sock.start_tls(self.config.tls_context, self.packet_size)
        except Exception as e:  # a refused certificate ends here: the client gave up
            reason = "client closed the connection" if isinstance(e, tds.Disconnected) else e
            self.log("TLS handshake failed: %s" % reason)
            self.write_record({"event": "handshake failed", "reason": str(reason)})
            return False
        self.encryption = "login" if answer == tls.ENCRYPT_OFF else "session"
        self.log("TLS handshake done (%s), encryption: %s" % (self.tls_version, self.encryption))
        return True

    def write_record(self, entry):
        if not self.config.record:
            return
        with self.config.log_lock:
            with open(self.config.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def login(self, payload):
        encrypted = self.sock.tls is not None
        if self.encryption == "login":
            self.sock.stop_tls()
        fields = tds.parse_login7(payload)
        self.write_record(
            {
                "event": "login",
                "user": fields["user"],
                "login_encrypted": encrypted,
                "session_encrypted": self.encryption == "session",
                "tls": self.tls_version,
                "password_in_clear": tls.password_in_clear(self.sock.wire, fields["password"]),
            }
        )
        if fields["packet_size"]:
            self.packet_size = max(512, min(fields["packet_size"], 32767))
        self.log(
            "login: user %r, database %r, application %r"
            % (fields["user"], fields["database"], fields["app"])
        )
        cfg = self.config
        if fields["version"] >> 24 < 0x72:
            err = SqlError(
                18456,
                "Login failed for user '%s'. The site-database simulator speaks TDS 7.2 or later "
                "(TDS_Version=7.4)." % fields["user"],
                cls=14,
            )
            self.send(tds.error(err, SERVER_NAME) + tds.done(tds.DONE_ERROR))
            return False
        if (cfg.user is not None and fields["user"] != cfg.user) or (
            cfg.password is not None and fields["password"] != cfg.password
        ):
            self.log("login failed for %r" % fields["user"])
            self.send(
                tds.error(login_failed(fields["user"]), SERVER_NAME) + tds.done(tds.DONE_ERROR)
            )
            return False
        database = fields["database"] or cfg.database or "site"
        if cfg.database and database.lower() != cfg.database.lower():
            err = SqlError(
                4060,
                'Cannot open database "%s" requested by the login. The login failed.' % database,
                cls=11,
            )
            self.send(
                tds.error(err, SERVER_NAME)
                + tds.error(login_failed(fields["user"]), SERVER_NAME)
                + tds.done(tds.DONE_ERROR)
            )
            return False
        try:
            self.session = engine.Session(
                cfg.db_path, self.procedures, spid=self.spid, database=cfg.database
            )
            self.session.server_name = cfg.server_name
            self.session.current_database = database
        except SqlError as e:
            self.send(tds.error(e, SERVER_NAME) + tds.done(tds.DONE_ERROR))
            return False
        out = tds.envchange(1, database, "master")
        out += tds.info(5701, "Changed database context to '%s'." % database, SERVER_NAME, state=2)
        out += tds.envchange_collation()
        out += tds.envchange(2, "us_english", "")
        out += tds.info(5703, "Changed language setting to us_english.", SERVER_NAME)
        out += tds.loginack()
        out += tds.envchange(4, str(self.packet_size), str(self.packet_size))
        out += tds.done()
        self.send(out)
        return True

    # ---- requests ------------------------------------------------------------------------

    def batch(self, text):
        try:
            outcomes, _ = self.session.execute_batch(text)
            return encode(outcomes, tds.DONE) or tds.done()
        except engine.BatchFailed as f:
            self.log("error %d: %s" % (f.error.number, f.error.message))
            return (
                encode(f.outcomes, tds.DONE)
                + tds.error(f.error, SERVER_NAME)
                + tds.done(tds.DONE_ERROR)
            )

    def rpc(self, calls):
        out = b""
        for name, params in calls:
            try:
                result = self.session.call_procedure(name, params)
            except engine.BatchFailed as f:
                self.log("error %d: %s" % (f.error.number, f.error.message))
                out += encode(f.outcomes, tds.DONEINPROC) + tds.error(f.error, SERVER_NAME, name)
                out += tds.done(tds.DONE_ERROR, tds.CMD_EXECUTE, kind=tds.DONEPROC)
                continue
            except SqlError as e:
                self.log("error %d: %s" % (e.number, e.message))
                out += tds.error(e, SERVER_NAME, name) + tds.done(
                    tds.DONE_ERROR, tds.CMD_EXECUTE, kind=tds.DONEPROC
                )
                continue
            out += encode(result.outcomes, tds.DONEINPROC)
            out += tds.returnstatus(result.status)
            for ordinal, pname, sqltype, value in result.outputs:
                out += tds.returnvalue(ordinal, pname, sqltype or _guess(value), value)
            out += tds.done(tds.DONE_FINAL, tds.CMD_EXECUTE, kind=tds.DONEPROC)
        return out

    def transaction(self, payload):
        body = tds.skip_all_headers(payload)
        request = int.from_bytes(body[:2], "little") if len(body) >= 2 else 0
        conn = self.session.conn
        descriptor = 0x100 + self.spid
        if request == 5:  # begin
            if not conn.in_transaction:
                conn.execute("BEGIN")
            return tds.envchange_transaction(8, descriptor) + tds.done()
        if request in (7, 8):  # commit, rollback
            if conn.in_transaction:
                conn.execute("COMMIT" if request == 7 else "ROLLBACK")
            out = tds.envchange_transaction(9 if request == 7 else 10, descriptor)
            name_len = body[2] if len(body) > 2 else 0
            flags_at = 3 + name_len * 2
            if len(body) > flags_at and body[flags_at] & 0x01:  # and begin a new one
                conn.execute("BEGIN")
                out += tds.envchange_transaction(8, descriptor)
            return out + tds.done()
        return tds.done()


def _guess(value):
    from .sqltypes import infer_type

    return infer_type([value])


def _show(param):
    value = param.value
    if isinstance(value, str) and len(value) > 80:
        value = value[:77] + "..."
    return "%s%r%s" % (
        param.name + "=" if param.name else "",
        value,
        " OUTPUT" if param.output else "",
    )


def encode(outcomes, kind):
    out = []
    for o in outcomes:
        if isinstance(o, engine.ResultSet):
            out.append(tds.colmetadata(o.columns))
            out.extend(tds.row(o.columns, r) for r in o.rows)
        else:
            status = tds.DONE_COUNT if o.count is not None else tds.DONE_FINAL
            out.append(tds.done(status, o.cmd, o.count or 0, kind))
    return b"".join(out)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, config):
        self.config = config
        self.spids = itertools.count(51)
        self.live = set()
        self.live_lock = threading.Lock()
        super().__init__(address, _Handler)

    def close_connections(self):
        with self.live_lock:
            for sock in list(self.live):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        with server.live_lock:
            server.live.add(self.request)
        try:
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            Connection(self.request, server.config, next(server.spids)).serve()
        finally:
            with server.live_lock:
                server.live.discard(self.request)
