#!/usr/bin/env python3
"""Lying servers against every client, behind tcpport, from the scripted
peer: huge lines where a reply, a greeting, an overview line or an id is
due, a compressed bomb, lines of stored items far past any buffer, and a
peer that stops reading while a program writes. Each row ends with its
message and exit code, loses nothing (the item stays on the server or in
the spool, the pointers as they were) and keeps the client's peak resident
size (tcpport and the client, from the kernel's account of the reaped
child) under 16 MB: a check of a bound, not of speed."""
import os
import re
import shutil
import tempfile
import zlib

from harness import BIN, Peer, WorkDir, check, expect_equal, main, run

TCPPORT = os.path.join(BIN, "tcpport")
MOST_KB = 16 * 1024
HUGE = 8 << 20      # past the 1 MB line maximum, well short of the old gathering's cost
STORED = 32 << 20   # one line of a stored item: streams to the file
LONG = 2 << 20      # one line of an outgoing batch: sent whole, past the 1 MB line maximum
TOO_LONG = "A line from the server is longer than 1048576 bytes: refused"
# A sanitized build (the test command's second run) carries shadow memory:
# its sizes say nothing of the kit's own, so the bound is not checked there.
SANITIZED = "ASAN_OPTIONS" in os.environ

_files = {}


def data(name):
    """A file of the shared temporary directory, made once: `huge` (a line
    of HUGE bytes, no line end), `stored` (STORED bytes, no line end),
    `bomb` (a raw DEFLATE stream of one 256 MB line), `dsr` (8 MB of
    cursor position requests) or `post` (STORED bytes of text lines)."""
    if not _files:
        _files["dir"] = tempfile.mkdtemp(prefix="zmlying-")
    path = os.path.join(_files["dir"], name)
    if os.path.exists(path):
        return path
    with open(path, "wb") as f:
        if name == "huge":
            f.write(b"h" * HUGE)
        elif name == "stored":
            f.write(b"s" * STORED)
        elif name == "bomb":
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            block = b"z" * (1 << 20)
            for _ in range(256):
                f.write(z.compress(block))
            f.write(z.flush(zlib.Z_SYNC_FLUSH))
        elif name == "dsr":
            f.write(b"\x1b[6n" * (1 << 21))
        elif name == "post":
            line = b"p" * 70 + b"\r\n"
            f.write(line * (STORED // len(line)))
    return path


def run_measured(cmd, cwd, stdin_chunks=(), env=None):
    """Runs the client `cmd` behind tcpport (`cmd` starts with tcpport and
    its address) under GNU time, which reads the kernel's account of the
    child it reaped; returns (exit code, output, peak resident KB)."""
    report = os.path.join(cwd, "peak.txt")
    code, out, err = run(cmd[:3] + ["/usr/bin/time", "-o", report, "-f", "%M"] + cmd[3:],
                         stdin_chunks=stdin_chunks, cwd=cwd, env=env, timeout=120)
    with open(report) as f:
        kb = int(f.read().split()[-1])
    return code, out + err, kb


class Row:
    """One client against one lying server."""

    def __init__(self, name, program, files, script, code, message, after=None, keys=(),
                 args=(), peer_ok=True, most_kb=MOST_KB, env=None):
        self.name, self.program, self.files, self.script = name, program, files, script
        self.code, self.message, self.after, self.keys, self.args = code, message, after, keys, args
        self.peer_ok = peer_ok
        self.most_kb = most_kb
        self.env = env

    def __call__(self):
        w = WorkDir("zmlying-")
        for n, text in self.files.items():
            w.write(n, text)
        if "zm_tcp.cfg" in self.files:
            os.chmod(w.p("zm_tcp.cfg"), 0o600)
        peer = Peer(self.script)
        code, out, kb = run_measured(
            [TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, self.program), *self.args],
            w.path, self.keys, self.env)
        ok, complaints = peer.finish()
        shown = out + (w.read("nx.log").decode("latin-1") if os.path.exists(w.p("nx.log")) else "")
        print(f"     {self.name:44s} exit {code:3d}  peak {kb / 1024:5.1f} MB")
        if os.environ.get("ZM_ROW"):
            print(shown[-1500:])
        want = self.code if isinstance(self.code, tuple) else (self.code,)
        check(code in want, f"exit code {code}, want {self.code}:\n{shown[-3000:]}")
        check(re.search(self.message, shown) is not None, f"no {self.message!r} in:\n{shown[-3000:]}")
        check(SANITIZED or kb < self.most_kb, f"peak resident {kb} KB")
        if self.peer_ok:
            check(ok, complaints + peer.transcript()[-2000:])
        if self.after:
            self.after(w)
        w.done()


def unchanged(name, text):
    def after(w):
        expect_equal(text.encode() if isinstance(text, str) else text, w.read(name), name)
    return after


def no_batch(w):
    expect_equal([], [n for n in w.spool() if n.endswith(".msg") or n == "active"], "spool")


def both(*checks):
    def after(w):
        for c in checks:
            c(w)
    return after


def stored_whole(name, head, tail):
    """The file `name` holds the stored line whole: `head`, STORED bytes of
    "s" and `tail`, and little else (a batch's header)."""
    def after(w):
        got = w.read(name)
        check(head + b"s" * STORED + tail in got, "the line whole")
        check(len(got) < STORED + len(head) + len(tail) + 1024, f"{len(got)} bytes stored")
    return after


# ----- zm_nntp ---------------------------------------------------------------

RC = "$xover: 1\r\n$cmd_stack: 1\r\n$max_len: 0\r\n$time_out: 3\r\ngrp 5\r\n"
NNTP_FILES = {"zm_nntp.rc": RC, "zm_nntp.grp": "new_groups:\r\n"}
GROUP = "expect GROUP grp\nsend 211 2 5 6 grp\nexpect XOVER 6-6\nsend 224 overview\n"


def nntp_rows():
    ov_line = "sendraw 6\\ts\\ta\\td\\t<six@x>\\t\\t50\\t2\\r\\n.\\r\\n\n"
    return [
        Row("zm_nntp: huge greeting", "zm_nntp", NNTP_FILES,
            f"sendfile {data('huge')}\ndrain\n", 1, re.escape(TOO_LONG + " ($max_line: in zm_nntp.rc)"),
            unchanged("zm_nntp.rc", RC)),
        Row("zm_nntp: huge GROUP reply", "zm_nntp", NNTP_FILES,
            f"send 200 hi\nexpect GROUP grp\nsendfile {data('huge')}\ndrain\n", 1, re.escape(TOO_LONG),
            both(unchanged("zm_nntp.rc", RC), no_batch)),
        Row("zm_nntp: huge overview line", "zm_nntp", NNTP_FILES,
            f"send 200 hi\n{GROUP}sendraw 6\\ts\\t\nsendfile {data('huge')}\ndrain\n", 1,
            re.escape(TOO_LONG), both(unchanged("zm_nntp.rc", RC), no_batch)),
        Row("zm_nntp: $max_line: 2048 and a 4 KB reply", "zm_nntp",
            {**NNTP_FILES, "zm_nntp.rc": "$max_line: 2048\r\n" + RC},
            "send 200 hi\nexpect GROUP grp\nsend 211 " + "9" * 4096 + "\ndrain\n", 1,
            re.escape("longer than 2048 bytes: refused ($max_line: in zm_nntp.rc)"),
            unchanged("zm_nntp.rc", "$max_line: 2048\r\n" + RC)),
        Row("zm_nntp: compressed bomb (256 MB line)", "zm_nntp",
            {**NNTP_FILES, "zm_nntp.rc": "$compress: 1\r\n" + RC},
            "send 200 hi\nexpect CAPABILITIES\nsend 101 caps\nsend COMPRESS DEFLATE\nsend .\n"
            f"expect COMPRESS DEFLATE\nsend 206 on\nsendfile {data('bomb')}\ndrain\n", 1,
            re.escape(TOO_LONG), both(unchanged("zm_nntp.rc", "$compress: 1\r\n" + RC), no_batch)),
        Row("zm_nntp: 32 MB line in an article", "zm_nntp", NNTP_FILES,
            f"send 200 hi\n{GROUP}{ov_line}expect ARTICLE 6\nsend 220 6 <six@x>\n"
            f"sendraw Subject: s\\r\\n\\r\\n\nsendfile {data('stored')}\nsendraw \\r\\nend\\r\\n.\\r\\n\n"
            "expect QUIT\nsend 205 bye\n", 0, r"QUIT",
            stored_whole("spool/n0001.msg", b"\nSubject: s\n\n", b"\nend\n")),
        Row("zm_nntp: server stops reading a 32 MB post", "zm_nntp",
            {**NNTP_FILES, "spool/n0000.out": b"Newsgroups: grp\r\nSubject: big\r\n\r\n" +
             open(data("post"), "rb").read()},
            "send 200 hi\nexpect POST\nsend 340 go\ndeaf 6\n", 1, r"Data Link Error!",
            lambda w: check(os.path.getsize(w.p("spool/n0000.out")) > STORED - 100, "post kept")),
    ]


# ----- zm_inbox --------------------------------------------------------------

POP_CFG = {"zm_tcp.cfg": "user: joe\npass: pw\ntimeout: 3\n"}
POP_LOGIN = ("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\nsend +OK in\n"
             "expect RSET\nsend +OK\nexpect STAT\nsend +OK 1 40000000\n")


def inbox_rows():
    return [
        Row("zm_inbox: huge greeting", "zm_inbox", POP_CFG,
            f"sendfile {data('huge')}\ndrain\n", 1,
            re.escape(TOO_LONG + " (maxLine: in zm_tcp.cfg)"), no_batch),
        Row("zm_inbox: huge STAT reply", "zm_inbox", POP_CFG,
            POP_LOGIN.replace("send +OK 1 40000000\n", "") + f"sendraw +OK 1 \nsendfile {data('huge')}\n"
            "drain\n", 1, re.escape(TOO_LONG), no_batch),
        Row("zm_inbox: huge UIDL id", "zm_inbox", POP_CFG,
            POP_LOGIN + "expect LIST\nsend +OK\nsend 1 40000000\nsend .\n"
            f"expect UIDL\nsend +OK\nsendraw 1 \nsendfile {data('huge')}\ndrain\n", 1,
            re.escape(TOO_LONG), no_batch),
        Row("zm_inbox: 32 MB line in a mail", "zm_inbox", POP_CFG,
            POP_LOGIN + "expect LIST\nsend +OK\nsend 1 40000000\nsend .\n"
            "expect UIDL\nsend +OK\nsend 1 big-one\nsend .\nexpect RETR 1\nsend +OK\n"
            f"sendraw From: a@b\\r\\n\\r\\n\nsendfile {data('stored')}\nsendraw \\r\\nend\\r\\n.\\r\\n\n"
            "expect DELE 1\nsend +OK\nexpect QUIT\nsend +OK bye\n", 0, r"QUIT",
            stored_whole("spool/m0001.msg", b"From unknown sender\nFrom: a@b\n\n", b"\nend\n")),
    ]


# ----- zm_smtp ---------------------------------------------------------------

SMTP_CFG = "user: joe\npop_server: example.org\ntimeout: 3\n"
MAIL = "To: x@y\r\nSubject: s\r\n\r\nbody\r\n"
SMTP_FILES = {"zm_tcp.cfg": SMTP_CFG, "spool/m0000.out": MAIL}


def smtp_rows():
    kept = unchanged("spool/m0000.out", MAIL)
    return [
        Row("zm_smtp: huge greeting", "zm_smtp", SMTP_FILES,
            f"sendfile {data('huge')}\ndrain\n", 1, re.escape(TOO_LONG + " (maxLine: in zm_tcp.cfg)"),
            kept),
        Row("zm_smtp: huge MAIL FROM reply", "zm_smtp", SMTP_FILES,
            "send 220 hi\nexpect EHLO localhost\nsend 250 ok\nexpect RSET\nsend 250 ok\nexpect MAIL FROM:<joe@example.org>\n"
            f"sendraw 250 \nsendfile {data('huge')}\ndrain\n", 1, re.escape(TOO_LONG), kept),
        Row("zm_smtp: server stops reading a 32 MB mail", "zm_smtp",
            {"zm_tcp.cfg": SMTP_CFG, "spool/m0000.out": b"To: x@y\r\nSubject: big\r\n\r\n" +
             open(data("post"), "rb").read()},
            "send 220 hi\nexpect EHLO localhost\nsend 250 ok\nexpect RSET\nsend 250 ok\nexpect MAIL FROM:<joe@example.org>\nsend 250 ok\n"
            "expect RCPT TO:<x@y>\nsend 250 ok\nexpect DATA\nsend 354 go\ndeaf 6\n", 1,
            r"Data Link Error!",
            lambda w: check(os.path.getsize(w.p("spool/m0000.out")) > STORED - 100, "mail kept")),
    ]


# ----- zm_nntpx --------------------------------------------------------------

NX_CFG = "logfile: nx.log\ntimeout: 3\n"
NX_RC = "grp 6\r\n"
NX_FILES = {"zm_tcp.cfg": NX_CFG, "zm_nntp.rc": NX_RC}


def nntpx_rows():
    batch_post = (b"Newsgroups: grp\nSubject: big\n\n" + open(data("post"), "rb").read())
    long_post = batch_post + b"L" * LONG + b"\nend\n"
    return [
        Row("zm_nntpx: huge greeting", "zm_nntpx", NX_FILES,
            f"sendfile {data('huge')}\ndrain\n", 255, re.escape("!Error: " + TOO_LONG),
            both(unchanged("zm_nntp.rc", NX_RC), no_batch)),
        Row("zm_nntpx: huge overview line", "zm_nntpx", NX_FILES,
            "send 201 hi\nexpect GROUP grp\nsend 211 2 5 6 grp\nexpect XOVER 6-6\nsend 224 overview\n"
            f"sendraw 6\\ts\\t\nsendfile {data('huge')}\ndrain\n", 255, re.escape(TOO_LONG),
            both(unchanged("zm_nntp.rc", NX_RC), no_batch)),
        Row("zm_nntpx: 32 MB line in an article", "zm_nntpx", NX_FILES,
            "send 201 hi\nexpect GROUP grp\nsend 211 1 6 6 grp\nexpect XOVER 6-6\nsend 224 overview\n"
            "sendraw 6\\ts\\ta\\td\\t<six@x>\\t\\t50\\t2\\r\\n.\\r\\n\nexpect ARTICLE 6\n"
            f"send 220 6 <six@x>\nsendraw Subject: s\\r\\n\\r\\n\nsendfile {data('stored')}\n"
            "sendraw \\r\\nend\\r\\n.\\r\\n\nexpect QUIT\nsend 205 bye\n", 0, r"Quitting NNTP",
            stored_whole("spool/n0001.msg", b"\nSubject: s\n\n", b"\nend\n")),
        Row("zm_nntpx: server stops reading a 32 MB post", "zm_nntpx",
            {**NX_FILES, "spool/n0000.out": b"#! rnews %d\n" % len(batch_post) + batch_post},
            "send 200 hi\nexpect POST\nsend 340 go\ndeaf 6\n", 0, r"!Error: timeout in send_cmd",
            lambda w: check(os.path.exists(w.p("spool/n0000.out")), "post kept"), peer_ok=False),
        Row("zm_nntpx: a 32 MB batch with a long line", "zm_nntpx",
            # The scripted peer reads 32 MB slowly on a busy machine: a timeout
            # of its own, so only the memory and the bytes are judged here.
            {**NX_FILES, "zm_tcp.cfg": "logfile: nx.log\ntimeout: 120\n",
             "spool/n0000.out": b"#! rnews %d\n" % len(long_post) + long_post},
            "send 200 hi\nexpect POST\nsend 340 go\nexpect Newsgroups: grp\nexpect Subject: big\n"
            f"expect \nexpect {'p' * 70}\nskipto {'L' * LONG}\nexpect end\nexpect .\nsend 240 posted\n"
            "expect GROUP grp\nsend 411 no such group\nexpect QUIT\nsend 205 bye\n", 0, r"Deleting: spool/n0000.out",
            lambda w: check(not os.path.exists(w.p("spool/n0000.out")), "batch posted and deleted")),
    ]


# ----- zm_tnrun, zm_term, zm_clock -------------------------------------------

def line_rows():
    esc_after = [(3.0, b"\x1b")]
    return [
        Row("zm_tnrun: WAIT on a huge line", "zm_tnrun",
            {"t.scr": 'WAIT 20 "never"\nPRINT "after:" $0\n'},
            f"sendfile {data('huge')}\npause 1\nclose\n", 0,
            re.escape("A line from the line is longer than 1048576 bytes: refused (WAIT)"),
            args=("t.scr",)),
        Row("zm_tnrun: $INPUT of a huge word", "zm_tnrun",
            {"t.scr": 'X = $INPUT 20\nPRINT "got:" X\n'},
            f"sendfile {data('huge')}\npause 1\nclose\n", 0,
            re.escape("refused ($INPUT)"), args=("t.scr",)),
        Row("zm_tnrun: server stops reading SEND, ESC", "zm_tnrun",
            {"t.scr": 'X = "' + "q" * 200 + '"\nDO 200000\nSEND X\nWHILE 1\nWAIT 30 "x"\n'},
            "deaf 8\n", 0, r"Break in \"t.scr\"", keys=esc_after, args=("t.scr",), peer_ok=False),
        Row("zm_term: server stops reading replies, ALT-X", "zm_term", {},
            f"sendfile {data('dsr')}\ndeaf 8\n", 0, r"Binary mode", keys=[(3.0, b"\x1bx")],
            args=("1",), peer_ok=False),
    ]


def multi_line_rows():
    """Two reply lines where one is due: every later command would be paired
    with the reply before it."""
    return [
        Row("zm_nntp: two lines for GROUP", "zm_nntp", NNTP_FILES,
            "send 200 hi\nexpect GROUP grp\nsend 211 2 5 6 grp\nsend 211 2 5 6 grp again\n"
            "expect XOVER 6-6\nsend 224 overview\nsendraw 6\\ts\\ta\\td\\t<six@x>\\t\\t50\\t2\\r\\n.\\r\\n\n"
            "skipto QUIT\nclose\n", 3, r"XOVER not supprted", both(unchanged("zm_nntp.rc", RC), no_batch),
            peer_ok=False),
        Row("zm_inbox: two lines for PASS", "zm_inbox", POP_CFG,
            "send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nsend +OK\nexpect PASS pw\n"
            "send +OK in\nsend +OK welcome\n"
            "expect RSET\nsend +OK\nexpect STAT\nsend +OK 1 100\nskipto QUIT\nclose\n", 2,
            r"STAT reply without message count and size: \+OK", no_batch,
            peer_ok=False),
    ]


def clock_rows():
    return [
        Row("zm_clock: an endless answer", "zm_clock", {"zm_tcp.cfg": "timeout: 3\n"},
            f"sendraw \\xe0\\x00\\x00\\x00\nsendfile {data('huge')}\ndrain\n", 0,
            r"The clock was not set: ZM_CLOCK_DRY_RUN is set", env=dict(os.environ, ZM_CLOCK_DRY_RUN="1")),
    ]


def table(make_rows):
    """The rows `make_rows` gives, each run even when one before failed."""
    def case():
        failed = []
        only = os.environ.get("ZM_ROW", "")
        for r in make_rows():
            if only not in r.name:
                continue
            try:
                r()
            except AssertionError as e:
                failed.append(f"{r.name}: {e}")
        check(not failed, "\n".join(failed))
    return case


CASES = {
    "nntp_rows": table(nntp_rows), "inbox_rows": table(inbox_rows), "smtp_rows": table(smtp_rows),
    "nntpx_rows": table(nntpx_rows), "line_rows": table(line_rows),
    "multi_line_rows": table(multi_line_rows), "clock_rows": table(clock_rows),
}


def cleanup():
    if "dir" in _files:
        shutil.rmtree(_files["dir"], ignore_errors=True)


if __name__ == "__main__":
    try:
        main(CASES)
    finally:
        cleanup()
