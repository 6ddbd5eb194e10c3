#!/usr/bin/env python3
"""The clients' exit codes through zm_run's $ERRORLEVEL (each client behind
tcpport against the scripted peer), the lock of the working directory (two
overlapping sessions, a lock left by a dead process), and the mail sender's
recipients through a real SMTP server (aiosmtpd)."""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from harness import BIN, ROOT, Peer, WorkDir, check, expect_equal, main, run
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Smtpd  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
ZM_RUN = os.path.join(BIN, "zm_run")

POP_CFG = {"zm_tcp.cfg": "user: joe\npass: pw\ntimeout: 5\n"}
SMTP_CFG = {"zm_tcp.cfg": "user: joe\npop_server: example.org\nHELO: pc.example.org\ntimeout: 5\n"}
NEWS_CFG = {"zm_nntp.rc": "$time_out: 5\r\n$xover: 1\r\ngrp 0\r\n", "zm_nntp.grp": "new_groups:\r\n"}
# A server without CAPA and without UIDL.
POP_IN = ("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\n"
          "send +OK\nexpect RSET\nsend +OK\n")
POP_LISTED = "expect LIST\nsend +OK\nsend .\nexpect UIDL\nsend -ERR\n"
SMTP_IN = "send 220 hi\nexpect EHLO *\nsend 502 no EHLO here\nexpect HELO *\nsend 250 ok\nexpect RSET\nsend 250 ok\nexpect MAIL *\n"
MAIL = {"spool/m0001.out": "To: ann@example.org\n\nbody\n"}
NEWS_GROUP = "send 200 ready\nexpect GROUP grp\nsend 211 1 1 1 grp\nexpect XOVER 1-1\n"

# client, files, peer script, exit code
CASES_OF_CODES = [
    ("zm_inbox", POP_CFG, POP_IN + "expect STAT\nsend +OK 0 0\n" + POP_LISTED + "expect QUIT\nsend +OK bye\n", 0),
    ("zm_inbox", POP_CFG, "send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\n"
     "expect PASS pw\nsend -ERR wrong\nexpect QUIT\nsend +OK bye\n", 2),
    ("zm_inbox", POP_CFG, POP_IN + "expect STAT\nsend +OK 1 90\n" + POP_LISTED +
     "expect RETR 1\nsend +OK\nsend From: a@b\nclose\n", 1),
    ("zm_inbox", POP_CFG, POP_IN + "expect STAT\nsend +OK 1 90\n" + POP_LISTED +
     "expect RETR 1\nsend +OK\nsend From: a@b\nsend .\nexpect DELE 1\nsend -ERR locked\n"
     "expect QUIT\nsend +OK bye\n", 3),
    ("zm_smtp", {**SMTP_CFG, **MAIL}, SMTP_IN + "send 250 ok\nexpect RCPT *\nsend 250 ok\n"
     "expect DATA\nsend 354 go\nskipto .\nsend 250 ok\nexpect QUIT\nsend 221 bye\n", 0),
    ("zm_smtp", {**SMTP_CFG, **MAIL}, SMTP_IN + "send 550 sender refused\ndrain\n", 2),
    ("zm_smtp", {**SMTP_CFG, **MAIL}, SMTP_IN + "send 250 ok\nexpect RCPT *\nsend 550 no\n"
     "expect RSET\nsend 250 ok\nexpect QUIT\nsend 221 bye\n", 3),
    ("zm_smtp", {**SMTP_CFG, **MAIL}, SMTP_IN + "send 250 ok\nexpect RCPT *\nclose\n", 1),
    ("zm_nntp", NEWS_CFG, NEWS_GROUP + "send 224 ov\nsend .\nexpect QUIT\nsend 205 bye\n", 0),
    ("zm_nntp", NEWS_CFG, "send 502 no permission\nexpect QUIT\nsend 205 bye\n", 2),
    ("zm_nntp", {**NEWS_CFG, "spool/n0001.out": "Newsgroups: grp\nSubject: x\n\nbody\n"},
     "send 200 ready\nexpect POST\nsend 340 go\nskipto .\nsend 441 refused\n"
     "expect GROUP grp\nsend 411 no such group\nexpect QUIT\nsend 205 bye\n", 3),
    ("zm_nntp", NEWS_CFG, NEWS_GROUP + "close\n", 1),
]


def through_zm_run(client, files, script, want, results):
    w = WorkDir("zmcode-")
    for name, text in files.items():
        w.write(name, text)
    if os.path.exists(w.p("zm_tcp.cfg")):
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
    peer = Peer(script)
    w.write("main.scr", f'OPENTCP "127.0.0.1 {peer.port}" "{client}"\n'
                        'PRINT "CODE " + $ERRORLEVEL\n')
    code, out, err = run([ZM_RUN, w.p("main.scr")], cwd=w.path, timeout=120)
    ok, complaints = peer.finish(timeout=30)
    got = [l for l in out.replace("\r\n", "\n").split("\n") if l.startswith("CODE ")]
    results.append((client, want, got, ok, complaints, out))
    w.done()


def exit_codes_reach_errorlevel():
    # The cases run side by side: each failure shows the error display for
    # its ten seconds.
    # (Code 5, another session's lock, stops zm_run itself before the
    # script runs: runner_and_converter_take_the_lock.)
    results = []
    threads = [threading.Thread(target=through_zm_run, args=(*c, results)) for c in CASES_OF_CODES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for client, want, got, ok, complaints, out in results:
        expect_equal([f"CODE {want}"], got, f"{client}, want {want}:\n{out}")
        check(ok, f"{client} ({want}): {complaints}")
    expect_equal(len(threads), len(results))


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def two_overlapping_sessions():
    w = WorkDir("zmlock-")
    w.write("zm_nntp.rc", "$time_out: 3\r\n$xover: 1\r\ngrp 0\r\n")
    w.write("zm_nntp.grp", "new_groups:\r\n")
    # The first session waits for a reply that never comes.
    slow = Peer("send 200 ready\nexpect GROUP grp\nstall\n")
    first = subprocess.Popen([TCPPORT, "127.0.0.1", str(slow.port), os.path.join(BIN, "zm_nntp")],
                             cwd=w.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    for _ in range(100):
        if os.path.exists(w.p("zm.lck")) and os.path.getsize(w.p("zm.lck")) > 0:
            break  # made and its holder written
        time.sleep(0.05)
    holder = w.read("zm.lck").decode().split()
    second = Peer("send 200 ready\ndrain\n")
    code, out, _ = run([TCPPORT, "127.0.0.1", str(second.port), os.path.join(BIN, "zm_nntp")],
                       cwd=w.path, timeout=30)
    second.finish()
    expect_equal(5, code, out)
    check(f"Another session works in this directory: zm_nntp (process {holder[0]}) holds zm.lck."
          in out, out)
    check("GROUP" not in second.transcript(), "the second session sends nothing")
    first.communicate(timeout=60)
    slow.finish()
    check(not os.path.exists(w.p("zm.lck")), "the lock is given up at the end")
    # A lock whose process has ended is taken over.
    w.write("zm.lck", f"{dead_pid()} zm_nntp\n")
    peer = Peer("send 200 ready\nexpect GROUP grp\nsend 411 gone\nexpect QUIT\nsend 205 bye\n")
    code, out, _ = run([TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, "zm_nntp")],
                       cwd=w.path, timeout=30)
    ok, complaints = peer.finish()
    check(ok, complaints)
    expect_equal(3, code, out)
    check(not os.path.exists(w.p("zm.lck")), "the taken-over lock is given up at the end")
    w.done()


def smtp_every_recipient_once_bcc_unseen():
    server = Smtpd()
    w = WorkDir("zmrcpt-")
    try:
        w.write("zm_tcp.cfg", SMTP_CFG["zm_tcp.cfg"])
        w.write("spool/m0001.out",
                "To: Bob and Carl <bob@example.org, Carl <carl@example.org>>\n"
                "Cc: \"Dave, D.\" <dave@example.org>,\n eve@example.org (Eve)\n"
                "Bcc: fay@example.org\nSubject: reply to all\n\nbody\n")
        code, out, err = run([TCPPORT, "127.0.0.1", str(server.port), os.path.join(BIN, "zm_smtp")],
                             cwd=w.path, timeout=60)
        expect_equal(0, code, out + err)
        expect_equal([], w.spool(), "the sent file is deleted")
        msgs = server.messages()
        expect_equal(1, len(msgs), "one delivery")
        rcpts = sorted(a.strip() for a in msgs[0]["X-RcptTo"].split(","))
        expect_equal(["bob@example.org", "carl@example.org", "dave@example.org",
                      "eve@example.org", "fay@example.org"], rcpts)
        for raw in server.raw():
            check(b"Bcc:" not in raw, "the Bcc: line is in no stored copy")
            check(b"Cc: \"Dave, D.\" <dave@example.org>," in raw, raw)
    finally:
        server.stop()
        w.done()


def runner_and_converter_take_the_lock():
    # A live process holds the directory: zm_run and zm_conv say who and end
    # with 5, touching nothing.
    w = WorkDir("zmlock2-")
    w.write("s.scr", 'MAKEFILE "ran.txt" "x"\n')
    w.write("spool/m0001.msg", "From a@b\n\nmail\n")
    # The holder keeps the system's lock on the file while it lives.
    held = open(w.p("zm.lck"), "w")
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    held.write(f"{os.getpid()} zm_nntp\n")
    held.flush()
    code, out, _ = run([ZM_RUN, w.p("s.scr")], timeout=30)
    expect_equal(5, code, out)
    check(f"Another session works in this directory: zm_nntp (process {os.getpid()}) holds zm.lck."
          in out, out)
    check(not os.path.exists(w.p("ran.txt")), "the script did not run")
    code, out, _ = run([os.path.join(BIN, "zm_conv"), "/ms"], cwd=w.path, timeout=30)
    expect_equal(5, code, out)
    code, out, _ = run([os.path.join(BIN, "zm_nntpx")], cwd=w.path, timeout=30)
    expect_equal(5, code, out)
    check("holds zm.lck." in out, out)
    expect_equal(["m0001.msg"], w.spool())
    # Without the foreign lock the runner holds it for the whole run, and
    # the converter it starts works under it.
    os.unlink(w.p("zm.lck"))
    held.close()
    w.write("s.scr", 'EXEC "' + os.path.join(BIN, "zm_conv") + ' /ms"\nPRINT "code " + $ERRORLEVEL\n')
    code, out, _ = run([ZM_RUN, w.p("s.scr")], timeout=30)
    expect_equal(1, code, out)
    check("code 0" in out and "areas" in w.spool(), out + str(w.spool()))
    check(not os.path.exists(w.p("zm.lck")), "the lock is given up at the end")
    # A file naming a live process that holds no lock on it (a number used
    # again after a crash) blocks no one.
    w.write("zm.lck", f"{os.getpid()} zm_nntp\n")
    code, out, _ = run([ZM_RUN, w.p("s.scr")], timeout=30)
    expect_equal(1, code, out)
    # (zm_conv ran: the packet made before is not taken yet, 3.)
    check("code 3" in out, out)
    check(not os.path.exists(w.p("zm.lck")), "the taken-over lock is given up at the end")
    w.done()


CASES = {f.__name__: f for f in [exit_codes_reach_errorlevel, two_overlapping_sessions,
                                 smtp_every_recipient_once_bcc_unseen,
                                 runner_and_converter_take_the_lock]}

if __name__ == "__main__":
    main(CASES)
