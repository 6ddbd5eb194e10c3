#!/usr/bin/env python3
"""The README's first command end to end (the session it runs after the
build): two runs in a fresh directory; the packet of the first opens in
multimail with every area and its count, the second fetches only what is new."""
import os
import re
import shutil
import subprocess
import tempfile

from harness import BUILD, ROOT, check, expect_equal, main
from offline_reader import Reader


def demo_run(directory):
    env = dict(os.environ, ZM_DEMO_DIR=directory, ZM_BUILD=BUILD)
    p = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "demo", "demo.py")], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, p.stdout + p.stderr)
    check("zm_run ended with exit code 1" in p.stdout, p.stdout)
    news = {g: int(n) for n, g in re.findall(r"news: (\d+) article\(s\) fetched from (\S+)", p.stdout)}
    mail = re.search(r"mail: (\d+) fetched, (\d+) sent", p.stdout)
    check("article posted: yes" in p.stdout, p.stdout)
    return news, int(mail.group(1)), int(mail.group(2)), p.stdout


def two_sessions_and_the_reader():
    d = tempfile.mkdtemp(prefix="zmdemo-")
    reader = Reader()
    try:
        news, fetched, sent, out = demo_run(d)
        expect_equal(["demo.kit.announce", "demo.kit.talk"], sorted(news), out)
        expect_equal((3, 1), (fetched, sent), out)
        log = open(os.path.join(d, "zm_run.log"), "rb").read().decode("latin-1")
        check(log.startswith("LOGON: ") and "QUIT: " in log, log)
        areas = reader.open_zip(os.path.join(d, "soup.zip"))
        want = {"mail": (3, 3)}
        want.update({g: (n, n) for g, n in news.items()})
        expect_equal(want, areas)
        # The second session fetches only what came since: the article the
        # demonstration adds to one group and the one the session posts.
        news, fetched, sent, out = demo_run(d)
        expect_equal({"demo.kit.announce": 1, "demo.kit.talk": 1}, news, out)
        expect_equal((3, 1), (fetched, sent), out)
    finally:
        reader.close()
        shutil.rmtree(d, ignore_errors=True)


CASES = {"two_sessions_and_the_reader": two_sessions_and_the_reader}

if __name__ == "__main__":
    main(CASES)
