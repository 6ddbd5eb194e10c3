#!/usr/bin/env python3
"""The README's first command end to end, and its example script.

./demo.sh twice in a fresh directory: the packet of the first run opens in
multimail with every area and its count, and its files are gone from spool;
the second run sends the reply written to the first packet (the mail
reaches the SMTP server, the follow-up the news server, which hands it back
in the second packet) and its packet holds exactly what is new."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import inn
from harness import BIN, BUILD, ROOT, check, expect_equal, main, run
from offline_reader import Reader

sys.path.insert(0, os.path.join(ROOT, "demo"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from demo import soup_items  # noqa: E402
from local_servers import Dovecot, Smtpd  # noqa: E402
import private_inn  # noqa: E402


def demo_run(directory):
    env = dict(os.environ, ZM_DEMO_DIR=directory, ZM_BUILD=BUILD)
    p = subprocess.run([os.path.join(ROOT, "demo.sh")], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    out = p.stdout + p.stderr
    check(p.returncode == 0, out)
    check("zm_run ended with exit code 1" in out, out)
    check("article posted: yes" in out, out)
    return {
        "out": out,
        "stamp": re.search(r"Demonstration run of (.+) in ", out).group(1),
        "news": {g: int(n) for n, g in re.findall(r"news: (\d+) article\(s\) fetched from (\S+)", out)},
        "mail": tuple(int(n) for n in re.search(r"mail: (\d+) fetched, (\d+) sent", out).groups()),
        "sent": re.findall(r"  sent: (.*)", out),
        "packet": re.search(r"SOUP packet: (\S+)", out).group(1),
        "reply": re.search(r"the reader's reply: (\S+)", out).group(1),
        "taken": re.findall(r"replies taken back: (\S+)", out),
    }


def packet_files_cleared(d, out):
    left = [n for n in os.listdir(os.path.join(d, "spool"))
            if n in ("areas", "inmail.msg", "active") or re.fullmatch(r"[nm]\d{4}\.(msg|out)", n)]
    expect_equal([], left, out)


def subjects(packet):
    return {area: sorted(a.get("subject") for a in arts) for area, arts in soup_items(packet).items()}


def two_runs_send_the_readers_reply():
    d = tempfile.mkdtemp(prefix="zmdemo-")
    reader = Reader()
    try:
        first = demo_run(d)
        out = first["out"]
        expect_equal(["demo.kit.announce", "demo.kit.talk"], sorted(first["news"]), out)
        expect_equal((3, 1), first["mail"], out)
        log = open(os.path.join(d, "zm_run.log"), "rb").read().decode("latin-1")
        check(log.startswith("LOGON: ") and "QUIT: " in log, log)
        # The packet went to the reader, its files out of spool.
        check(first["packet"].startswith(os.path.join(d, "packets") + "/"), out)
        packet_files_cleared(d, out)
        want = {"mail": (3, 3)}
        want.update({g: (n, n) for g, n in first["news"].items()})
        expect_equal(want, reader.open_zip(first["packet"]))
        check(os.path.exists(first["reply"]), out)

        second = demo_run(d)
        out = second["out"]
        s1, s2 = first["stamp"], second["stamp"]
        expect_equal([os.path.relpath(first["reply"], d)], second["taken"], out)
        check(not os.path.exists(first["reply"]), "the reply packet is gone once taken back")
        # The mail reply reached the SMTP server with the session's own mail.
        expect_equal(sorted([f"Re: News of {s1} (to poster@example.org)",
                             f"Hello from the kit ({s2}) (to Friend Example <friend@example.org>)"]),
                     sorted(second["sent"]), out)
        expect_equal((3, 2), second["mail"], out)
        # Exactly the new items: the three new mails; the follow-up the
        # session posted comes back from the news server, with the article
        # posted and the one that came, each once, and nothing of the first
        # packet. (Articles other runs of the demonstration post to the same
        # server at the same time would be new too.)
        got = subjects(second["packet"])
        expect_equal(sorted(f"Demonstration mail {i} ({s2})" for i in (1, 2, 3)), got.pop("mail"), out)
        for group, want in [("demo.kit.announce", [f"News of {s2}", f"Re: News of {s1}"]),
                            ("demo.kit.talk", [f"Posted by the kit ({s2})"])]:
            check(all(got[group].count(w) == 1 for w in want), f"{group}: {got[group]}")
        def ids(packet):
            return [a["message-id"] for g, arts in soup_items(packet).items() if g != "mail" for a in arts]
        old, new = set(ids(first["packet"])), ids(second["packet"])
        expect_equal(len(new), len(set(new)), out)
        expect_equal(set(), old & set(new), out)
        if not any("News of" in s and s2 not in s and s1 not in s for g in got.values() for s in g):
            # No other run posted meanwhile: nothing else is there.
            expect_equal({"demo.kit.announce": sorted([f"News of {s2}", f"Re: News of {s1}"]),
                          "demo.kit.talk": [f"Posted by the kit ({s2})"]}, got, out)
        packet_files_cleared(d, out)
    finally:
        reader.close()
        # The demonstration's news server (its files may lie outside d).
        private_inn.remove(os.path.join(d, "news-server"))
        shutil.rmtree(d, ignore_errors=True)


def readme_example_script():
    """The example session script of the README, as it stands there, runs
    against local servers (the server names in it replaced by theirs): the
    tests' news server with a group of the case's own holding an article."""
    readme = open(os.path.join(ROOT, "README.md")).read()
    block = re.search(r"### Example: a dial-up session script\n\n((?:    .*\n|\n)+)", readme).group(1)
    script = "".join(l[4:] + "\n" for l in block.rstrip("\n").split("\n"))
    check(script.startswith("# dial.scr"), script)
    group = inn.unique("readme")
    inn.newgroup(group)
    news = inn.Nntp()
    news.post(group, "for the example", "An article to fetch.\n")
    news.close()
    inn.wait_for_article(group, 1)
    smtpd = Smtpd()
    pop3 = Dovecot()
    d = tempfile.mkdtemp(prefix="zmreadme-")
    try:
        for host, here in [('"news.example.org"', f'"127.0.0.1 {inn.port()}"'),
                           ('"mail.example.org 587"', f'"127.0.0.1 {smtpd.port}"'),
                           ('"mail.example.org"', f'"127.0.0.1 {pop3.port}"')]:
            check(host in script, f"{host} in the example")
            script = script.replace(host, here)
        with open(os.path.join(d, "dial.scr"), "w") as f:
            f.write(script)
        with open(os.path.join(d, "zm_tcp.cfg"), "w") as f:
            f.write(f"user: nobody\npass: {pop3.PASSWORD}\nHELO: pc.example.org\n")
        with open(os.path.join(d, "zm_nntp.rc"), "w") as f:
            f.write(f"$xover: 1\n$max_article: 5\n{group}\n")
        os.mkdir(os.path.join(d, "spool"))
        with open(os.path.join(d, "spool", "m0000.out"), "w") as f:
            f.write("From: Joe <joe@example.org>\nTo: ann@example.org\nSubject: from the example\n\nhi\n")
        pop3.deliver(b"From: Ann <ann@example.org>\nTo: joe@example.org\nSubject: to Joe\n\nhello\n")
        code, out, _ = run([os.path.join(BIN, "zm_run"), os.path.join(d, "dial.scr")], timeout=120)
        # The worst client's code: every client worked.
        expect_equal(0, code, out)
        check("The news client failed" not in out, out)
        # The date and the time, a blank between them.
        check(re.search(r"^Session ended \d\d[A-Z]{3}\d\d \d\d:\d\d:\d\d\r?$", out, re.M), out)
        check(b"Subject: from the example" in b"".join(smtpd.raw()), out)
        check(os.path.exists(os.path.join(d, "spool", "areas")), out)
        check("zm_conv /ms: packed 1 mail and 1 news batch" in out, out)
    finally:
        smtpd.stop()
        pop3.stop()
        shutil.rmtree(d, ignore_errors=True)


CASES = {f.__name__: f for f in [two_runs_send_the_readers_reply, readme_example_script]}

if __name__ == "__main__":
    main(CASES)
