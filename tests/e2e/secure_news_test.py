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
from test_ca import make_ca, test_cas  # noqa: E402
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


def fingerprint(cert):
    import subprocess
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return "sha256:" + out.strip().split("=", 1)[1]


def password_from_a_command_and_a_pinned_certificate():
    """The news password from a command, the server's certificate pinned in
    place of a CA; and what is refused with them: nothing fetched, nothing
    posted, zm_nntp.rc as it was."""
    g = inn.unique("pin")
    inn.newgroup(g)
    c = inn.Nntp()
    c.post(g, "pinned")
    c.close()
    other_ca = test_cas("zmtlsnewsother-")[3]
    pin = fingerprint(CERT)
    wrong_pin = "sha256:" + "00" * 32
    base = (f"$authinfo_user: {USER}\n$authinfo_pass_command: ./pw.sh\n")
    for implicit, address, mode in [(False, "localhost", "$tls: starttls\n"), (True, "tls:localhost", "")]:
        server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf(), implicit=implicit)
        try:
            cases = [  # settings, password the command gives (None: it fails), exit code, line
                (f"$tls_fingerprint: {pin}\n", PASSWORD, 0, "TLS: TLSv1.3, "),
                (f"$tls_ca: {CA}\n", PASSWORD, 0, f"localhost verified by the CA file {CA} ($tls_ca:)"),
                (f"$tls_fingerprint: {wrong_pin}\n", PASSWORD, 1,
                 f"TLS: certificate verify failed: not the pinned certificate (the server's is {pin})"),
                # nnrpd sends its CA along: "self-signed certificate in certificate chain"
                (f"$tls_ca: {other_ca}\n", PASSWORD, 1, "TLS: certificate verify failed: "),
                ("$tls_ca: /nonexistent/ca.pem\n", PASSWORD, 4, "Cannot read $tls_ca: /nonexistent/ca.pem (no such file)"),
                (f"$tls_fingerprint: {pin}\n", None, 4, "$authinfo_pass_command: the command failed (exit code 1)"),
                (f"$tls_fingerprint: {pin}\n", "wrong", 2, f"AUTHINFO: the server refused the login {USER}"),
            ]
            for extra, password, code, line in cases:
                text = mode + base + extra + f"{g} 0\n"
                w = Work(text)
                w.write("pw.sh", "#!/bin/sh\n" + (f"printf '%s\\n' '{password}'\n" if password else "exit 1\n"))
                os.chmod(w.p("pw.sh"), 0o700)
                w.write("spool/n0000.out", f"From: Joe <joe@example.org>\nNewsgroups: {g}\n"
                                           f"Subject: pinned post {address} {code}\n\nbody\n")
                out = w.nntp(address, server.port, code=code)
                what = f"{address} {extra!r} {password!r}"
                check(any(line in l for l in out.splitlines()), f"{what}: {line!r} in {out}")
                if code == 0:
                    check(b"Subject: pinned" in w.read("spool/n0001.msg"), what)
                    expect_equal([], [n for n in w.spool() if n.endswith(".out")], what + ": posted")
                else:
                    expect_equal(["n0000.out"], w.spool(), what + ": nothing fetched, the post kept")
                    expect_equal(text.replace("\n", "\r\n").encode(), w.read("zm_nntp.rc").replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"),
                                 what + ": zm_nntp.rc as it was")
                w.done()
        finally:
            server.stop()


CASES = {c.__name__: c for c in [fetches_and_posts_over_tls_with_authinfo, refusals_send_nothing,
                                 password_from_a_command_and_a_pinned_certificate]}

if __name__ == "__main__":
    main(CASES)
