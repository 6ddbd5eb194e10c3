#!/usr/bin/env python3
"""The mail clients over TLS against real servers with certificates of a
test CA made for the run: dovecot (POP3 with TLS from the first byte and
STLS) and aiosmtpd (submission with STARTTLS and AUTH); and the refusals
(wrong host name, unknown CA, refused login, no STARTTLS), each with its
line and nothing of the session sent."""
import os
import sys

from harness import BIN, ROOT, WorkDir, check, expect_equal, main, run

sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402
from test_ca import test_cas  # noqa: E402
from tls_servers import TlsDovecot, TlsSmtpd  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
KEY = [(1.0, b"\n")]  # cuts the error display's countdown short
CA, CERT, KEY_FILE, OTHER_CA = test_cas("zmtlsmail-")
PASSWORD = "s3c#ret Pw"  # a "#" and a blank: written in quotes
MAILS = [b"From: alice@example.org\nSubject: first\n\nhello\n",
         b"From: bob@example.org\nSubject: second\n\nline\n"]


class Work(WorkDir):
    def __init__(self, cfg):
        super().__init__("zmtlsmail-")
        self.write("zm_tcp.cfg", cfg)
        os.chmod(self.p("zm_tcp.cfg"), 0o600)

    def client(self, program, address, port, code=0):
        got, out, err = run([TCPPORT, address, str(port), os.path.join(BIN, program)],
                            stdin_chunks=KEY, cwd=self.path, timeout=90)
        check(got == code, f"{program} exit code {got}, want {code}: {out}{err}")
        check(PASSWORD not in out + err, "the password is never shown")
        return out


def pop_cfg(extra):
    return (f'user: {Dovecot.USER}@example.org\npass: "{PASSWORD}"  # quoted\ntimeout: 20\n'
            f"keepMail: 1\ntls_ca: {CA}\n" + extra)


def pop_over_tls_fetches_each_mail_once():
    server = TlsDovecot(CERT, KEY_FILE, password=PASSWORD)
    try:
        server.deliver(MAILS[0])
        # TLS from the first byte ("tls:" address), then STLS on the plain port.
        cases = [("tls:localhost", server.tls_port, ""), ("localhost", server.port, "tls: starttls\n")]
        for address, port, extra in cases:
            w = Work(pop_cfg(extra))
            w.client("zm_inbox", address, port)
            expect_equal(server.stored(), len(w.spool()), address)
            server.deliver(MAILS[1])
            out = w.client("zm_inbox", address, port)
            check("was fetched before" in out, out)
            got = [w.read("spool/" + n) for n in w.spool()]
            expect_equal(server.stored(), len(got), f"{address}: each mail once")
            expect_equal(1, sum(g.endswith(b"hello\n") for g in got), got)
            w.done()
        expect_equal(3, server.stored(), "mail is left on the server")
    finally:
        server.stop()


def pop_refusals_send_nothing():
    server = TlsDovecot(CERT, KEY_FILE, password=PASSWORD)
    plain = Dovecot(password=PASSWORD)
    try:
        server.deliver(MAILS[0])
        plain.deliver(MAILS[0])
        cases = [  # address, port, settings, exit code, line
            ("tls:localhost", server.tls_port, "tls_host: wrong.example.org\n", 1,
             "TLS: certificate verify failed: hostname mismatch"),
            ("tls:localhost", server.tls_port, f"tls_ca: {OTHER_CA}\n", 1,
             "TLS: certificate verify failed: unable to get local issuer certificate"),
            ("localhost", server.port, "tls: starttls\ntls_host: wrong.example.org\n", 1,
             "TLS: certificate verify failed: hostname mismatch"),
            ("localhost", plain.port, "tls: starttls\n", 2,
             "TLS: the server does not offer STLS; nothing more is sent"),
        ]
        for address, port, extra, code, line in cases:
            w = Work(pop_cfg("").replace(f"tls_ca: {CA}\n", "") + (f"tls_ca: {CA}\n" if "tls_ca" not in extra else "") + extra)
            out = w.client("zm_inbox", address, port, code=code)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check("+OK" not in out.split(line)[1], "nothing after the refusal: " + out)
            expect_equal([], w.spool())
            w.done()
        expect_equal(1, server.stored())
        expect_equal(1, plain.stored())
        check("Login" not in open(os.path.join(plain.dir, "dovecot.log")).read(),
              "no login without TLS")
    finally:
        server.stop()
        plain.stop()


SMTP_USER = "joe@example.org"


def smtp_cfg(extra):
    return (f"user: joe\npop_server: example.org\nHELO: pc.example.org\ntimeout: 20\n"
            f'smtp_login: {SMTP_USER}\nsmtp_password: "{PASSWORD}"\ntls_ca: {CA}\n' + extra)


def write_mail(w):
    w.write("spool/m0000.out", "From: Joe <joe@example.org>\nTo: alice@example.org\n"
                               "Subject: submitted\n\nbody\n")


def smtp_submission_with_tls_and_auth():
    cases = [  # starttls server, address, settings
        (True, "localhost", "tls: starttls\nsmtp_auth: PLAIN\n"),
        (True, "localhost", "tls: starttls\nsmtp_auth: LOGIN\n"),
        (False, "tls:localhost", "smtp_auth: plain\n"),
    ]
    for starttls, address, extra in cases:
        server = TlsSmtpd(CERT, KEY_FILE, SMTP_USER, PASSWORD, starttls=starttls, implicit=not starttls)
        w = Work(smtp_cfg(extra))
        try:
            write_mail(w)
            out = w.client("zm_smtp", address, server.port)
            check("235" in out, out)
            expect_equal([], w.spool(), "the sent file is deleted")
            msgs = server.messages()
            expect_equal(1, len(msgs), extra)
            expect_equal("submitted", msgs[0]["Subject"])
            w.done()
        finally:
            server.stop()


def smtp_refusals_send_nothing():
    cases = [  # server mode, settings, exit code, line
        ("starttls", "tls: starttls\nsmtp_auth: PLAIN\ntls_host: wrong.example.org\n", 1,
         "TLS: certificate verify failed: hostname mismatch"),
        ("starttls", f"tls: starttls\nsmtp_auth: PLAIN\ntls_ca: {OTHER_CA}\n", 1,
         "TLS: certificate verify failed: unable to get local issuer certificate"),
        ("plain", "tls: starttls\nsmtp_auth: PLAIN\n", 2,
         "TLS: the server does not offer STARTTLS; nothing more is sent"),
        ("starttls", "smtp_auth: PLAIN\n", 2,
         "AUTH: the password is not sent without TLS (tls: starttls, or smtp_auth_plaintext: allow-INSECURE)"),
        ("wrongpw", "tls: starttls\nsmtp_auth: LOGIN\n", 2,
         "AUTH: the server refused the login " + SMTP_USER + " (LOGIN)"),
    ]
    for mode, extra, code, line in cases:
        server = TlsSmtpd(CERT, KEY_FILE, SMTP_USER, "other" if mode == "wrongpw" else PASSWORD,
                          starttls=mode != "plain")
        cfg = smtp_cfg("")
        if "tls_ca:" in extra:
            cfg = cfg.replace(f"tls_ca: {CA}\n", "")
        w = Work(cfg + extra)
        try:
            write_mail(w)
            out = w.client("zm_smtp", "localhost", server.port, code=code)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check("MAIL FROM" not in out, out)
            expect_equal(["m0000.out"], w.spool(), "the file is kept")
            expect_equal(0, len(server.messages()))
            w.done()
        finally:
            server.stop()


CASES = {c.__name__: c for c in [
    pop_over_tls_fetches_each_mail_once, pop_refusals_send_nothing,
    smtp_submission_with_tls_and_auth, smtp_refusals_send_nothing]}

if __name__ == "__main__":
    main(CASES)
