#!/usr/bin/env python3
"""Lines longer than the clients' 1024-byte reader buffers, against the
scripted peer: read whole, stored whole, parsed whole, sent whole. The
lengths straddle the buffer (1023 to 1025 bytes, a line ending in "." just
behind it, where a piece of its own would read as the end of the text) and
go well past it."""
import os

from harness import BIN, Peer, WorkDir, check, expect_equal, main, run
from news_test import NG, batch_entries

TCPPORT = os.path.join(BIN, "tcpport")

# Body lines as the mail or article holds them, around and past the buffer.
BODY = [
    "a" * 1023,
    "b" * 1024,
    "c" * 1024 + ".",        # its last piece alone is "."
    "." + "d" * 1024,        # dot-stuffed on the wire, the piece boundary behind the dot
    "e" * 3000,
    "f" * 2047 + ".",
    "end",
]


def on_wire(lines):
    """The peer script lines that send `lines` dot-stuffed."""
    return "".join(f"send {'.' + l if l.startswith('.') else l}\n" for l in lines)


def session(program, files, script):
    """Runs `program` in a new working directory holding `files` (name:
    text) against the peer playing `script`; returns the directory."""
    w = WorkDir("zmlong-")
    for name, text in files.items():
        w.write(name, text)
    if "zm_tcp.cfg" in files:
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
    peer = Peer(script)
    code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, program)],
                         cwd=w.path, timeout=90)
    ok, complaints = peer.finish()
    check(code == 0 and ok, f"{program} exit code {code}: {complaints}\n{out}{err}")
    return w


# A server without CAPA and without UIDL, up to STAT.
POP_LOGIN = ("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\n"
             "send +OK in\nexpect RSET\nsend +OK\nexpect STAT\n")
POP_LISTED = "expect LIST\nsend +OK\nsend .\nexpect UIDL\nsend -ERR\n"


def pop_keeps_long_lines_whole():
    # The mail is complete on the disk before its DELE, each line whole.
    first = "From: " + "x" * 1500 + "@example.org"
    script = (POP_LOGIN + "send +OK 1 9000\n" + POP_LISTED + "expect RETR 1\nsend +OK\n" +
              on_wire([first, "Subject: long", ""] + BODY) +
              "send .\nexpect DELE 1\nsend +OK\nexpect QUIT\nsend +OK bye\n")
    w = session("zm_inbox", {"zm_tcp.cfg": "user: joe\npass: pw\n"}, script)
    want = "From unknown sender\n" + "\n".join([first, "Subject: long", ""] + BODY) + "\n"
    expect_equal(want.encode(), w.read("spool/m0001.msg"))
    w.done()


def pop_listing_takes_a_long_first_line():
    first = "Received: " + "r" * 2000
    script = (POP_LOGIN + "send +OK 1 9000\nexpect LIST 1\nsend +OK 1 9000\n"
              "expect TOP 1 0\nsend +OK\n" + on_wire([first, "c" * 1024 + ".", ""]) +
              "send .\nexpect QUIT\nsend +OK bye\n")
    w = session("zm_inbox", {"zm_tcp.cfg": "user: joe\npass: pw\nListOnly: list.txt\n"}, script)
    expect_equal(f"9000\r\n+OK 1 9000\r\n{first}\r\n".encode(), w.read("list.txt"))
    w.done()


def overview(n, refs=""):
    return f"send {n}\\ts{n}\\ta\\td\\t<a{n}@x>\\t{refs}\\t50\\t2\n"


def nntp_keeps_long_lines_whole():
    # A 1,700-byte overview line (a long References field) is one article of
    # the list; the articles, a new group and a command's reply keep their
    # long lines whole.
    refs = " ".join(f"<ref{i:04d}.{'r' * 20}@example.org>" for i in range(44))[:1700]
    new_group = "zm.long." + "g" * 1500 + " 0000000001 0000000001 y"
    script = (NG + "expect newgroups 700101 000000\nsend 231 new groups follow\n" +
              on_wire([new_group]) + "send .\n"
              "expect LIST\nsend 215 list follows\n" + on_wire(BODY) + "send .\n"
              "expect GROUP grp\nsend 211 2 1 2 grp\nexpect XOVER 1-2\nsend 224 ov\n" +
              overview(1, refs) + overview(2) + "send .\nexpect ARTICLE 1\nexpect ARTICLE 2\n")
    for n in (1, 2):
        script += (f"send 220 {n} <a{n}@x> article\n" +
                   on_wire([f"Subject: s{n}", "References: " + refs, ""] + BODY) + "send .\n")
    script += "expect QUIT\nsend 205 bye\n"
    w = session("zm_nntp", {"zm_nntp.rc": "$xover: 1\n$cmd_stack: 2\n$max_len: 0\n$LIST>list.txt\ngrp\n",
                            "zm_nntp.grp": "new_groups:700101 000000\r\n"}, script)
    article = "\n".join(["References: " + refs, ""] + BODY) + "\n"
    expect_equal([f"Subject: s{n}\n{article}".encode() for n in (1, 2)],
                 batch_entries(w.read("spool/n0001.msg")))
    expect_equal(("\n".join(BODY) + "\n").encode(), w.read("list.txt"))
    expect_equal(new_group, w.read("zm_nntp.grp").decode().split("\r\n")[1])
    expect_equal(b"$xover: 1\r\n$cmd_stack: 2\r\n$max_len: 0\r\ngrp  2\r\n",
                 w.read("zm_nntp.rc"))
    w.done()


def expected_lines(lines):
    return "".join(f"expect {'.' + l if l.startswith('.') else l}\n" for l in lines)


HEADER_LINE = "X-Long: " + "h" * 2000


def nntp_posts_long_lines_whole():
    head = ["Newsgroups: grp", "Subject: long", HEADER_LINE]
    script = (NG + "expect POST\nsend 340 go ahead\n" + expected_lines(head) +
              "expect X-Mailer: zember 2.2\n" + expected_lines([""] + BODY + ["no line feed"]) +
              "expect .\nsend 240 posted\nexpect QUIT\nsend 205 bye\n")
    w = session("zm_nntp", {"zm_nntp.rc": "$xover: 1\n", "zm_nntp.grp": "new_groups:\r\n",
                            "spool/n0000.out": "\n".join(head + [""] + BODY + ["no line feed"])},
                script)
    expect_equal([], w.spool(), "the posted file is deleted")
    w.done()


def smtp_sends_long_lines_whole():
    head = ["To: x@y", "Subject: long", HEADER_LINE]
    script = ("send 220 hi\nexpect EHLO localhost\nsend 250 hi\nexpect RSET\nsend 250 ok\nexpect MAIL FROM:<joe@example.org>\n"
              "send 250 ok\nexpect RCPT TO:<x@y>\nsend 250 ok\nexpect DATA\nsend 354 go\n" +
              expected_lines(head + ["X-Mailer: zember 2.2", ""] + BODY + ["no line feed"]) +
              "expect \nexpect .\nsend 250 taken\nexpect QUIT\nsend 221 bye\n")
    w = session("zm_smtp", {"zm_tcp.cfg": "user: joe\npop_server: example.org\n",
                            "spool/m0000.out": "\r\n".join(head + [""] + BODY + ["no line feed"])},
                script)
    expect_equal([], w.spool(), "the sent file is deleted")
    w.done()


CASES = {f.__name__: f for f in [
    pop_keeps_long_lines_whole, pop_listing_takes_a_long_first_line, nntp_keeps_long_lines_whole,
    nntp_posts_long_lines_whole, smtp_sends_long_lines_whole]}

if __name__ == "__main__":
    main(CASES)
