#!/usr/bin/env python3
"""zm_nntpx behind tcpport against INN 2 on loopback (started by the inn
fixture) and against the scripted peer."""
import os
import re
import time

import inn
from harness import BIN, Peer, WorkDir, check, expect_equal, main, run

TCPPORT = os.path.join(BIN, "tcpport")


class Work(WorkDir):
    def __init__(self, rc=None, cfg="logfile: nx.log\ntimeout: 20\n"):
        super().__init__("zmnntpx-")
        self.write("zm_tcp.cfg", cfg)
        if rc is not None:
            self.write("zm_nntp.rc", rc)

    def nntpx(self, port=None, keys=(), timeout=120, code=0, args=()):
        got, out, err = run([TCPPORT, "127.0.0.1", str(port or inn.port()), os.path.join(BIN, "zm_nntpx"), *args],
                            stdin_chunks=keys, cwd=self.path, timeout=timeout)
        check(got == code, f"exit code {got}, want {code}: {out}{err}")
        return out

    def rc_lines(self):
        return self.read("zm_nntp.rc").decode().split("\r\n")[:-1]


def entries(data):
    """The articles of a batch with 20-byte headers; checks every count."""
    out = []
    i = 0
    while i < len(data):
        head = data[i:i + 20]
        check(re.fullmatch(rb"#! rnews \d{10}\n", head) is not None, f"header at {i}: {head!r}")
        n = int(head[9:19])
        out.append(data[i + 20:i + 20 + n])
        check(len(out[-1]) == n, "entry shorter than its count")
        i += 20 + n
    return out


def subjects(es):
    return [re.search(rb"^Subject: (.*)$", e, re.M).group(1).decode() for e in es]


def group_with_kill_file_history_getfile_and_newgroups():
    g = inn.unique("nx")
    inn.newgroup(g)
    c = inn.Nntp()
    ids = {}
    ids["money"] = c.post(g, "make money fast")
    ids["faq"] = c.post(g, "make money FAQ")
    ids["long"] = c.post(g, "long one", "line\n" * 600)
    ids["big"] = c.post(g, "big one", ("x" * 70 + "\n") * 300)
    ids["Foo"] = c.post(g, "Foo upper")
    ids["foo"] = c.post(g, "foo lower")
    ids["dup"] = c.post(g, "seen before")
    c.close()
    inn.wait_for_article(g, 7)
    w = Work(f"$xover: 1\n%killfile kill.txt\n%killignorecase\n%killbytesover 20000\n{g} 0\n"
             f"%nokillbytesover\n%killfile kill2.txt\n{g}\n%newgroups\n")
    w.write("kill.txt", "# kill file\n*MAKE money*\n!*FAQ*\n%L500\n*[F]oo*\n")
    w.write("kill2.txt", "%L500\n!%L500\n")
    w.write("history", ids["dup"] + "\n")
    w.write("get", f"{ids['money']}\nMessage-ID: <never-{time.time()}@zm.example.org>\nnoise\n")
    w.nntpx()
    log = w.read("nx.log").decode()
    # The getfile: one batch with the fetched article, the refused id kept.
    got = w.read("get").decode().split("\r\n")
    expect_equal("#Got: " + ids["money"], got[0])
    check(got[1].startswith("<never-") and got[2:] == [""], got)
    expect_equal(["make money fast"], subjects(entries(w.read("spool/n0001.msg"))))
    active = w.read("spool/active").decode()
    expect_equal(f"n0001\tgetfile\tun\nn0002\t{g}\tun\nn0003\t{g}\tun\n", active)
    # First pass: the kill file with ignore case, the bytes limit, the history.
    first = entries(w.read("spool/n0002.msg"))
    expect_equal(f"{g} - overview", subjects(first)[0])
    check(b"\nFrom: NNTP\n" in first[0] and b"long one\n" in first[0], first[0][:300])
    expect_equal(["make money FAQ", "foo lower"], subjects(first)[1:])
    check(f"News duplicate: {ids['dup']}" in log, log)
    # Second pass: !%L500 fetches the long one, the limit is off, the history
    # skips what the first pass stored.
    second = entries(w.read("spool/n0003.msg"))
    expect_equal(["make money fast", "long one", "big one", "Foo upper"], subjects(second)[1:])
    hist = w.read("history").decode().split("\n")
    for k in ("dup", "faq", "foo", "money", "long", "big", "Foo"):
        expect_equal(1, hist.count(ids[k]), k)
    lines = w.rc_lines()
    c = inn.Nntp()
    n, f, l = c.group(g)
    c.close()
    expect_equal(f"{g} {l}", lines[4])
    expect_equal(f"{g} {l}", lines[7])
    check(lines[0] == "$xover: 1", lines)
    check(re.fullmatch(r"%newgroups \d{6} \d{6} newgrps", lines[8]) is not None, lines[8])
    check(os.path.exists(w.p("newgrps")), "new-group list written")
    check("zm_nntp.bak" in [n.lower() for n in os.listdir(w.path)], "backup kept")
    w.done()


def outgoing_batch_posted_as_two_articles():
    g = inn.unique("nxpost")
    inn.newgroup(g)
    tag = str(time.time())
    arts = []
    for i in (1, 2):
        arts.append(f"From: poster@example.org\nNewsgroups: {g}\nSubject: P{i} {tag}\n"
                    f"Message-ID: <own{i}-{tag}@zm.example.org>\nDate: Mon, 1 Jan 1990 00:00:00 GMT\n"
                    f"Organization: Ours\nReferences: <r1@x>\n\t<r2@x>\n\nBody {i}\n..dots\n")
    data = "".join(f"#! rnews {len(a)}\n{a}" for a in arts)
    w = Work("")
    w.write("spool/n0001.out", data)
    w.nntpx()
    check(not os.path.exists(w.p("spool/n0001.out")), "posted file deleted")
    inn.wait_for_article(g, 2)
    c = inn.Nntp()
    for i in (1, 2):
        lines = c.find(g, f"P{i} {tag}")
        check(lines is not None, f"P{i} posted")
        head = lines[:lines.index("")]
        check("Organization: Ours" not in head and not any("1990" in h for h in head), head)
        check(f"Message-ID: <own{i}-{tag}@zm.example.org>" not in head, head)
        check("References: <r1@x>" in head and "\t<r2@x>" not in head, head)
        expect_equal([f"Body {i}", "..dots"], lines[lines.index("") + 1:])
    c.close()
    w.done()


def greeting_400_ends_with_255_after_quit():
    peer = Peer("send 400 not now\nexpect QUIT\nsend 205 bye\n")
    w = Work("g.x\n")
    w.nntpx(port=peer.port, code=255)
    ok, complaints = peer.finish()
    check(ok, complaints)
    expect_equal(b"g.x\n", w.read("zm_nntp.rc"))
    check("400 not now" in w.read("nx.log").decode(), "greeting logged")
    w.done()


def check_of_a_server_without_capabilities():
    # -S against a server that greets 201 and knows no CAPABILITIES: said as
    # not offered, then QUIT and nothing else (the peer's script ends there).
    peer = Peer("send 201 no posting\nexpect CAPABILITIES\nsend 500 what?\nexpect QUIT\nsend 205 bye\n")
    w = Work("g.x 1\n")
    w.write("spool/n0001.out", "#! rnews 2\nx\n")
    w.write("get", "<a@x>\n")
    out = w.nntpx(port=peer.port, args=["--check"]).splitlines()
    ok, complaints = peer.finish()
    check(ok, complaints)
    for line in ["The server offers no list (CAPABILITIES: 500 what?): not offered",
                 "Check: the server greets with 201 (no posting); nothing posted or fetched"]:
        check(line in out, f"{line!r} in {out}")
    expect_equal(b"g.x 1\n", w.read("zm_nntp.rc"))
    expect_equal(b"<a@x>\n", w.read("get"))
    expect_equal(["n0001.out"], w.spool())
    w.done()


def slow_server_never_timed_out():
    script = "".join(f"sendraw {c}\npause 2\n" for c in "201 slow")
    script += "sendraw \\r\\n\nexpect QUIT\nsend 205 bye\n"
    peer = Peer(script)
    w = Work(cfg="logfile: nx.log\ntimeout: 3\n")
    w.nntpx(port=peer.port, timeout=200)
    ok, complaints = peer.finish()
    check(ok, complaints)
    log = w.read("nx.log").decode()
    check("201 slow" in log and "timeout" not in log, log)
    w.done()


def escape_then_s_drains_the_unanswered_requests():
    over = "".join(f"sendraw {n}\\ts{n}\\tf\\td\\t<a{n}@x>\\t\\t10\\t1\\r\\n\n" for n in range(1, 11))
    art = "send 220 {n} <a{n}@x> article\nsendraw Subject: s{n}\\r\\n\\r\\nbody {n}\\r\\n.\\r\\n\n"
    script = ("send 201 hi\nexpect GROUP grp\nsend 211 10 1 10 grp\nexpect XOVER 1-10\n"
              "send 224 overview\n" + over + "send .\n" +
              "".join(f"expect ARTICLE {n}\n" for n in range(1, 5)) + "pause 2\n" + art.format(n=1) +
              "expect ARTICLE 5\n" + "".join(art.format(n=n) for n in range(2, 6)) +
              "expect GROUP other\nsend 411 no such group\nexpect QUIT\nsend 205 bye\n")
    peer = Peer(script)
    w = Work("grp 1\nother\n")
    out = w.nntpx(port=peer.port, keys=[(1.0, b"\x1b"), (2.5, b"s")])
    ok, complaints = peer.finish()
    check(ok, complaints + peer.transcript())
    check("Press: Q(uit news), S(kip group), or ENTER" in out, out)
    check("Discarding 4 articles..." in w.read("nx.log").decode(), out)
    expect_equal(["grp 5", "other"], w.rc_lines())
    expect_equal(2, len(entries(w.read("spool/n0001.msg"))))
    w.done()


def a_peer_that_stops_reading_fails_the_post():
    # The server takes the POST, then reads nothing more: the write of the
    # article fails after the timeout instead of blocking for as long as the
    # peer holds the connection, and the batch stays for the next run.
    peer = Peer("send 200 hello\nexpect POST\nsend 340 go\npause 300\nclose\n")
    w = Work("", cfg="logfile: nx.log\ntimeout: 2\n")
    body = ("x" * 70 + "\n") * 450000  # 32 MB: more than the sockets hold
    art = f"Newsgroups: alt.test\nSubject: big\n\n{body}"
    data = f"#! rnews {len(art)}\n{art}"
    w.write("spool/n0001.out", data)
    try:
        w.nntpx(port=peer.port, timeout=60)
    finally:
        peer.proc.kill()
        peer.proc.communicate()
    log = w.read("nx.log").decode()
    check("!Error: timeout in send_cmd: 0x8100" in log, log[-800:])
    expect_equal(len(data), os.path.getsize(w.p("spool/n0001.out")), "the batch stays")
    w.done()


if __name__ == "__main__":
    main({f.__name__: f for f in (group_with_kill_file_history_getfile_and_newgroups,
                                  outgoing_batch_posted_as_two_articles,
                                  greeting_400_ends_with_255_after_quit,
                                  check_of_a_server_without_capabilities,
                                  slow_server_never_timed_out,
                                  escape_then_s_drains_the_unanswered_requests,
                                  a_peer_that_stops_reading_fails_the_post)})
