#!/usr/bin/env python3
"""zm_nntp with "$compress: 1": COMPRESS DEFLATE against INN 2 (the same
batches and the same posted article as without), and against the scripted
peer a server that does not offer it, one that refuses it, and corrupt
compressed data."""
import re
import time

import inn
from harness import check, expect_equal, main
from news_test import NG, Work, batch_entries, scripted, subjects

CAPS = "send 101 Capability list:\nsend VERSION 2\nsend READER\n"


def same_batches_and_posts_as_without():
    g, posts = inn.unique("zip"), inn.unique("zipposts")
    inn.newgroup(g, posts)
    c = inn.Nntp()
    tag = str(time.time())
    for i in range(12):
        c.post(g, f"Z{i} {tag}", f"Line one of {i}.\n" + "compressible text\n" * (20 * i) + "..dot\n")
    c.close()
    inn.wait_for_article(g, 12)
    runs = {}
    for compress in (0, 1):
        w = Work(f"$xover: 1\n$cmd_stack: 4\n$compress: {compress}\n{g} 0\n", since="")
        w.write("spool/n0000.out", f"From: Joe <joe@example.org>\nNewsgroups: {posts}\n"
                f"Subject: posted {compress} {tag}\n\n"
                ".\n..two\nbody of the post\n")
        out = w.nntp()
        # The reply line "206 ..." (not the digits anywhere: message-ids hold them).
        check(bool(re.search(r"^206 ", out, re.M)) == bool(compress), out)
        runs[compress] = (w.read("spool/n0001.msg"), w.read("spool/active"), w.rc_lines(), out)
        check(not [n for n in w.spool() if n.endswith(".out")], f"posted with compress {compress}")
        w.done()
    expect_equal(runs[0][0], runs[1][0], "the same batch")
    expect_equal(12, len(batch_entries(runs[1][0])))
    expect_equal(runs[0][1], runs[1][1], "the same active line")
    expect_equal(runs[0][2][-1], runs[1][2][-1], "the same pointer")
    c = inn.Nntp()
    bodies = []
    for compress in (0, 1):
        a = c.find(posts, f"posted {compress} {tag}")
        check(a is not None, f"post {compress} on the server")
        bodies.append(a[a.index("") + 1:])
    c.close()
    expect_equal(bodies[0], bodies[1], "the same posted body")
    expect_equal([".", "..two", "body of the post"], bodies[1])


def not_offered_or_refused_stays_plain():
    tail = "expect GROUP grp\nsend 411 no such group\nexpect QUIT\nsend 205 bye\nclose\n"
    cases = [
        ("not listed", NG + "expect CAPABILITIES\n" + CAPS + "send .\n" + tail),
        ("refused", NG + "expect CAPABILITIES\n" + CAPS + "send COMPRESS DEFLATE\nsend .\n"
         "expect COMPRESS DEFLATE\nsend 403 not now\n" + tail),
        ("no CAPABILITIES", NG + "expect CAPABILITIES\nsend 500 what?\n" + tail),
    ]
    # The group is refused (411): the session ends with its items left, 3.
    for name, script in cases:
        w, out, ok, complaints = scripted(script, "$compress: 1\ngrp\n", code=3)
        check(ok, f"{name}: {complaints}\n{out}")
        check("Data Link Error!" not in out, f"{name}: {out}")
        w.done()
    # Without the setting nothing is asked.
    w, out, ok, complaints = scripted(NG + tail, "grp\n", code=3)
    check(ok, complaints)
    w.done()


def corrupt_compressed_data_is_a_link_failure():
    script = (NG + "expect CAPABILITIES\n" + CAPS + "send COMPRESS DEFLATE\nsend .\n"
              "expect COMPRESS DEFLATE\nsend 206 Compression active\n"
              "sendraw \\xff\\xfe\\xfd\\xfc\\x00 corrupt bytes\ndrain\n")
    w, out, ok, complaints = scripted(script, "$compress: 1\ngrp\n", keys=[(1.0, b"\n")], code=1)
    check("Compressed data from the server is corrupt" in out and "Data Link Error!" in out, out)
    check(not [n for n in w.spool() if n.endswith(".msg")], f"nothing stored: {w.spool()}")
    expect_equal(b"$compress: 1\ngrp\n", w.read("zm_nntp.rc"))
    w.done()


CASES = {f.__name__: f for f in [same_batches_and_posts_as_without,
                                 not_offered_or_refused_stays_plain,
                                 corrupt_compressed_data_is_a_link_failure]}

if __name__ == "__main__":
    main(CASES)
