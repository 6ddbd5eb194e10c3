#!/usr/bin/env python3
"""zm_nntp behind tcpport against INN 2 on loopback (started by the inn
fixture) and against the scripted peer."""
import os
import re
import shutil
import subprocess
import tempfile
import time

import inn
from harness import BIN, Peer, WorkDir, check, expect_equal, main, run

TCPPORT = os.path.join(BIN, "tcpport")
KEY = [(1.0, b"\n")]


class Work(WorkDir):
    def __init__(self, rc=None, since=None):
        super().__init__("zmnews-")
        if rc is not None:
            self.write("zm_nntp.rc", rc)
        if since is not None:
            self.write("zm_nntp.grp", f"new_groups:{since}\r\n")

    def nntp(self, port=None, keys=(), timeout=120, code=0):
        got, out, err = run([TCPPORT, "127.0.0.1", str(port or inn.port()), os.path.join(BIN, "zm_nntp")],
                            stdin_chunks=keys, cwd=self.path, timeout=timeout)
        check(got == code, f"exit code {got}, want {code}: {out}{err}")
        return out

    def rc_lines(self):
        return self.read("zm_nntp.rc").decode().split("\r\n")[:-1]



def batch_entries(data):
    """The articles of an rnews batch; checks every header against its bytes."""
    out = []
    i = 0
    while i < len(data):
        head = data[i:i + 32]
        check(len(head) == 32 and head.startswith(b"#! rnews ") and head.endswith(b"\n"),
              f"batch header at {i}: {head!r}")
        n = int(head[9:].split()[0])
        out.append(data[i + 32:i + 32 + n])
        check(len(out[-1]) == n, "entry shorter than its count")
        i += 32 + n
    return out


def subjects(entries):
    return [re.search(rb"^Subject: (.*)$", e, re.M).group(1).decode() for e in entries]


def first_run_default_file_then_second_run():
    a, b = "news.announce.newusers", "news.newusers.questions"
    inn.newgroup(a, b)
    c = inn.Nntp()
    tag = str(time.time())
    for i in range(3):
        c.post(a, f"A{i} {tag}", f"Body {i} of a.\n..dotted\n")
    for i in range(2):
        c.post(b, f"B{i} {tag}")
    na, fa, la = c.group(a)
    nb, fb, lb = c.group(b)
    c.close()
    w = Work()
    out = w.nntp()
    lines = w.rc_lines()
    expect_equal(["$xover: 1", "$max_len: 10000", "$max_article: 200", "$t_max: 3600",
                  "$new_max: 100", "$msg_max: 5000", "$cmd_stack: 32", "$time_out: 60",
                  "$msg_id: 0", "$msg_date: 0", f"{a}  {la}", f"{b}  {lb}"], lines)
    check(w.read("zm_nntp.grp").startswith(b"new_groups:"), "group file made")
    expect_equal(["active", "n0001.msg", "n0002.msg"], w.spool())
    got_a = batch_entries(w.read("spool/n0001.msg"))
    expect_equal(min(100, la - fa + 1), len(got_a))
    expect_equal([f"A{i} {tag}" for i in range(3)], subjects(got_a)[-3:])
    check(b"\n..dotted\n" in got_a[-1] and b"\r" not in got_a[-1], "dots undone, LF only")
    expect_equal(f"n0001\t{a}\tun\nn0002\t{b}\tun\n".encode(), w.read("spool/active"))
    check("FIN: " in out and "QUIT..." in out, out)

    # The second run fetches only what came in between.
    c = inn.Nntp()
    c.post(a, f"A3 {tag}")
    c.close()
    inn.wait_for_article(a, na + 1)
    w.nntp()
    expect_equal(["active", "n0001.msg", "n0002.msg", "n0003.msg"], w.spool())
    expect_equal([f"A3 {tag}"], subjects(batch_entries(w.read("spool/n0003.msg"))))
    expect_equal(f"{a}  {la + 1}", w.rc_lines()[10])
    w.done()


def limits_and_pointers():
    g1, g2, g3, g4 = (inn.unique(x) for x in "abcd")
    inn.newgroup(g1, g2, g3, g4)
    c = inn.Nntp()
    big = "x" * 70 + "\n"
    for g in (g1, g2, g3):
        for i in range(1, 7):
            c.post(g, f"{g} {i}", big * 50 if i == 4 else "small\n")
    c.post(g4, "only one")
    c.close()
    rc = (f"$xover: 1\n$cmd_stack: 4\n# limits below\n$max_len: 2000\n{g1} -4\n"
          f"$max_len: 0\n$new_max: 3\n{g2} 0\n$max_article: 2\n{g3}\n{g4} 999\n")
    w = Work(rc, since="")
    out = w.nntp()
    check("Warning: Article too long!" in out, out)
    check("Warning: Too many articles! Loading 2  articles" in out, out)
    expect_equal(["$xover: 1", "$cmd_stack: 4", "# limits below", "$max_len: 2000",
                  f"{g1}  6", "$max_len: 0", "$new_max: 3", f"{g2}  6", "$max_article: 2",
                  f"{g3}  5", f"{g4} 999"], w.rc_lines())
    expect_equal([f"{g1} 3", f"{g1} 5", f"{g1} 6"], subjects(batch_entries(w.read("spool/n0001.msg"))))
    expect_equal([f"{g2} 4", f"{g2} 5", f"{g2} 6"], subjects(batch_entries(w.read("spool/n0002.msg"))))
    expect_equal([f"{g3} 4", f"{g3} 5"], subjects(batch_entries(w.read("spool/n0003.msg"))))
    w.done()


LONG = "P" * 300


def posting_and_commands():
    g = inn.unique("post")
    inn.newgroup(g)
    w = Work(f"$LIST>list.txt\n{g}\n", since="")
    w.write("spool/n0000.out",
            f"From: Joe <joe@example.org>\nNewsgroups: {g}\nSubject: posted by the kit\n"
            "Message-ID: <mine.1@example.org>\nDate: Mon, 01 Jan 2001 00:00:00 +0000\n"
            "X-Mailer: Reader 1\nX-Folded: first\n\tsecond\n\n"
            f".\n..two\n...\nplain\n{LONG}\nlast line without line feed")
    w.write("spool/n0001.out", "Newsgroups: no.such.group.anywhere\nSubject: refused\n\nx\n")
    out = w.nntp(code=3)  # a post left undone
    expect_equal(["n0001.out"], [n for n in w.spool() if n.endswith(".out")])
    check("Deleting:" in out, out)
    c = inn.Nntp()
    art = c.find(g, "posted by the kit")
    c.close()
    check(art is not None, "the posted article is on the server")
    head = art[:art.index("")]
    body = art[art.index("") + 1:]
    check("Message-ID: <mine.1@example.org>" not in head, head)
    check(not any(h.startswith("Date: Mon, 01 Jan 2001") for h in head), head)
    check("X-Mailer: Reader 1 via zember 2.2" in head, head)
    check("X-Folded: first" in head and "\tsecond" in head, head)
    expect_equal([".", "..two", "...", "plain", LONG, "last line without line feed"], body)
    # The command line ran once, wrote the list and left the file.
    check(f"{g} " in w.read("list.txt").decode(), "LIST written")
    expect_equal([f"{g}  1"], w.rc_lines())
    # The article fetched back has the same body (the kit's own post).
    entries = batch_entries(w.read("spool/n0002.msg")) if "n0002.msg" in w.spool() else \
        batch_entries(w.read("spool/n0001.msg"))
    check(entries and entries[-1].endswith(b"last line without line feed\n"), entries)
    w.done()


def new_groups_are_appended():
    before = time.strftime("%y%m%d %H%M%S", time.localtime(time.time() - 2))
    time.sleep(2.5)
    g = inn.unique("new")
    inn.newgroup(g)
    w = Work("", since=before)
    w.write("zm_nntp.rc", "$xover: 1\n")
    w.nntp()
    lines = w.read("zm_nntp.grp").decode().split("\r\n")
    check(any(l.startswith(g + " ") for l in lines[1:]), lines)
    check(lines[0].startswith("new_groups:") and lines[0] != "new_groups:" + before, lines[0])
    w.done()


def rnews_reader_takes_the_batches():
    # The client fetches three fresh articles from the scripted peer; INN's
    # rnews then reads the batch into a group of the real server, and each
    # article reads back whole.
    g = inn.unique("rnews")
    inn.newgroup(g)
    tag = g.split(".")[-1]
    bodies = [f"line {i}\n.dot\n..two dots\n" + "z" * 500 + f"\nend {i}\n" for i in range(3)]
    script = (NG + f"expect GROUP {g}\nsend 211 3 1 3 {g}\nexpect XOVER 1-3\nsend 224 ov\n" +
              "".join(f"send {i}\\ts\\ta\\td\\t<r{i}.{tag}@x>\\t\\t900\\t9\n" for i in (1, 2, 3)) +
              "send .\nexpect ARTICLE 1\nexpect ARTICLE 2\n")
    for i, body in enumerate(bodies, 1):
        wire = "".join(("." + l if l.startswith(".") else l) + "\\r\\n" for l in body.splitlines())
        head = (f"Path: peer\\r\\nFrom: a@example.org\\r\\nNewsgroups: {g}\\r\\n"
                f"Subject: R{i}\\r\\nMessage-ID: <r{i}.{tag}@x>\\r\\n"
                f"Date: Tue, 22 Dec 2026 10:00:00 GMT\\r\\n\\r\\n")
        script += f"send 220 {i} <r{i}.{tag}@x>\nsendraw {head}{wire}.\\r\\n\n"
        if i == 1:
            script += "expect ARTICLE 3\n"
    script += "expect QUIT\nsend 205 bye\n"
    w, out, ok, complaints = scripted(script, f"$xover: 1\n$cmd_stack: 2\n{g}\n")
    check(ok, complaints + "\n" + out)
    batch = w.read("spool/n0001.msg")
    expect_equal(3, len(batch_entries(batch)))
    p = subprocess.run(["runuser", "-u", "news", "--", "/usr/lib/news/bin/rnews", "-v"],
                       input=batch, capture_output=True, env=dict(os.environ, INNCONF=inn.conf()))
    check(p.returncode == 0, (p.stdout + p.stderr).decode("latin-1"))
    inn.wait_for_article(g, 3)
    c = inn.Nntp()
    for i, body in enumerate(bodies, 1):
        lines = c.article(f"<r{i}.{tag}@x>")
        check(lines is not None, f"article {i} is on the server")
        expect_equal(body.splitlines(), lines[lines.index("") + 1:], f"body of article {i}")
        check(f"Subject: R{i}" in lines, lines)
    c.close()
    w.done()


NG = "send 200 news server ready\n"


def scripted(script, rc, keys=(), count=1, code=0):
    peer = Peer(script, count=count)
    w = Work(rc, since="")
    out = w.nntp(port=peer.port, keys=keys, code=code)
    ok, complaints = peer.finish()
    return w, out, ok, complaints


ART = "sendraw Subject: s{n}\\r\\n\\r\\nbody {n}\\r\\n.\\r\\n\n"


def art(n):
    return f"send 220 {n} <a{n}@x> article\n" + ART.format(n=n)


def xover_refused_goes_step_way_with_421():
    script = (NG + "expect GROUP grp\nsend 211 4 1 4 grp\nexpect XOVER 1-4\nsend 500 what?\n"
              "expect GROUP grp\nsend 211 4 1 4 grp\nexpect STAT 1\nsend 223 1 <a1@x> ok\n"
              "expect ARTICLE\nexpect NEXT\nexpect ARTICLE\nexpect NEXT\nexpect ARTICLE\n"
              + art(1) + "send 223 2 <a2@x>\nexpect NEXT\n" + art(2) +
              "expect ARTICLE\nsend 421 no next article\n" + art(2) +
              "send 421 no next article\n" + art(2) +
              "expect QUIT\nsend 205 bye\nclose\n")
    w, out, ok, complaints = scripted(script, "$xover: 1\n$cmd_stack: 2\ngrp\n")
    check(ok, complaints + "\n" + out)
    check("XOVER not supprted" in out and "Lookup: " in out, out)
    expect_equal(["s1", "s2"], subjects(batch_entries(w.read("spool/n0001.msg"))))
    expect_equal(["$xover: 1", "$cmd_stack: 2", "grp  2"], w.rc_lines())
    w.done()


def article_refusals():
    # Overview way: an article the server no longer has is passed over,
    # once; the pointer goes past it.
    script = (NG + "expect GROUP grp\nsend 211 2 1 2 grp\nexpect XOVER 1-2\nsend 224 ov\n"
              "send 1\\ts1\\ta\\td\\t<a1@x>\\t\\t50\\t2\nsend 2\\ts2\\ta\\td\\t<a2@x>\\t\\t50\\t2\n"
              "send .\nexpect ARTICLE 1\nexpect ARTICLE 2\nsend 430 gone\n"
              + art(2) + "expect QUIT\nsend 205 bye\n")
    w, out, ok, complaints = scripted(script, "$xover: 1\n$cmd_stack: 4\ngrp\n")
    check(ok, complaints + "\n" + out)
    expect_equal(["s2"], subjects(batch_entries(w.read("spool/n0001.msg"))))
    expect_equal(["$xover: 1", "$cmd_stack: 4", "grp  2"], w.rc_lines())
    w.done()
    # Step way: the same, and the next group is reached.
    script = (NG + "expect GROUP g1\nsend 211 2 1 2 g1\nexpect STAT 1\nsend 223 1 <a1@x>\n"
              "expect ARTICLE\nexpect NEXT\nexpect ARTICLE\nsend 430 gone\nsend 223 2 <a2@x>\n"
              + art(2) + "expect GROUP g2\nsend 211 1 7 7 g2\nexpect QUIT\nsend 205 bye\n")
    w, out, ok, complaints = scripted(script, "$xover: 0\n$cmd_stack: 1\ng1\ng2 7\n")
    check(ok, complaints + "\n" + out)
    expect_equal(["s2"], subjects(batch_entries(w.read("spool/n0001.msg"))))
    expect_equal(["$xover: 0", "$cmd_stack: 1", "g1  2", "g2 7"], w.rc_lines())
    w.done()
    # Step way: a reply that makes no sense ends the whole fetch; the group
    # keeps its line, since nothing was stored.
    script = (NG + "expect GROUP g1\nsend 211 2 1 2 g1\nexpect STAT 1\nsend 223 1 <a1@x>\n"
              "expect ARTICLE\nexpect NEXT\nexpect ARTICLE\nsend 500 what?\n"
              "expect QUIT\nsend 205 bye\n")
    w, out, ok, complaints = scripted(script, "$xover: 0\n$cmd_stack: 1\ng1\ng2 7\n", code=2)
    check(ok, complaints + "\n" + out)
    check("Mist, der Server spinnt!" in out, out)
    expect_equal(["$xover: 0", "$cmd_stack: 1", "g1", "g2 7"], w.rc_lines())
    w.done()


def escape_menu():
    listing = ("send 224 ov\n" + "".join(
        f"send {i}\\ts{i}\\ta\\td\\t<a{i}@x>\\t\\t50\\t2\n" for i in range(1, 11)) + "send .\n")
    head = NG + "expect GROUP grp\nsend 211 10 1 10 grp\nexpect XOVER 1-10\n" + listing
    slow = "".join(art(i) + "pause 0.4\n" for i in range(1, 11))
    cases = [
        # key, pointer written back, whether the next group is processed
        (b"s", "grp  {last}", True),
        (b"q", "grp  {last}", False),
        (b"f", "grp  0", True),
        (b"l", "grp  10", True),
    ]
    for key, want, next_group in cases:
        tail = ("expect GROUP other\nsend 411 no such group\n" if next_group else "")
        script = (head + "expect ARTICLE 1\nexpect ARTICLE 2\n" + slow +
                  "skipto QUIT\nsend 205 bye\nclose\n")
        peer = Peer(script)
        w = Work(f"$xover: 1\n$cmd_stack: 2\ngrp\nother\n", since="")
        code, out, _ = run([TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, "zm_nntp")],
                           stdin_chunks=[(1.2, b"\x1b"), (0.5, key)], cwd=w.path, timeout=120)
        peer.finish()
        check("Press Q(uit news),S(kip group),F(irst),L(ast) or ENTER..." in out, out)
        lines = w.rc_lines()
        stored = len(batch_entries(w.read("spool/n0001.msg")))
        expect_equal(want.format(last=stored), lines[2], f"key {key!r}: {out}")
        if key in (b"s", b"q"):
            check("Discarding Articles..." in out, out)
        w.done()


def cut_in_the_middle_of_an_article():
    script = (NG + "expect GROUP grp\nsend 211 2 1 2 grp\nexpect XOVER 1-2\nsend 224 ov\n"
              "send 1\\ts1\\ta\\td\\t<a1@x>\\t\\t50\\t2\n"
              "send 2\\ts2\\ta\\td\\t<a2@x>\\t\\t50\\t2\nsend .\nexpect ARTICLE 1\n"
              "send 220 1 <a1@x>\nsendraw Subject: cut\\r\\n\\r\\nhalf of a li\nclose\n")
    w, out, ok, complaints = scripted(script, "$xover: 1\n$cmd_stack: 1\ngrp\n", keys=KEY,
                                      code=1)
    check("Data Link Error!" in out, out)
    # The torn article is not stored: the next run fetches it whole.
    expect_equal([], w.spool())
    expect_equal(b"$xover: 1\n$cmd_stack: 1\ngrp\n", w.read("zm_nntp.rc"))  # unchanged
    w.done()


def greeting_502_quits_at_once():
    w, out, ok, complaints = scripted("send 502 go away\nexpect QUIT\nclose\n", "grp 5\n", code=2)
    check(ok, complaints)
    expect_equal(b"grp 5\n", w.read("zm_nntp.rc"))
    w.done()


CASES = {f.__name__: f for f in [
    first_run_default_file_then_second_run, limits_and_pointers, posting_and_commands,
    new_groups_are_appended, rnews_reader_takes_the_batches,
    xover_refused_goes_step_way_with_421, article_refusals, escape_menu,
    cut_in_the_middle_of_an_article, greeting_502_quits_at_once]}

if __name__ == "__main__":
    main(CASES)
