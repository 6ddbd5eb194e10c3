#!/usr/bin/env python3
"""TLS on the link against a TLS server of Python's ssl module on loopback,
with certificates from a test CA made for the run: the handshake, the host
name and CA checks, and a server that does not speak TLS."""
import os
import socket
import ssl
import sys
import tempfile
import threading

from harness import BIN, ROOT, TESTBIN, Peer, check, expect_equal, main, run

sys.path.insert(0, os.path.join(ROOT, "tools"))
from test_ca import make_ca  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
PROBE = os.path.join(TESTBIN, "linkprobe")
CERTS = tempfile.mkdtemp(prefix="zmtls-")
CA, CERT, KEY = make_ca(CERTS)
OTHER_CA = make_ca(os.path.join(CERTS, "other"))[0]


class TlsServer:
    """Greets, echoes one line back in capitals, closes. `got` holds what it
    received in the clear (inside TLS); `error` the handshake's failure."""

    def __init__(self):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(CERT, KEY)
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.got, self.error = b"", None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        raw, _ = self.srv.accept()
        raw.settimeout(20)
        try:
            c = self.ctx.wrap_socket(raw, server_side=True)
            c.sendall(b"200 secret greeting\r\n")
            while not self.got.endswith(b"\n"):
                d = c.recv(100)
                if not d:
                    break
                self.got += d
            c.sendall(self.got.upper())
            c.close()
        except (ssl.SSLError, OSError) as e:
            self.error = str(e)
            raw.close()

    def finish(self):
        self.thread.join(30)
        self.srv.close()


def probe(port, *ops):
    code, out, err = run([TCPPORT, "127.0.0.1", str(port), PROBE, *ops])
    check(code == 0, f"exit code {code}: {err}")
    return out


def verified_session_reads_and_writes_plain_bytes():
    for tls_arg in ["localhost," + CA, "127.0.0.1," + CA]:
        s = TlsServer()
        out = probe(s.port, "tls:" + tls_arg, "line:100", "send:hello there", "line:100")
        s.finish()
        expect_equal("tls ok\nline 19 200 secret greeting\nsend 0\nline 11 HELLO THERE\n", out)
        expect_equal(b"hello there\r\n", s.got)


def refused_certificates_send_nothing():
    cases = [("wrong.example.org," + CA, "certificate verify failed"),
             ("localhost," + OTHER_CA, "certificate verify failed"),
             ("localhost", "certificate verify failed")]  # the system's store knows no test CA
    for tls_arg, want in cases:
        s = TlsServer()
        out = probe(s.port, "tls:" + tls_arg, "send:the password", "line:100")
        s.finish()
        lines = out.splitlines()
        check(lines[0].startswith("tls FAILED TLS: " + want), f"{tls_arg}: {out}")
        check(int(lines[1].split()[1]) < 0, f"{tls_arg}: a send after the failure: {out}")
        expect_equal(b"", s.got, f"{tls_arg}: nothing reached the server")


def no_verify_for_a_test_server():
    s = TlsServer()
    out = probe(s.port, "tls:wrong.example.org,noverify", "line:100")
    s.finish()
    expect_equal("tls ok\nline 19 200 secret greeting\n", out)


def server_without_tls():
    # A plain server greets in the clear: the handshake fails at once with
    # a reason, nothing is sent in the clear.
    peer = Peer("send 200 plain news server\ndrain\n")
    out = probe(peer.port, "tls:localhost," + CA, "send:AUTHINFO PASS secret")
    ok, complaints = peer.finish()
    check(out.startswith("tls FAILED TLS: handshake failed"), out)
    t = peer.transcript()
    check("secret" not in t and "AUTHINFO" not in t, t)


CASES = {f.__name__: f for f in [
    verified_session_reads_and_writes_plain_bytes, refused_certificates_send_nothing,
    no_verify_for_a_test_server, server_without_tls]}

if __name__ == "__main__":
    main(CASES)
