#!/usr/bin/env python3
"""zm_smtp and zm_inbox behind tcpport against real servers (aiosmtpd,
dovecot) and against the scripted peer for what real servers will not do."""
import mailbox
import os
import sys
import shutil
import tempfile

from harness import BIN, ROOT, CutAtCommand, Peer, WorkDir, check, expect_equal, main, run
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
KEY = [(1.0, b"\n")]  # a key that cuts the error display's countdown short


class Work(WorkDir):
    def __init__(self, cfg):
        super().__init__("zmmail-")
        self.write("zm_tcp.cfg", cfg)
        os.chmod(self.p("zm_tcp.cfg"), 0o600)

    def client(self, program, port, keys=(), code=0):
        got, out, err = run([TCPPORT, "127.0.0.1", str(port), os.path.join(BIN, program)],
                            stdin_chunks=keys, cwd=self.path, timeout=90)
        check(got == code, f"{program} exit code {got}, want {code}: {out}{err}")
        return out



SMTP_CFG = "user: joe\npop_server: example.org\nHELO: pc.example.org\ntimeout: 20\n"
LONG = "L" * 300


def smtp_delivers_and_deletes():
    server = Smtpd()
    w = Work(SMTP_CFG)
    try:
        w.write("spool/m0000.out",
                "From joe@example.org Mon Dec 21 10:00:00 2026\n"
                "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
                "From: Joe <joe@example.org>\n"
                "To: Alice Example <alice@example.org>\n"
                "Subject: one\n\n"
                "first\n.\n..two\n" + LONG + "\nlast line without line feed")
        w.write("spool/m0001.out", "To: bob@example.org (Bob)\r\nSubject: two\r\n"
                                   "X-Mailer: Reader 1\r\n\r\nbody\r\n")
        out = w.client("zm_smtp", server.port)
        expect_equal([], w.spool(), "sent files are deleted")
        check("Deleting:     m0000.out" in out and "Quit..." in out, out)
        msgs = server.messages()
        expect_equal(2, len(msgs))
        one, two = msgs if msgs[0]["Subject"] == "one" else msgs[::-1]
        expect_equal("alice@example.org", one["X-RcptTo"])
        expect_equal("joe@example.org", one["X-MailFrom"])
        expect_equal(None, one["Date"], "Date lines are left out")
        expect_equal("zember 2.2", one["X-Mailer"])
        body = one.get_payload()
        expect_equal("first\n.\n..two\n" + LONG + "\nlast line without line feed\n\n", body)
        raw = [r for r in server.raw() if b"Subject: one" in r][0]
        check(b"From joe@example.org Mon" not in raw, "the separator line is not sent")
        expect_equal("bob@example.org", two["X-RcptTo"])
        expect_equal("Reader 1 via zember 2.2", two["X-Mailer"])
    finally:
        server.stop()
        w.done()


def smtp_refusals_keep_files():
    # The same outcomes and files whether the server offers PIPELINING or not.
    for pipelining in (False, True):
        refusals_keep_files(Smtpd(pipelining))


def refusals_keep_files(server):
    w = Work(SMTP_CFG)
    try:
        w.write("spool/m0000.out", "To: Nobody <refused@example.org>\nSubject: refused\n\nx\n")
        w.write("spool/m0001.out", "To: carol@example.org\nSubject: good\n\nx\n")
        w.write("spool/m0002.out", "Subject: no recipient\n\nx\n")
        w.write("spool/m0003.out", "To: dave@example.org\nSubject: after\n\nx\n")
        out = w.client("zm_smtp", server.port, keys=KEY, code=2)
        check("!! MAIL NOT SENT !! Edit or delete spool\\m0000.out" in out, out)
        check("!! MAIL NOT SENT !! Edit or delete spool\\m0002.out" in out, out)
        check("Unexpected Server response!" in out, out)
        expect_equal(["m0000.out", "m0002.out", "m0003.out"], w.spool())
        expect_equal(["good"], [m["Subject"] for m in server.messages()])
    finally:
        server.stop()
        w.done()


def smtp_scripted_refusals():
    cases = [
        # EHLO refused, then HELO
        ("send 220 hi\nexpect EHLO pc.example.org\nsend 500 what\nexpect HELO pc.example.org\n"
         "send 501 no\nstall\n", "Check 'HELO: ...' in zm_tcp.cfg!", ["m0000.out"], 2),
        # a reply of only the code is that code: the recipient and the end
        # of data are accepted
        ("send 220 hi\nexpect EHLO *\nsend 502 no\nexpect HELO *\nsend 250 ok\nexpect RSET\nsend 250 ok\n"
         "expect MAIL FROM:<joe@example.org>\nsend 250 ok\nexpect RCPT TO:<x@y>\nsend 250\n"
         "expect DATA\nsend 354 go\nskipto .\nsend 250\n"
         "expect QUIT\nsend 221 bye\n", "Deleting:     m0000.out", [], 0),
        # DATA refused
        ("send 220 hi\nexpect EHLO *\nsend 502 no\nexpect HELO *\nsend 250 ok\nexpect RSET\nsend 250 ok\nexpect MAIL *\n"
         "send 250 ok\nexpect RCPT *\nsend 250 ok\nexpect DATA\nsend 554 no data\nstall\n",
         "Unexpected Server response!", ["m0000.out"], 2),
    ]
    for script, want, files, code in cases:
        w = Work(SMTP_CFG)
        w.write("spool/m0000.out", "To: x@y\n\nbody\n")
        peer = Peer(script)
        out = w.client("zm_smtp", peer.port, keys=KEY, code=code)
        ok, complaints = peer.finish()
        check(ok, complaints)
        check(want in out, f"want {want!r} in:\n{out}")
        expect_equal(files, w.spool())
        w.done()


# A refusal of two lines (550-5.1.1 ... / 550 5.1.1 ..., as large providers
# refuse an address) is one reply, with and without pipelining: the mails
# behind it are sent, each reply paired with its command. With PIPELINING
# offered, RSET, MAIL, RCPT and DATA (one recipient) come in one flight and
# before any reply, the end of data travels with the next message's
# commands, and with two recipients DATA waits for their replies.
REFUSAL = "send 550-5.1.1 The account that you tried to reach does not exist.\n" \
          "send 550 5.1.1 Please check the address.\n"
ONE_AT_A_TIME = (
    "send 220 hi\nexpect EHLO *\nsend 250-big.example\nsend 250 SIZE 1000\n"
    "expect RSET\nsend 250 ok\nexpect MAIL FROM:<joe@example.org>\nsend 250 ok\n"
    "expect RCPT TO:<refused@x>\n" + REFUSAL + "expect RSET\nsend 250 ok\n"
    "expect RSET\nsend 250 ok\nexpect MAIL *\nsend 250 ok\nexpect RCPT TO:<a@y>\nsend 250 ok\n"
    "expect DATA\nsend 354 go\nskipto .\nsend 250-2.0.0 queued\nsend 250 2.0.0 as 1\n"
    "expect RSET\nsend 250 ok\nexpect MAIL *\nsend 250 ok\nexpect RCPT TO:<b@y>\nsend 250 ok\n"
    "expect RCPT TO:<c@y>\nsend 250-2.1.5 ok\nsend 250 2.1.5 really\n"
    "expect DATA\nsend 354 go\nskipto .\nsend 250 ok\nexpect QUIT\nsend 221 bye\n")
PIPELINED = (
    "send 220 hi\nexpect EHLO *\nsend 250-big.example\nsend 250-PIPELINING\nsend 250 SIZE 1000\n"
    "expect RSET\nexpect MAIL FROM:<joe@example.org>\nexpect RCPT TO:<refused@x>\nexpect DATA\n"
    "send 250 ok\nsend 250 ok\n" + REFUSAL + "send 554 5.5.1 no valid recipients\n"
    "expect RSET\nexpect MAIL *\nexpect RCPT TO:<a@y>\nexpect DATA\n"
    "send 250 ok\nsend 250 ok\nsend 250 ok\nsend 354 go\nskipto .\n"
    "expect RSET\nexpect MAIL *\nexpect RCPT TO:<b@y>\nexpect RCPT TO:<c@y>\n"
    "send 250-2.0.0 queued\nsend 250 2.0.0 as 1\n"
    "send 250 ok\nsend 250 ok\nsend 250 ok\nsend 250-2.1.5 ok\nsend 250 2.1.5 really\n"
    "expect DATA\nsend 354 go\nskipto .\nsend 250 ok\nexpect QUIT\nsend 221 bye\n")


def smtp_multiline_replies():
    for name, script in (("one at a time", ONE_AT_A_TIME), ("pipelined", PIPELINED)):
        w = Work(SMTP_CFG)
        w.write("spool/m0000.out", "To: refused@x\n\nno\n")
        w.write("spool/m0001.out", "To: a@y\n\none\n")
        w.write("spool/m0002.out", "To: b@y\nCc: c@y\n\ntwo\n")
        peer = Peer(script)
        out = w.client("zm_smtp", peer.port, keys=KEY, code=3)
        ok, complaints = peer.finish()
        check(ok, f"{name}: {complaints}\n{out}")
        for line in ("550-5.1.1 The account that you tried to reach does not exist.",
                     "550 5.1.1 Please check the address.",
                     "!! MAIL NOT SENT !! Edit or delete spool\\m0000.out",
                     "Deleting:     m0001.out", "Deleting:     m0002.out"):
            check(line in out, f"{name}: want {line!r} in:\n{out}")
        expect_equal(["m0000.out"], w.spool())
        w.done()


def pop_cfg(extra=""):
    return (f"user: {Dovecot.USER}@example.org\npass: {Dovecot.PASSWORD}\ntimeout: 20\n" + extra)


MAILS = [
    b"From alice@example.org Mon Dec 21 10:00:00 2026\nFrom: alice@example.org\n"
    b"Subject: first\n\nhello\n",
    b"From: bob@example.org\nSubject: second\n\nline\n",
    b"From: carol@example.org\nSubject: third\n\n.\n..\n...x\nend\n",
]
WANT = [
    MAILS[0],
    b"From unknown sender\n" + MAILS[1],
    b"From unknown sender\nFrom: carol@example.org\nSubject: third\n\n.\n..\n...x\nend\n",
]


def pop_fetches_and_deletes():
    server = Dovecot()
    w = Work(pop_cfg())
    try:
        for m in MAILS:
            server.deliver(m)
        out = w.client("zm_inbox", server.port)
        expect_equal(["m0001.msg", "m0002.msg", "m0003.msg"], w.spool())
        # Dovecot reads the mailbox files in its own order: match by subject.
        got = sorted(w.read(f"spool/{n}") for n in w.spool())
        expect_equal(sorted(WANT), got)
        expect_equal(0, server.stored(), "fetched messages are gone from the server")
        check(Dovecot.PASSWORD not in out, "the password is never shown")
        # A mail tool reads the files: mbox of the concatenated files.
        box_path = w.p("all.mbox")
        with open(box_path, "wb") as f:
            for n in w.spool():
                f.write(w.read(f"spool/{n}") + b"\n")
        box = mailbox.mbox(box_path)
        expect_equal(["first", "second", "third"], sorted(m["Subject"] for m in box))
        third = [m for m in box if m["Subject"] == "third"][0]
        expect_equal(".\n..\n...x\nend", third.get_payload().rstrip("\n"))
    finally:
        server.stop()
        w.done()


def pop_keep_list_and_wrong_password():
    server = Dovecot()
    try:
        for m in MAILS:
            server.deliver(m)
        # Mail left on the server is fetched once: the second run takes
        # only the mail that came in between.
        w = Work(pop_cfg("keepMail: 1\n"))
        w.client("zm_inbox", server.port)
        expect_equal(3, len(w.spool()))
        server.deliver(MAILS[0])
        out = w.client("zm_inbox", server.port)
        expect_equal(4, len(w.spool()), "kept messages are not fetched again")
        check("Message 1 was fetched before" in out, out)
        expect_equal(4, server.stored())
        w.done()

        w = Work(pop_cfg("ListOnly: list.txt\n"))
        w.client("zm_inbox", server.port)
        lines = w.read("list.txt").decode().split("\r\n")
        expect_equal("", lines[-1])
        lines = lines[:-1]
        expect_equal(9, len(lines), "\n".join(lines))
        check(lines[1].startswith("+OK 1 ") and lines[3].startswith("+OK 2 "), lines)
        expect_equal([], w.spool())
        w.done()

        w = Work(f"user: {Dovecot.USER}\npass: wrong-Pw-123\n")
        os.chmod(w.p("zm_tcp.cfg"), 0o644)
        out = w.client("zm_inbox", server.port, code=2)
        check("Pass:\n-ERR" in out, out)
        check("wrong-Pw-123" not in out, "the password is never shown")
        check("can be read by other users" in out, "warning about a readable password file")
        expect_equal(4, server.stored())
        w.done()
    finally:
        server.stop()


def pop_two_mailboxes_into_one_spool():
    # Two mailboxes on two servers (the same login, other ports) whose
    # unique ids coincide (the uid alone, as two mailboxes of one
    # UIDVALIDITY give), fetched into one spool by zm_inbox a.cfg and
    # zm_inbox b.cfg. Every run of A first loses its connection as its
    # first DELE goes out: the mails are stored, none deleted. Then B, then
    # A again: every mail is stored once, and both mailboxes end empty.
    servers = [Dovecot(extra="pop3_uidl_format = %u\n") for _ in range(2)]
    relays = [CutAtCommand(d.port) for d in servers]
    w = Work("")
    try:
        for box, d in zip("ab", servers):
            for i in range(3):
                d.deliver(f"From: {box}{i}@example.org\nMessage-ID: <{i}@example.org>\n"
                          f"Subject: {box}{i}\n\nbody\n".encode())
            w.write(f"{box}.cfg", pop_cfg())
            os.chmod(w.p(f"{box}.cfg"), 0o600)

        def fetch(box, code=0):
            r = relays["ab".index(box)]
            got, out, err = run([TCPPORT, "127.0.0.1", str(r.port), os.path.join(BIN, "zm_inbox"),
                                 f"{box}.cfg"], stdin_chunks=KEY if code else (), cwd=w.path, timeout=90)
            check(got == code, f"zm_inbox {box}.cfg: exit code {got}, want {code}: {out}{err}")

        relays[0].cut_at = b"DELE"
        fetch("a", code=1)
        expect_equal(1, relays[0].cuts)
        expect_equal(3, len(w.spool()), "A's mails stored before the cut")
        expect_equal(3, servers[0].stored(), "and still on the server")
        relays[0].cut_at = None
        fetch("b")
        fetch("a")
        subjects = sorted(m.split(b"Subject: ")[1].split(b"\n")[0].decode()
                          for m in (w.read(f"spool/{n}") for n in w.spool()))
        expect_equal(["a0", "a1", "a2", "b0", "b1", "b2"], subjects)
        expect_equal([0, 0], [d.stored() for d in servers])
    finally:
        for r in relays:
            r.stop()
        for d in servers:
            d.stop()
        w.done()


def pop_login_as_a_whole_address():
    # A provider that wants the whole address as the login: pop_login:.
    server = Dovecot(user="joe@example.org")
    try:
        server.deliver(MAILS[1])
        w = Work(f"user: joe@example.org\npass: {Dovecot.PASSWORD}\ntimeout: 20\n")
        out = w.client("zm_inbox", server.port, keys=KEY, code=2)
        check("User:joe" in out or "Pass:" in out, out)
        w.done()
        w = Work(f"user: joe@example.org\npop_login: joe@example.org\npass: {Dovecot.PASSWORD}\n"
                 "timeout: 20\n")
        w.client("zm_inbox", server.port)
        expect_equal([b"From unknown sender\n" + MAILS[1]], [w.read(f"spool/{n}") for n in w.spool()])
        expect_equal(0, server.stored())
        w.done()
    finally:
        server.stop()


# A server without CAPA and without UIDL, up to STAT.
POP_LOGIN = ("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\n"
             "send +OK in\nexpect RSET\nsend +OK\nexpect STAT\n")
POP_LISTED = "expect LIST\nsend +OK\nsend .\nexpect UIDL\nsend -ERR\n"


def pop_scripted_cut_and_bad_stat():
    # The link is cut in the middle of a message: no torn file is left,
    # nothing is deleted, and the next run fetches it again.
    script = (POP_LOGIN + "send +OK 1 200\n" + POP_LISTED + "expect RETR 1\n"
              "send +OK 200 octets\n"
              "send From: a@b\nsend Subject: cut\nsend \nsend half of the\nclose\n")
    full = (POP_LOGIN + "send +OK 1 200\n" + POP_LISTED + "expect RETR 1\n"
            "send +OK\nsend From: a@b\n"
            "send Subject: cut\nsend \nsend whole body\nsend .\nexpect DELE 1\nsend +OK\n"
            "expect QUIT\nsend +OK bye\n")
    w = Work("user: joe\npass: pw\n")
    peer = Peer(script)
    out = w.client("zm_inbox", peer.port, keys=KEY, code=1)
    peer.finish()
    check("Data Link Error!" in out, out)
    check("DELE" not in peer.transcript(), "nothing deleted")
    expect_equal([], w.spool())
    peer = Peer(full)
    w.client("zm_inbox", peer.port)
    ok, complaints = peer.finish()
    check(ok, complaints)
    expect_equal(b"From unknown sender\nFrom: a@b\nSubject: cut\n\nwhole body\n",
                 w.read("spool/m0001.msg"))
    w.done()
    # STAT replies that make no sense: too few words, a count that is no
    # number of mails. Nothing is fetched; the server refused (2).
    for stat in ("+OK 3", "+OK -5 10", "+OK x 10"):
        w = Work("user: joe\npass: pw\n")
        peer = Peer(POP_LOGIN + f"send {stat}\nstall\n")
        out = w.client("zm_inbox", peer.port, keys=KEY, code=2)
        peer.finish()
        check("Error in program!" in out and f"STAT reply without message count and size: {stat}" in out,
              out)
        check("RETR" not in peer.transcript(), peer.transcript())
        w.done()
    # Without a login name or a password nothing goes to the server: a
    # setting to write (4).
    for cfg, says in (("pass: pw\n", "names no login"), ("user: @example.org\npass: pw\n", "names no login"),
                      ("user: joe\n", "holds no password")):
        w = Work(cfg)
        peer = Peer("send +OK ready\ndrain\n")
        out = w.client("zm_inbox", peer.port, keys=KEY, code=4)
        peer.finish()
        check(says in out and "Error in program!" in out, out)
        check("C:" not in peer.transcript(), "nothing sent: " + peer.transcript())
        w.done()


CASES = {f.__name__: f for f in [
    smtp_delivers_and_deletes, smtp_refusals_keep_files, smtp_scripted_refusals, smtp_multiline_replies,
    pop_fetches_and_deletes, pop_keep_list_and_wrong_password, pop_scripted_cut_and_bad_stat,
    pop_two_mailboxes_into_one_spool, pop_login_as_a_whole_address]}

if __name__ == "__main__":
    main(CASES)
