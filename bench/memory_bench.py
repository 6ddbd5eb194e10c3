#!/usr/bin/env python3
"""Memory benchmark (prints figures, asserts nothing).

Peak resident size of zm_nntp fetching one 50 MB article and of zm_inbox
fetching one 50 MB mail, each behind tcpport on loopback from the scripted
peer, as GNU time (/usr/bin/time) reports it for the client alone."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import BIN, Peer, WorkDir  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
SIZE = 50 * 1024 * 1024


def peak_kb(port, client, cwd):
    """The client's peak resident size in KB, as GNU time reports it."""
    report = os.path.join(cwd, "peak.txt")
    subprocess.run([TCPPORT, "127.0.0.1", str(port), "/usr/bin/time", "-o", report, "-f", "%M",
                    client], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def text_file(tmp, first_line):
    path = os.path.join(tmp, "text")
    line = b"X" * 70 + b"\r\n"
    with open(path, "wb") as f:
        f.write(first_line + b"Subject: big\r\n\r\n" + line * (SIZE // len(line)) + b".\r\n")
    return path


def news(tmp):
    text = text_file(tmp, b"220 1 <big@x> article\r\nMessage-ID: <big@x>\r\n")
    w = WorkDir()
    w.write("zm_nntp.rc", "$xover: 1\r\n$max_len: 0\r\n$cmd_stack: 1\r\nbig.group 0\r\n")
    w.write("zm_nntp.grp", "new_groups:\r\n")
    peer = Peer("send 200 ready\nexpect GROUP big.group\nsend 211 1 1 1 big.group\n"
                "expect XOVER 1-1\nsend 224 overview\n"
                "sendraw 1\\ts\\ta\\td\\t<big@x>\\t\\t52000000\\t3\\r\\n.\\r\\n\n"
                f"expect ARTICLE 1\nsendfile {text}\nexpect QUIT\nsend 205 bye\n")
    kb = peak_kb(peer.port, os.path.join(BIN, "zm_nntp"), w.path)
    ok, err = peer.finish()
    stored = os.path.getsize(w.p("spool/n0001.msg"))
    w.done()
    return kb, stored, ok


def mail(tmp):
    text = text_file(tmp, b"+OK message follows\r\nFrom: a@b\r\n")
    w = WorkDir()
    w.write("zm_tcp.cfg", "user: joe@example.org\npass: pw\n")
    os.chmod(w.p("zm_tcp.cfg"), 0o600)
    peer = Peer("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\n"
                "send +OK\nexpect RSET\nsend +OK\nexpect STAT\nsend +OK 1 52000000\n"
                "expect LIST\nsend +OK\nsend .\nexpect UIDL\nsend +OK\nsend 1 big-one\nsend .\n"
                f"expect RETR 1\nsendfile {text}\nexpect DELE 1\nsend +OK\n"
                "expect QUIT\nsend +OK bye\n")
    kb = peak_kb(peer.port, os.path.join(BIN, "zm_inbox"), w.path)
    ok, err = peer.finish()
    stored = os.path.getsize(w.p("spool/m0001.msg"))
    w.done()
    return kb, stored, ok


def main():
    tmp = tempfile.mkdtemp(prefix="zmbench-")
    for name, fn in [("zm_nntp, one 50 MB article", news), ("zm_inbox, one 50 MB mail", mail)]:
        kb, stored, ok = fn(tmp)
        print(f"{name:28s} peak resident {kb / 1024:6.1f} MB   stored {stored / 1e6:.1f} MB"
              f"{'' if ok else '   (the peer reported a failed dialogue)'}")
    os.unlink(os.path.join(tmp, "text"))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
