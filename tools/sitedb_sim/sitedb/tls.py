"""TLS as SQL Server speaks it under TDS 7.x: the handshake travels inside PRELOGIN packets,
then TLS records flow bare on the socket, carrying the TDS packets. When the pre-login
settled on "login only", TLS ends once the LOGIN7 packet is read, and the rest of the
session is clear again.

Also the test certificates (made afresh with the openssl program) and the check of what
crossed the wire in clear."""

import os
import ssl
import subprocess

from . import tds

# Pre-login ENCRYPTION option values.
ENCRYPT_OFF = 0x00  # supported; from the server: only the login is encrypted
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03

# Raw bytes kept per connection for the clear-text check: the login fits many times over.
WIRE_KEPT = 256 * 1024


class Channel:
    """The client's byte stream: the socket itself, or TLS over it once negotiated. It keeps
    the first bytes received as they crossed the wire."""

    def __init__(self, sock):
        self.sock = sock
        self.tls = None
        self.incoming = None
        self.outgoing = None
        self.wire = bytearray()

    def fileno(self):
        return self.sock.fileno()

    def shutdown(self, how):
        self.sock.shutdown(how)

    def close(self):
        self.sock.close()

    def _raw(self, n):
        data = self.sock.recv(n)
        if len(self.wire) < WIRE_KEPT:
            self.wire += data[: WIRE_KEPT - len(self.wire)]
        return data

    def recv(self, n):
        if self.tls is None:
            return self._raw(n)
        while True:
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                data = self._raw(16384)
                if not data:
                    return b""
                self.incoming.write(data)
            except ssl.SSLZeroReturnError:
                return b""

    def pending(self):
        return self.tls is not None and self.tls.pending() > 0

    def sendall(self, data):
        if self.tls is None:
            self.sock.sendall(data)
            return
        self.tls.write(data)
        self.sock.sendall(self.outgoing.read())

    def start_tls(self, context, packet_size):
        """The server's side of the handshake, each flight in PRELOGIN packets. Raises
        ssl.SSLError (the client refused or spoke nonsense) or tds.Disconnected (the client
        hung up, as a driver does when it dislikes the certificate)."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = context.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            ptype, payload = tds.recv_message(self)
            if ptype != tds.PRELOGIN:
                raise tds.ProtocolError("packet type 0x%02X during the TLS handshake" % ptype)
            incoming.write(payload)
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            except ssl.SSLError:
                out = outgoing.read()  # the alert, if any, so that the client hears why
                if out:
                    self.sock.sendall(tds.packets(tds.PRELOGIN, out, packet_size))
                raise
            out = outgoing.read()
            if out:
                self.sock.sendall(tds.packets(tds.PRELOGIN, out, packet_size))
            if done:
                break
        self.tls, self.incoming, self.outgoing = obj, incoming, outgoing
        return obj.version()

    def stop_tls(self):
        """Back to clear text (login-only encryption); nothing is pending by then."""
        self.tls = self.incoming = self.outgoing = None


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # TDS 7.x servers speak TLS 1.2 at most: in TLS 1.3 the server's session tickets would
    # follow the handshake after the client already left the PRELOGIN framing.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


def obscured_password(password):
    """The password as LOGIN7 carries it: UTF-16LE, each byte's nibbles swapped, XOR 0xA5."""
    return bytes((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5 for b in password.encode("utf-16-le"))


def password_in_clear(wire, password):
    """Whether the password crossed in clear: in LOGIN7's form or as plain text."""
    if not password:
        return False
    forms = (obscured_password(password), password.encode("utf-16-le"), password.encode("utf-8"))
    return any(form in wire for form in forms)


# ---- test certificates -------------------------------------------------------------------

CERTIFICATES = {
    # name: (authority, subject alternative names, days valid; negative: already expired)
    "valido": ("ca", "DNS:localhost,IP:127.0.0.1", 30),
    "outra-autoridade": ("outra-ca", "DNS:localhost,IP:127.0.0.1", 30),
    "outro-nome": ("ca", "DNS:sitedb.invalid", 30),
    "vencido": ("ca", "DNS:localhost,IP:127.0.0.1", -1),
}


def make_certificates(folder):
    """Two test authorities (ca.pem, outra-ca.pem) and the server certificates above, as
    NAME.pem and NAME.key, made afresh with the openssl program; keys are owner-only."""
    os.makedirs(folder, exist_ok=True)

    def openssl(*args):
        subprocess.run(
            ("openssl",) + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
        )

    def path(name, ext):
        return os.path.join(folder, name + ext)

    old = os.umask(0o077)
    try:
        for ca, title in (("ca", "Sitedb Test CA"), ("outra-ca", "Other Test CA")):
            openssl(
                "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(ca, ".key"),
                "-out", path(ca, ".pem"), "-subj", "/CN=" + title, "-days", "30",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            )  # fmt: skip
        for name, (ca, san, days) in CERTIFICATES.items():
            cn = san.split(",")[0][4:]
            ext = path(name, ".ext")
            with open(ext, "w", encoding="ascii") as f:
                f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % san)
            openssl(
                "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name, ".key"),
                "-out", path(name, ".csr"), "-subj", "/CN=" + cn,
            )  # fmt: skip
            openssl(
                "x509", "-req", "-in", path(name, ".csr"), "-CA", path(ca, ".pem"),
                "-CAkey", path(ca, ".key"), "-CAcreateserial", "-days", str(days),
                "-extfile", ext, "-out", path(name, ".pem"),
            )  # fmt: skip
            os.remove(ext)
            os.remove(path(name, ".csr"))
    finally:
        os.umask(old)
    return folder
