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
    cases = [
        ("no reply to a command", "send +OK ready\nexpect USER joe\nstall\n", [],
         "The link failed: no reply within 2 s to USER joe"),
        ("no reply to the password", "send +OK ready\nexpect USER joe\nsend +OK\nexpect PASS *\nstall\n", [],
         "The link failed: no reply within 2 s to PASS"),
        ("the server closes", "send +OK ready\nexpect USER joe\nclose\n", [],
         "The link failed: the server closed the connection (after USER joe)"),
        ("a silent server", "stall\n", [],
         "The link failed: no greeting within 2 s (a server that waits for TLS says nothing: then "
         "write the address as tls:HOST)"),
        ("TLS where a plain greeting was due", r"sendraw \x16\x03\x01\x00\x02\x02\x28" + "\nstall\n", [],
         "The link failed: the server answered with TLS where a plain greeting was due: write the "
         "address as tls:HOST (or use the port of TLS)"),
        ("Ctrl-C", "send +OK ready\nexpect USER joe\nstall\n", [(0.5, b"\x03")],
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


CASES = {f.__name__: f for f in [data_link_causes]}

if __name__ == "__main__":
    main(CASES)
