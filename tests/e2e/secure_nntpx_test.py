#!/usr/bin/env python3
"""zm_nntpx over TLS with AUTHINFO against INN's reader (nnrpd, a test CA's
certificate, ckpasswd): posting and fetching with STARTTLS and with TLS
from the first byte; the refusals (a wrong password, a wrong host name, a
login without TLS), and a plain-text server at a "tls:" address: each ends
255 with its line, nothing fetched or posted, the files kept."""
import os
import sys
import tempfile

import inn
from harness import BIN, ROOT, Peer, WorkDir, check, expect_equal, main, run
from nntpx_test import entries, subjects

sys.path.insert(0, os.path.join(ROOT, "tools"))
from test_ca import make_ca, test_cas  # noqa: E402
from tls_servers import TlsNnrpd  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
CERTS = tempfile.mkdtemp(prefix="zmtlsnx-")
CA, CERT, KEY_FILE = make_ca(CERTS)
USER, PASSWORD = "joe", "pw#1 x"


def cfg(extra="", password=PASSWORD):
    return (f"logfile: nx.log\ntimeout: 20\ntls_ca: {CA}\nauthinfo_user: {USER}\n"
            f"authinfo_pass: \"{password}\"\n{extra}")


class Work(WorkDir):
    def __init__(self, settings, rc):
        super().__init__("zmtlsnx-")
        self.write("zm_tcp.cfg", settings)
        os.chmod(self.p("zm_tcp.cfg"), 0o600)
        self.write("zm_nntp.rc", rc)

    def nntpx(self, address, port, code=0, args=()):
        got, out, err = run([TCPPORT, address, str(port), os.path.join(BIN, "zm_nntpx"), *args],
                            cwd=self.path, timeout=120)
        check(got == code, f"exit code {got}, want {code}: {out}{err}")
        log = self.read("nx.log").decode("latin-1") if os.path.exists(self.p("nx.log")) else ""
        check(PASSWORD not in out + err + log, "the password is never shown or logged")
        return out


def batch(subject, g):
    article = f"From: Joe <joe@example.org>\nNewsgroups: {g}\nSubject: {subject}\n\nbody\n"
    return f"#! rnews {len(article)}\n{article}"


def posts_and_fetches_over_tls_with_authinfo():
    g = inn.unique("nxtls")
    inn.newgroup(g)
    c = inn.Nntp()
    c.post(g, "first")
    c.post(g, "second")
    c.close()
    for implicit, address, extra in [(False, "localhost", "tls: starttls\n"),
                                     (True, "tls:localhost", "")]:
        server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf(), implicit=implicit)
        try:
            w = Work(cfg(extra), f"{g} 1\n")
            subject = f"posted by zm_nntpx over TLS {address}"
            w.write("spool/n0001.out", batch(subject, g))
            out = w.nntpx(address, server.port)
            check("281" in out, out)
            expect_equal([], [n for n in w.spool() if n.endswith(".out")], "posted")
            got = subjects(entries(w.read("spool/n0001.msg")))
            check("first" in got and "second" in got, got)
            expect_equal(f"n0001\t{g}\tun\n", w.read("spool/active").decode())
            w.done()
            c = inn.Nntp()
            check(c.find(g, subject) is not None, "the post is on the server")
            c.close()
        finally:
            server.stop()


def refusals_send_nothing():
    g = inn.unique("nxtlsno")
    inn.newgroup(g)
    server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf())
    try:
        cases = [  # settings, line
            (cfg("tls: starttls\n", "other pw"), f"!Error AUTHINFO: the server refused the login {USER}"),
            (cfg("tls: starttls\ntls_host: wrong.example.org\n"),
             "!Error TLS: certificate verify failed: hostname mismatch"),
            (cfg(), "!Error AUTHINFO: the password is not sent without TLS (tls: starttls, or"
                    " authinfo_plaintext: allow-INSECURE)"),
        ]
        for settings, line in cases:
            rc = f"{g} 1\n"
            w = Work(settings, rc)
            out_file = batch("never posted", g)
            w.write("spool/n0001.out", out_file)
            out = w.nntpx("localhost", server.port, code=255)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check(line in w.read("nx.log").decode().splitlines(), "logged")
            expect_equal(out_file.encode(), w.read("spool/n0001.out"), "the outgoing batch kept")
            expect_equal(rc.encode(), w.read("zm_nntp.rc"), "zm_nntp.rc untouched")
            expect_equal(["n0001.out"], w.spool(), "nothing fetched")
            w.done()
    finally:
        server.stop()


def plain_server_at_a_tls_address_is_refused():
    # A server that answers in plain text where TLS was asked for: the
    # handshake fails, and no command (not even QUIT) goes out.
    peer = Peer("send 200 plain text here\nskipto *\npause 1\nclose\n")
    rc = "alt.test 1\n"
    w = Work("logfile: nx.log\ntimeout: 5\n", rc)
    out_file = batch("never posted", "alt.test")
    w.write("spool/n0001.out", out_file)
    w.write("get", "<a@x>\n")
    out = w.nntpx("tls:localhost", peer.port, code=255)
    check(any(l.startswith("!Error TLS: ") for l in out.splitlines()), out)
    peer.finish()
    sent = peer.transcript()
    for word in ("GROUP", "POST", "ARTICLE", "QUIT"):
        check(word not in sent, f"{word} sent in the clear: {sent}")
    expect_equal(out_file.encode(), w.read("spool/n0001.out"), "the outgoing batch kept")
    expect_equal(rc.encode(), w.read("zm_nntp.rc"), "zm_nntp.rc untouched")
    expect_equal(b"<a@x>\n", w.read("get"), "the getfile untouched")
    w.done()


def fingerprint(cert):
    import subprocess
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return "sha256:" + out.strip().split("=", 1)[1]


def password_from_a_command_and_a_pinned_certificate():
    """The AUTHINFO password from a command, the server's certificate pinned
    in place of a CA, the line that says what is secured; and what is refused
    with them: nothing fetched, nothing posted, the files as they were."""
    g = inn.unique("nxpin")
    inn.newgroup(g)
    c = inn.Nntp()
    c.post(g, "pinned")
    c.close()
    other_ca = test_cas("zmtlsnxother-")[3]
    pin = fingerprint(CERT)
    wrong_pin = "sha256:" + "00" * 32
    base = f"logfile: nx.log\ntimeout: 20\nauthinfo_user: {USER}\nauthinfo_pass_command: ./pw.sh\n"
    for implicit, address, mode in [(False, "localhost", "tls: starttls\n"), (True, "tls:localhost", "")]:
        server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf(), implicit=implicit)
        try:
            cases = [  # settings, password the command gives (None: it fails), exit code, line
                (f"tls_fingerprint: {pin}\n", PASSWORD, 0,
                 "TLS: TLSv1.3, ", "the certificate is the pinned one (tls_fingerprint:)"),
                (f"tls_ca: {CA}\n", PASSWORD, 0, "TLS: ", f"localhost verified by the CA file {CA} (tls_ca:)"),
                (f"tls_fingerprint: {wrong_pin}\n", PASSWORD, 255,
                 f"!Error TLS: certificate verify failed: not the pinned certificate (the server's is {pin})", ""),
                # nnrpd sends its CA along: "self-signed certificate in certificate chain"
                (f"tls_ca: {other_ca}\n", PASSWORD, 255, "!Error TLS: certificate verify failed: ", ""),
                ("tls_ca: /nonexistent/ca.pem\n", PASSWORD, 4,
                 "!Error Cannot read tls_ca: /nonexistent/ca.pem (no such file)", ""),
                (f"tls_fingerprint: {pin}\n", None, 4,
                 "!Error authinfo_pass_command: the command failed (exit code 1)", ""),
                (f"tls_fingerprint: {pin}\n", "wrong", 255,
                 f"!Error AUTHINFO: the server refused the login {USER}", ""),
            ]
            for extra, password, code, line, secured in cases:
                rc = f"{g} 1\n"
                w = Work(mode + base + extra, rc)
                w.write("pw.sh", "#!/bin/sh\n" + (f"printf '%s\\n' '{password}'\n" if password else "exit 1\n"))
                os.chmod(w.p("pw.sh"), 0o700)
                out_file = batch(f"pinned post {address} {code}", g)
                w.write("spool/n0001.out", out_file)
                out = w.nntpx(address, server.port, code=code)
                what = f"{address} {extra!r} {password!r}"
                check(any(l.startswith(line) and secured in l for l in out.splitlines()),
                      f"{what}: {line!r} in {out}")
                if code == 0:
                    check(b"Subject: pinned" in w.read("spool/n0001.msg"), what)
                    expect_equal([], [n for n in w.spool() if n.endswith(".out")], what + ": posted")
                else:
                    expect_equal(["n0001.out"], w.spool(), what + ": nothing fetched, the post kept")
                    expect_equal(rc.encode(), w.read("zm_nntp.rc"), what + ": zm_nntp.rc as it was")
                w.done()
        finally:
            server.stop()


def setup_check_writes_nothing():
    """-S against the plain server and the TLS one: greeting, TLS, login,
    CAPABILITIES shown, QUIT; nothing posted or fetched, zm_nntp.rc, history
    and the spool as they were, the lock of a session at work left alone."""
    g = inn.unique("nxcheck")
    inn.newgroup(g)
    c = inn.Nntp()
    c.post(g, "never fetched")
    c.close()
    server = TlsNnrpd(CA, CERT, KEY_FILE, USER, PASSWORD, inn.conf())
    try:
        cases = [  # settings, port, exit code, lines shown
            ("logfile: nx.log\ntimeout: 20\n", inn.port(), 0,
             ["The server offers:", "  READER",
              "Check: the server greets with 200 (posting allowed); nothing posted or fetched"]),
            (cfg("tls: starttls\n"), server.port, 0,
             ["The server offers:", "  READER", "Check: the server greets with 200 (posting allowed) over TLS;"
              f" logged in as {USER}; nothing posted or fetched"]),
            (cfg("tls: starttls\n", "other pw"), server.port, 255,
             [f"!Error AUTHINFO: the server refused the login {USER}"]),
        ]
        for settings, port, code, lines in cases:
            files = {"zm_nntp.rc": f"{g} 1\n", "history": "<old@x> 1\n", "get": "<a@x>\n",
                     "spool/n0001.out": batch("never posted", g),
                     "zm.lck": f"{os.getpid()} a session at work\n"}
            w = Work(settings, files["zm_nntp.rc"])
            for name, text in files.items():
                w.write(name, text)
            out = w.nntpx("localhost", port, code=code, args=["-S"])
            shown = out.splitlines()
            check(all(l in shown for l in lines), f"{lines} in {out}")
            check(code == 0 or "The server offers:" not in shown, f"nothing asked after a refused login: {out}")
            for name, text in files.items():
                expect_equal(text.encode(), w.read(name), f"{name} as it was")
            expect_equal(["n0001.out"], w.spool(), "nothing fetched")
            check(lines[-1] in w.read("nx.log").decode().splitlines(), "the check is logged")
            w.done()
    finally:
        server.stop()


CASES = {c.__name__: c for c in [posts_and_fetches_over_tls_with_authinfo, refusals_send_nothing,
                                 setup_check_writes_nothing,
                                 plain_server_at_a_tls_address_is_refused,
                                 password_from_a_command_and_a_pinned_certificate]}

if __name__ == "__main__":
    main(CASES)
