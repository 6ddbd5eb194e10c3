#!/usr/bin/env python3
"""Every failure says why: each case of the table runs a program against a
scripted peer (or a fixture) and checks its message and its exit code."""
import os

from harness import BIN, Peer, WorkDir, check, main, run

TCPPORT = os.path.join(BIN, "tcpport")

CFG = "user: joe@example.org\npass: secret-word\ntimeout: 2\n"


def data_link_causes():
    """"Data Link Error!" keeps its line, and the next says which failure
    it was: the timeout and the command, the server's close, Ctrl-C, a
    silent server, TLS where a plain greeting was due. A password never
    shows in it."""
    # (what, peer script, keys typed (delay, bytes), the cause line)
    GREETED = "send +OK ready\nexpect CAPA\nsend -ERR\n"  # a server without CAPA
    cases = [
        ("no reply to a command", GREETED + "expect USER joe\nstall\n", [],
         "The link failed: no reply within 2 s to USER joe"),
        ("no reply to the password", GREETED + "expect USER joe\nsend +OK\nexpect PASS *\nstall\n", [],
         "The link failed: no reply within 2 s to PASS"),
        ("the server closes", GREETED + "expect USER joe\nclose\n", [],
         "The link failed: the server closed the connection (after USER joe)"),
        ("a silent server", "stall\n", [],
         "The link failed: no greeting within 2 s (a server that waits for TLS says nothing: then "
         "write the address as tls:HOST)"),
        ("TLS where a plain greeting was due", r"sendraw \x16\x03\x01\x00\x02\x02\x28" + "\nstall\n", [],
         "The link failed: the server answered with TLS where a plain greeting was due: write the "
         "address as tls:HOST (or use the port of TLS)"),
        ("Ctrl-C", GREETED + "expect USER joe\nstall\n", [(0.5, b"\x03")],
         "The link failed: stopped by Ctrl-C"),
    ]
    failed = []
    for what, script, keys, cause in cases:
        w = WorkDir()
        w.write("zm_tcp.cfg", CFG)
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
        peer = Peer(script)
        code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, "zm_inbox")],
                             stdin_chunks=keys, cwd=w.path, timeout=60)
        peer.finish()
        lines = out.replace("\r", "").split("\n")
        if "Data Link Error!" not in lines or lines[lines.index("Data Link Error!") + 1] != cause:
            failed.append(f"{what}: {out!r}")
        if code != 1:
            failed.append(f"{what}: exit code {code}")
        if "secret-word" in out + err:
            failed.append(f"{what}: the password shows")
        w.done()
    check(not failed, "\n".join(failed))


def setup_checks():
    """-S, as mpop -S and msmtp -S: connect, TLS, log in, say what the
    server offers, quit; nothing fetched or sent, no lock taken."""
    import sys as _sys
    _sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
    from local_servers import Dovecot, Smtpd
    smtp, pop = Smtpd(), Dovecot()
    news = Peer("send 200 news ready\nexpect CAPABILITIES\nsend 101 list\nsend VERSION 2\nsend READER\n"
                "send .\nexpect QUIT\nsend 205 bye\nclose\n")
    w = WorkDir()
    try:
        w.write("zm_tcp.cfg", f"user: {Dovecot.USER}@example.org\npass: {Dovecot.PASSWORD}\n"
                              "HELO: pc.example.org\ntimeout: 10\n")
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
        w.write("spool/m0000.out", "From: joe@example.org\nTo: ann@example.org\nSubject: s\n\nx\n")
        w.write("zm.lck", f"{os.getpid()} a session at work\n")
        pop.deliver(b"From: a@b\nSubject: waits\n\nhi\n")
        # (client, port, the lines it must show)
        cases = [
            ("zm_inbox", pop.port, ["The server offers:", "  USER",
                                    "Check: logged in as joe; 1 message (",
                                    "wait on the server; nothing fetched"]),
            ("zm_smtp", smtp.port, ["250-", "Check: the server took EHLO; the sender is joe@example.org; "
                                            "nothing sent"]),
            ("zm_nntp", news.port, ["The server offers:", "  READER",
                                    "Check: the server greets with 200 (posting allowed); nothing posted or "
                                    "fetched"]),
        ]
        failed = []
        for client, port, want in cases:
            code, out, err = run([TCPPORT, "127.0.0.1", str(port), os.path.join(BIN, client), "-S"],
                                 cwd=w.path, timeout=60)
            missing = [x for x in want if x not in out]
            if code != 0 or missing:
                failed.append(f"{client} -S: exit code {code}, missing {missing}:\n{out}{err}")
        check(not failed, "\n".join(failed))
        check(pop.stored() == 1 and not smtp.messages(), "nothing fetched or sent")
        check(w.spool() == ["m0000.out"], f"the spool as it was: {w.spool()}")
        ok, complaints = news.finish()
        check(ok, complaints)
    finally:
        smtp.stop()
        pop.stop()
        w.done()


CASES = {f.__name__: f for f in [data_link_causes, setup_checks]}

if __name__ == "__main__":
    main(CASES)
