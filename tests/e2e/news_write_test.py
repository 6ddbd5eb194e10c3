#!/usr/bin/env python3
"""zm_nntp when its writes fail, against the scripted peer: a batch, the
active line or the rewrite of zm_nntp.rc on a full disk. /dev/full stands
in for the full disk (every write to it fails with "no space left"): the
file the client would write is a link to it. Each case shows its message,
ends with the exit code of a local failure, and nothing is lost or
half-written: no torn batch entry, the pointers of zm_nntp.rc unchanged, so
the next run fetches the same articles again."""
import os

from harness import BIN, Peer, WorkDir, check, expect_equal, main, run
from news_test import NG, batch_entries

TCPPORT = os.path.join(BIN, "tcpport")
RC = b"$xover: 1\r\n$cmd_stack: 2\r\ngrp 0\r\nother 5\r\n"


def group_with_two_articles():
    script = (NG + "expect GROUP grp\nsend 211 2 1 2 grp\nexpect XOVER 1-2\nsend 224 ov\n"
              "send 1\\ts1\\ta\\td\\t<a1@x>\\t\\t50\\t2\n"
              "send 2\\ts2\\ta\\td\\t<a2@x>\\t\\t50\\t2\nsend .\n"
              "expect ARTICLE 1\nexpect ARTICLE 2\n")
    for n in (1, 2):
        script += f"send 220 {n} <a{n}@x> article\nsendraw Subject: s{n}\\r\\n\\r\\nbody\\r\\n.\\r\\n\n"
    return script


def session(full_file, rest_of_script, want_code):
    """One run with `full_file` (below the working directory) on the full
    disk; returns the working directory and the screen."""
    w = WorkDir("zmfull-")
    w.write("zm_nntp.rc", RC)
    w.write("zm_nntp.grp", "new_groups:\r\n")
    if full_file:
        os.symlink("/dev/full", w.p(full_file))
    peer = Peer(group_with_two_articles() + rest_of_script)
    code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), os.path.join(BIN, "zm_nntp")],
                         cwd=w.path, timeout=90)
    ok, complaints = peer.finish()
    check(code == want_code and ok, f"{code} {complaints}\n{out}{err}")
    return w, out


def batch_write_fails():
    # The first entry cannot be written: the fetch ends, the second reply is
    # read and dropped, the group keeps its pointer and the next group is not
    # reached. The batch in progress is the file on the full disk.
    w, out = session("spool/news.$$$", "expect QUIT\nsend 205 bye\n", 4)
    check("Cannot write spool/n0001.msg! (disk full)" in out, out)
    check("Discarding Articles..." in out, out)
    expect_equal([], w.spool(), "no batch file and no active line stay behind")
    expect_equal(RC, w.read("zm_nntp.rc"))
    w.done()


def active_line_fails():
    # Both articles are in the batch, but the batch cannot be listed: it is
    # removed and the group keeps its pointer, so the next run fetches the
    # articles again into a batch that is listed.
    w, out = session("spool/active", "expect QUIT\nsend 205 bye\n", 4)
    check("Cannot write spool/active! (disk full) grp keeps its pointer for the next run." in out, out)
    check("FIN: " not in out, out)
    expect_equal([], w.spool(), "the unlisted batch is removed")
    expect_equal(RC, w.read("zm_nntp.rc"))
    w.done()


def rc_rewrite_fails():
    # The new zm_nntp.rc cannot be written: the old one stays whole (its
    # pointers unchanged), and so the group's batch is dropped and its line
    # not written, or the next run would store the articles a second time.
    w, out = session("zm_nntp.rc.$$$", "expect QUIT\nsend 205 bye\n", 4)
    check("Cannot write zm_nntp.rc! (disk full) grp keeps its pointer for the next run." in out, out)
    expect_equal(RC, w.read("zm_nntp.rc"))
    check(not os.path.lexists(w.p("zm_nntp.rc.$$$")), "no temporary file stays behind")
    expect_equal([], w.spool())
    w.done()


def all_written():
    # The same session with nothing failing, for comparison; the second
    # group is refused by the server, which the exit code tells.
    rest = "expect GROUP other\nsend 411 no such group\nexpect QUIT\nsend 205 bye\n"
    w, out = session(None, rest, 3)
    expect_equal(RC.replace(b"grp 0", b"grp  2"), w.read("zm_nntp.rc"))
    expect_equal(2, len(batch_entries(w.read("spool/n0001.msg"))))
    expect_equal(b"n0001\tgrp\tun\n", w.read("spool/active"))
    w.done()


CASES = {f.__name__: f for f in [batch_write_fails, active_line_fails, rc_rewrite_fails,
                                 all_written]}

if __name__ == "__main__":
    main(CASES)
