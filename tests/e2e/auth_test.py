#!/usr/bin/env python3
"""Logins as a provider asks for them, against dovecot (POP3 and its
submission service) started for the test with certificates of a test CA:
SCRAM-SHA-256, PLAIN and LOGIN, OAUTHBEARER and XOAUTH2 with tokens checked
by a token introspection server of the test, over TLS from the first byte
and STLS/STARTTLS; passwords and tokens from a command; a pinned
certificate in place of a CA. The refusals (a wrong password, token or pin,
an unknown CA, a missing CA file, a failing command, a sender user: cannot
form) send nothing and keep every file. And the modes of the files the
programs rewrite."""
import os
import re
import stat
import subprocess
import sys

from harness import BIN, ROOT, Peer, WorkDir, check, expect_equal, main, run

sys.path.insert(0, os.path.join(ROOT, "tools"))
from test_ca import test_cas  # noqa: E402
from tls_servers import AuthDovecot  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
KEY = [(1.0, b"\n")]  # cuts the error display's countdown short
CA, CERT, KEY_FILE, OTHER_CA = test_cas("zmauth-")
PASSWORD = "s3c#ret Pw"
TOKEN = "good-token"
USER = "joe"
MAIL = b"From: alice@example.org\nSubject: hello\n\nbody\n"


def fingerprint(cert):
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return "sha256:" + out.strip().split("=", 1)[1]


class Work(WorkDir):
    def __init__(self, cfg):
        super().__init__("zmauth-")
        self.write("zm_tcp.cfg", cfg)
        os.chmod(self.p("zm_tcp.cfg"), 0o600)
        self.script("pw.sh", PASSWORD)
        self.script("token.sh", TOKEN)

    def script(self, name, secret, code=0):
        self.write(name, f"#!/bin/sh\nprintf '%s\\n' '{secret}'\nexit {code}\n")
        os.chmod(self.p(name), 0o700)

    def client(self, program, address, port, code=0):
        got, out, err = run([TCPPORT, address, str(port), os.path.join(BIN, program)],
                            stdin_chunks=KEY, cwd=self.path, timeout=90)
        check(got == code, f"{program} exit code {got}, want {code}: {out}{err}")
        for secret in (PASSWORD, TOKEN, "SECRET-OUTPUT"):
            check(secret not in out + err, f"{secret!r} is never shown: {out}")
        return out


def logins(server, mech):
    return server.log().count(f"method={mech}")


def pop_cfg(extra):
    return f"user: {USER}\ntimeout: 20\ntls_ca: {CA}\n" + extra


def pop_mechanisms_over_both_tls_modes():
    server = AuthDovecot(CERT, KEY_FILE, password=PASSWORD, token=TOKEN)
    try:
        modes = [("tls:localhost", server.tls_port, ""), ("localhost", server.port, "tls: starttls\n")]
        auths = [  # settings, the method the server logs
            (f'pass: "{PASSWORD}"\npop_auth: SCRAM-SHA-256\n', "SCRAM-SHA-256"),
            (f'pass: "{PASSWORD}"\npop_auth: plain\n', "PLAIN"),
            ("pass_command: ./pw.sh\npop_auth: auto\n", "SCRAM-SHA-256"),
            ("pass_command: ./pw.sh\n", "USER"),  # USER and PASS, as designed
            ("oauth_token_command: ./token.sh\npop_auth: OAUTHBEARER\n", "OAUTHBEARER"),
            ("oauth_token_command: ./token.sh\npop_auth: XOAUTH2\n", "XOAUTH2"),
            ("oauth_token_command: ./token.sh\npop_auth: auto\n", "OAUTHBEARER"),
        ]
        for address, port, tls in modes:
            for extra, method in auths:
                server.deliver(MAIL)
                before = logins(server, method) if method != "USER" else server.log().count("method=PLAIN")
                w = Work(pop_cfg(tls + extra))
                out = w.client("zm_inbox", address, port)
                what = f"{address} {extra!r}"
                check(f"TLS: TLSv1.3, " in out and f"localhost verified by the CA file {CA} (tls_ca:)" in out,
                      what + ": the line that says what is secured: " + out)
                expect_equal(["m0001.msg"], w.spool(), what)
                expect_equal(0, server.stored(), what + ": fetched and deleted")
                # dovecot logs USER/PASS as PLAIN
                after = logins(server, method) if method != "USER" else server.log().count("method=PLAIN")
                expect_equal(before + 1, after, what + ": the mechanism used\n" + server.log()[-800:])
                w.done()
    finally:
        server.stop()


def smtp_cfg(extra):
    return (f"user: {USER}@example.org\nHELO: pc.example.org\ntimeout: 20\n"
            f"tls_ca: {CA}\n" + extra)


def write_mail(w):
    w.write("spool/m0000.out", "From: Joe <joe@example.org>\nTo: alice@example.org\n"
                               "Subject: submitted\n\nbody\n")


def smtp_mechanisms_over_both_tls_modes():
    server = AuthDovecot(CERT, KEY_FILE, password=PASSWORD, token=TOKEN)
    try:
        modes = [("tls:localhost", server.submissions_port, ""),
                 ("localhost", server.submission_port, "tls: starttls\n")]
        auths = [
            (f'smtp_login: {USER}\nsmtp_password: "{PASSWORD}"\nsmtp_auth: SCRAM-SHA-256\n', "SCRAM-SHA-256"),
            (f'smtp_login: {USER}\npass: "{PASSWORD}"\nsmtp_auth: PLAIN\n', "PLAIN"),
            (f"smtp_login: {USER}\nsmtp_password_command: ./pw.sh\nsmtp_auth: LOGIN\n", "LOGIN"),
            (f"smtp_login: {USER}\nsmtp_password_command: ./pw.sh\nsmtp_auth: auto\n", "SCRAM-SHA-256"),
            (f"smtp_login: {USER}\noauth_token_command: ./token.sh\nsmtp_auth: OAUTHBEARER\n", "OAUTHBEARER"),
            (f"smtp_login: {USER}\noauth_token_command: ./token.sh\nsmtp_auth: XOAUTH2\n", "XOAUTH2"),
            (f"smtp_login: {USER}\noauth_token_command: ./token.sh\nsmtp_auth: auto\n", "OAUTHBEARER"),
        ]
        sent = 0
        for address, port, tls in modes:
            for extra, method in auths:
                before = logins(server, method)
                w = Work(smtp_cfg(tls + extra))
                write_mail(w)
                out = w.client("zm_smtp", address, port)
                what = f"{address} {extra!r}"
                check("localhost verified by the CA file" in out, what + ": " + out)
                expect_equal([], w.spool(), what + ": sent and deleted")
                sent += 1
                expect_equal(sent, len(server.messages()), what)
                expect_equal(before + 1, logins(server, method), what + ": the mechanism used")
                w.done()
        expect_equal("submitted", server.messages()[0]["Subject"])
    finally:
        server.stop()


def pins_in_place_of_a_ca():
    server = AuthDovecot(CERT, KEY_FILE, password=PASSWORD, token=TOKEN)
    pin = fingerprint(CERT)
    try:
        server.deliver(MAIL)
        for written in (pin, "sha256:" + pin[7:].replace(":", "").lower()):
            w = Work(f"user: {USER}\npass_command: ./pw.sh\npop_auth: auto\ntimeout: 20\n"
                     f"tls_fingerprint: {written}\n")
            out = w.client("zm_inbox", "tls:localhost", server.tls_port)
            check("the certificate is the pinned one (tls_fingerprint:)" in out, out)
            w.done()
        expect_equal(0, server.stored())
        w = Work(smtp_cfg(f"tls: starttls\nsmtp_login: {USER}\nsmtp_password_command: ./pw.sh\n"
                          f"smtp_auth: auto\ntls_fingerprint: {pin}\n").replace(f"tls_ca: {CA}\n", ""))
        write_mail(w)
        out = w.client("zm_smtp", "localhost", server.submission_port)
        check("the certificate is the pinned one (tls_fingerprint:)" in out, out)
        expect_equal(1, len(server.messages()))
        w.done()
    finally:
        server.stop()


def refusals_send_nothing_and_keep_files():
    server = AuthDovecot(CERT, KEY_FILE, password=PASSWORD, token=TOKEN)
    wrong_pin = "sha256:" + ":".join(["AB"] * 32)
    try:
        server.deliver(MAIL)
        pop = [  # address, port, settings, exit code, line
            ("tls:localhost", server.tls_port, 'pass: "wrong"\npop_auth: SCRAM-SHA-256\n', 2,
             f"AUTH: the server refused the login {USER} (SCRAM-SHA-256)"),
            ("tls:localhost", server.tls_port, "oauth_token_command: echo bad-token\npop_auth: OAUTHBEARER\n", 2,
             f"AUTH: the server refused the login {USER} (OAUTHBEARER)"),
            ("tls:localhost", server.tls_port, f"pass_command: ./pw.sh\ntls_fingerprint: {wrong_pin}\n", 1,
             f"TLS: certificate verify failed: not the pinned certificate (the server's is {fingerprint(CERT)})"),
            ("tls:localhost", server.tls_port, f"pass_command: ./pw.sh\ntls_ca: {OTHER_CA}\n", 1,
             "TLS: certificate verify failed: unable to get local issuer certificate"),
            ("tls:localhost", server.tls_port, "pass_command: ./pw.sh\ntls_ca: /nonexistent/ca.pem\n", 4,
             "Cannot read tls_ca: /nonexistent/ca.pem (no such file)"),
            ("tls:localhost", server.tls_port, "pass_command: echo SECRET-OUTPUT; exit 3\n", 4,
             "pass_command: the command failed (exit code 3)"),
            ("tls:localhost", server.tls_port, "pass_command: true\n", 4,
             "pass_command: the command gave no output"),
            ("tls:localhost", server.tls_port, "oauth_token_command: false\npop_auth: XOAUTH2\n", 4,
             "oauth_token_command: the command failed (exit code 1)"),
            ("localhost", server.port, 'pass: "x"\npop_auth: PLAIN\n', 2,
             "AUTH: the password is not sent without TLS (tls: starttls, or pop_auth_plaintext: allow-INSECURE)"),
        ]
        for address, port, extra, code, line in pop:
            cfg = pop_cfg(extra)
            if "tls_ca:" in extra or "tls_fingerprint:" in extra:
                cfg = cfg.replace(f"tls_ca: {CA}\n", "")
            w = Work(cfg)
            out = w.client("zm_inbox", address, port, code=code)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check("STAT" not in out and "RETR" not in out, out)
            expect_equal([], w.spool(), extra)
            check(not os.path.exists(w.p("zm_inbox.ids")), "nothing recorded")
            w.done()
        expect_equal(1, server.stored(), "the mail stays on the server")
        smtp = [
            ("localhost", server.submission_port,
             f"tls: starttls\nsmtp_login: {USER}\nsmtp_password: wrong\nsmtp_auth: PLAIN\n", 2,
             f"AUTH: the server refused the login {USER} (PLAIN)"),
            ("localhost", server.submission_port,
             f"tls: starttls\nsmtp_login: {USER}\nsmtp_password_command: ./pw.sh\nsmtp_auth: auto\n"
             f"tls_fingerprint: {wrong_pin}\n", 1,
             f"TLS: certificate verify failed: not the pinned certificate (the server's is {fingerprint(CERT)})"),
            ("localhost", server.submission_port,
             f"smtp_login: {USER}\nsmtp_password_command: ./pw.sh\nsmtp_auth: PLAIN\n", 2,
             "AUTH: the password is not sent without TLS (tls: starttls, or smtp_auth_plaintext: allow-INSECURE)"),
            ("localhost", server.submission_port,
             f"tls: starttls\nsmtp_login: {USER}\nsmtp_password_command: exit 2\nsmtp_auth: auto\n", 4,
             "smtp_password_command: the command failed (exit code 2)"),
        ]
        for address, port, extra, code, line in smtp:
            cfg = smtp_cfg(extra)
            if "tls_fingerprint:" in extra:
                cfg = cfg.replace(f"tls_ca: {CA}\n", "")
            w = Work(cfg)
            write_mail(w)
            out = w.client("zm_smtp", address, port, code=code)
            check(line in out.splitlines(), f"{line!r} in {out}")
            check("MAIL FROM" not in out, out)
            expect_equal(["m0000.out"], w.spool(), "the file is kept")
            w.done()
        expect_equal(0, len(server.messages()))
    finally:
        server.stop()


def senders_that_cannot_be_formed_or_are_refused():
    # user: without a domain and no pop_server: nothing is sent at all.
    for cfg, line in [
        ("user: joe\n", "user: joe gives no sender address (joe@): write user: joe@DOMAIN, "
                        "or pop_server: DOMAIN, in zm_tcp.cfg"),
        ("user:\npop_server: example.org\n", "user:  gives no sender address (@example.org): write "
                                             "user: NAME@DOMAIN, or pop_server: DOMAIN, in zm_tcp.cfg"),
    ]:
        w = Work(cfg)
        write_mail(w)
        peer = Peer("drain\n")
        out = w.client("zm_smtp", "localhost", peer.port, code=4)
        peer.finish()
        check(line in out.splitlines(), f"{line!r} in {out}")
        expect_equal("", peer.transcript().strip(), "nothing sent")
        expect_equal(["m0000.out"], w.spool())
        w.done()
    # A sender the server refuses: the sender and user: are named, not the mail.
    w = Work("user: joe@example.org\n")
    write_mail(w)
    w.write("spool/m0001.out", "To: bob@example.org\n\nsecond\n")
    peer = Peer("send 220 hi\nexpect EHLO localhost\nsend 502 no EHLO\nexpect RSET\nsend 250 ok\n"
                "expect MAIL FROM:<joe@example.org>\n"
                "send 553 5.7.1 sender not allowed\nexpect QUIT\nsend 221 bye\n")
    out = w.client("zm_smtp", "localhost", peer.port, code=2)
    ok, complaints = peer.finish()
    check(ok, complaints)
    check("The server refused the sender joe@example.org (user: in zm_tcp.cfg); the mails not sent "
          "stay in spool" in out.splitlines(), out)
    check("MAIL NOT SENT" not in out, out)
    expect_equal(["m0000.out", "m0001.out"], w.spool())
    w.done()


def the_tls_line_reaches_the_session_log():
    """zm_run's log copies the client's screen: the line that says what TLS
    secures is in it, the password is not."""
    server = AuthDovecot(CERT, KEY_FILE, password=PASSWORD, token=TOKEN)
    try:
        server.deliver(MAIL)
        w = Work(pop_cfg("pass_command: ./pw.sh\npop_auth: auto\n"))
        w.write("s.scr", f'LOG = ON\nOPENTCP "tls:localhost {server.tls_port}" "zm_inbox"\n'
                         'PRINT "code " + $ERRORLEVEL\n')
        got, out, err = run([os.path.join(BIN, "zm_run"), w.p("s.scr")], cwd=w.path, timeout=60)
        log = w.read("zm_run.log").decode("latin-1")
        # (In the log the child's line begins with the time of day.)
        tls = (r"TLS: TLSv1\.[23], [A-Z0-9_-]+; localhost verified by the CA file " + re.escape(CA) +
               r" \(tls_ca:\)\r?$")
        line = re.compile(r"^" + tls, re.M)
        logged = re.compile(r"^\d\d:\d\d:\d\d " + tls, re.M)
        check(line.search(out) and logged.search(log), f"{out}\n--- log\n{log}")
        check("code 0" in out, out)
        check(PASSWORD not in log and PASSWORD not in out, "the password is not in the log")
        expect_equal(["m0001.msg"], w.spool())
        w.done()
    finally:
        server.stop()


def readable_settings_warned_only_with_a_password_in_them():
    warning = "Warning: zm_tcp.cfg holds your password and can be read by other users (chmod 600 zm_tcp.cfg)"
    for cfg, warned in [("user: joe\npass: pw\n", True), ("user: joe\npass_command: ./pw.sh\n", False)]:
        w = Work(cfg)
        os.chmod(w.p("zm_tcp.cfg"), 0o644)
        peer = Peer("send -ERR not now\nexpect QUIT\nsend +OK bye\n")
        out = w.client("zm_inbox", "localhost", peer.port, code=2)
        peer.finish()
        expect_equal(warned, warning in out.splitlines(), f"{cfg!r}: {out}")
        w.done()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def modes_kept_across_rewrites():
    """Every program that rewrites a file keeps its mode; a new file that
    holds a password is its owner's alone."""
    old_mask = os.umask(0o022)
    try:
        cases = [  # what, program and arguments, file, content before (None: none), mode before, mode after
            ("MODIFY", ["zm_run", "s.scr"], "zm_tcp.cfg", "user: joe\npass: pw\ntimeout: 1\n", 0o600, 0o600,
             "MODIFY zm_tcp.cfg timeout: 20\n"),
            ("MODIFY", ["zm_run", "s.scr"], "zm_tcp.cfg", "user: joe\ntimeout: 1\n", 0o640, 0o640,
             "MODIFY zm_tcp.cfg timeout: 20\n"),
            ("MAKEFILE over a file", ["zm_run", "s.scr"], "zm_tcp.cfg", "old\n", 0o600, 0o600,
             'MAKEFILE zm_tcp.cfg "user: joe" "pass: pw"\n'),
            ("MAKEFILE, new, a password", ["zm_run", "s.scr"], "zm_tcp.cfg", None, None, 0o600,
             'MAKEFILE zm_tcp.cfg "user: joe" "pass: pw"\n'),
            ("MAKEFILE, new, an rc password", ["zm_run", "s.scr"], "zm_nntp.rc", None, None, 0o600,
             'MAKEFILE zm_nntp.rc "$authinfo_user: joe" "$authinfo_pass: pw"\n'),
            ("MAKEFILE, new, no password", ["zm_run", "s.scr"], "notes.txt", None, None, 0o644,
             'MAKEFILE notes.txt "hello"\n'),
        ]
        for what, cmd, name, before, mode_before, mode_after, script in cases:
            w = WorkDir("zmmode-")
            if before is not None:
                w.write(name, before)
                os.chmod(w.p(name), mode_before)
            w.write("s.scr", script)
            got, out, err = run([os.path.join(BIN, cmd[0]), w.p(cmd[1])], cwd=w.path, timeout=30)
            check(got == 1, f"{what}: exit {got} (1: no carrier at the end): {out}{err}")
            expect_equal(oct(mode_after), oct(mode(w.p(name))), f"{what}: mode of {name}")
            w.done()
        # zm_nntp rewrites zm_nntp.rc at the end of its run, with the news
        # password in it.
        w = WorkDir("zmmode-")
        w.write("zm_nntp.rc", "$authinfo_user: joe\n$authinfo_pass: pw\n$authinfo_plaintext: allow-INSECURE\n"
                              "grp 5\n")
        w.write("zm_nntp.grp", "new_groups:700101 000000\n")
        os.chmod(w.p("zm_nntp.rc"), 0o600)
        peer = Peer("send 200 ready\nexpect AUTHINFO USER joe\nsend 381 more\nexpect AUTHINFO PASS pw\n"
                    "send 281 ok\nexpect newgroups *\nsend 231 list\nsend .\nexpect GROUP grp\n"
                    "send 211 2 5 7 grp\nexpect STAT 6\nsend 223 6 <a@b> ok\nexpect ARTICLE\n"
                    "send 220 6 <a@b>\nsend Subject: s\nsend\nsend body\nsend .\nexpect NEXT\n"
                    # the pair sent ahead: its ARTICLE brings the last article again
                    "expect ARTICLE\nsend 421 none\n"
                    "send 220 6 <a@b>\nsend Subject: s\nsend\nsend body\nsend .\n"
                    "expect QUIT\nsend 205 bye\n")
        got, out, err = run([TCPPORT, "localhost", str(peer.port), os.path.join(BIN, "zm_nntp")],
                            cwd=w.path, timeout=30)
        ok, complaints = peer.finish()
        check(ok, complaints + out)
        check(re.search(rb"^grp +6\r$", w.read("zm_nntp.rc"), re.M), out + w.read("zm_nntp.rc").decode())
        expect_equal(oct(0o600), oct(mode(w.p("zm_nntp.rc"))), "zm_nntp's zm_nntp.rc")
        w.done()
        # zm_nntpx saves zm_nntp.rc after every line, and its backup, which
        # is a copy of the password too (even where an older one was open).
        w = WorkDir("zmmode-")
        w.write("zm_tcp.cfg", "logfile:\ntimeout: 10\n")
        w.write("zm_nntp.rc", "$authinfo_user: joe\n$authinfo_pass: pw\n")
        os.chmod(w.p("zm_nntp.rc"), 0o600)
        w.write("zm_nntp.bak", "old\n")
        os.chmod(w.p("zm_nntp.bak"), 0o644)
        peer = Peer("send 200 ready\nskipto QUIT\nsend 205 bye\n")
        got, out, err = run([TCPPORT, "localhost", str(peer.port), os.path.join(BIN, "zm_nntpx")],
                            cwd=w.path, timeout=30)
        ok, complaints = peer.finish()
        check(ok and got == 0, f"{complaints} {got} {out}{err}")
        check("pw" not in peer.transcript().replace("ready", ""),
              "zm_nntp's settings are not commands for the server: " + peer.transcript())
        check(b"$authinfo_pass: pw" in w.read("zm_nntp.bak"), w.read("zm_nntp.bak"))
        for name in ("zm_nntp.rc", "zm_nntp.bak"):
            expect_equal(oct(0o600), oct(mode(w.p(name))), "zm_nntpx's " + name)
        w.done()
    finally:
        os.umask(old_mask)


CASES = {c.__name__: c for c in [
    pop_mechanisms_over_both_tls_modes, smtp_mechanisms_over_both_tls_modes, pins_in_place_of_a_ca,
    refusals_send_nothing_and_keep_files, senders_that_cannot_be_formed_or_are_refused,
    readable_settings_warned_only_with_a_password_in_them, the_tls_line_reaches_the_session_log,
    modes_kept_across_rewrites]}

if __name__ == "__main__":
    main(CASES)
