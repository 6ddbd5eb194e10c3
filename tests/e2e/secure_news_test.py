#!/usr/bin/env python3
"""zm_nntp over TLS with AUTHINFO against INN's reader (nnrpd) with a
certificate of a test CA made for the run: fetching and posting with
STARTTLS and with TLS from the first byte, a password holding "#" and a blank, and the refusals (refused login,
wrong host name, no login without TLS), each with its line."""
import os
import sys
import tempfile

import inn
from harness import BIN, ROOT, WorkDir, check, expect_equal, main, run

sys.path.insert(0, os.path.join(ROOT, "tools"))
from test_ca import make_ca  # noqa: E402
from tls_servers import TlsNnrpd  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
KEY = [(1.0, b"\n")]
CERTS = tempfile.mkdtemp(prefix="zmtlsnews-")
CA, CERT, KEY_FILE = make_ca(CERTS)
USER, PASSWORD = "joe", "pw#1 x"


class Work(WorkDir):
    def __init__(self, rc):
        super().__init__("zmtlsnews-")
        self.write("zm_nntp.rc", rc)
        os.chmod(self.p("zm_nntp.rc"), 0o600)

    def nntp(self, address, port, code=0):
        got, out, err = run([TCPPORT, address, str(port), os.path.join(BIN, "zm_nntp")],
                            stdin_chunks=KEY, cwd=self.path, timeout=120)
        check(got == code, f"exit code {got}, want {code}: {out}{err}")
        check(PASSWORD not in out + err, "the password is never shown")
        return out


def rc(group, extra=""):
    return (f"$tls_ca: {CA}\n$authinfo_user: {USER}\n$authinfo_pass: \"{PASSWORD}\"\n"
            f"{extra}{group} 0\n")


def fetches_and_posts_over_tls_with_authinfo():
    g = inn.unique("tls")
    inn.newgroup(g)
    c = inn.Nntp()
    c.post(g, "first")
    c.post(g, "second")
    c.close()
    for implicit, address, extra in [(False, "localhost", "$tls: starttls\n"),
                                     (True, "tls:localhost", "")]:
        server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf(), implicit=implicit)
        try:
            w = Work(rc(g, extra))
            subject = f"posted over TLS {address}"
            w.write("spool/n0000.out", f"From: Joe <joe@example.org>\nNewsgroups: {g}\n"
                                       f"Subject: {subject}\n\nbody\n")
            out = w.nntp(address, server.port)
            check("281" in out, out)
            expect_equal([], [n for n in w.spool() if n.endswith(".out")], "posted")
            data = w.read("spool/n0001.msg")
            check(b"Subject: first" in data and b"Subject: second" in data, data)
            w.done()
            c = inn.Nntp()
            check(c.find(g, subject) is not None, "the post is on the server")
            c.close()
        finally:
            server.stop()


def refusals_send_nothing():
    g = inn.unique("tlsno")
    inn.newgroup(g)
    server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf())
    try:
        cases = [  # settings, exit code, line
            ("$tls: starttls\n", 2, f"AUTHINFO: the server refused the login {USER}", "other pw"),
            ("$tls: starttls\n$tls_host: wrong.example.org\n", 1,
             "TLS: certificate verify failed: hostname mismatch", PASSWORD),
            ("", 2, "AUTHINFO: the password is not sent without TLS ($tls: starttls, or"
                    " $authinfo_plaintext: allow-INSECURE)", PASSWORD),
        ]
        for extra, code, line, password in cases:
            w = Work(rc(g, extra).replace(PASSWORD, password))
            out = w.nntp("localhost", server.port, code=code)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check(not os.path.exists(w.p("spool/n0001.msg")), "nothing fetched")
            w.done()
    finally:
        server.stop()


CASES = {c.__name__: c for c in [fetches_and_posts_over_tls_with_authinfo, refusals_send_nothing]}

if __name__ == "__main__":
    main(CASES)
