#!/usr/bin/env python3
"""cmake --install into a prefix of the test's own: the programs in bin, a
manual page per program in share/man/man1 that man formats without a
warning, the example scripts in share/doc/zember_kit/examples."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import BUILD, ROOT, check, expect_equal, main

PROGRAMS = ["zm_run", "zm_tnrun", "zm_nntp", "zm_nntpx", "zm_smtp", "zm_inbox", "zm_clock",
            "zm_term", "zm_conv", "tcpport", "cslipper", "termin"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "ENVIRONMENT",
            "SEE ALSO"]
EXAMPLES = ["session.scr", "shell_count.scr", "dial.scr", "servers.cfg", "zm_tcp.cfg",
            "zm-session.service", "zm-session.timer", "crontab"]
# Pages a SEE ALSO may name besides the kit's own: the offline reader.
OTHER_PAGES = {"mm"}


def install():
    """Installs the build into a new prefix; returns the prefix."""
    prefix = tempfile.mkdtemp(prefix="zminstall-")
    p = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True,
                       text=True, timeout=120)
    check(p.returncode == 0, "cmake --install failed:\n" + p.stdout + p.stderr)
    return prefix


def files_below(prefix):
    found = []
    for top, _, names in os.walk(prefix):
        found += [os.path.relpath(os.path.join(top, n), prefix) for n in names]
    return sorted(found)


def everything_in_its_place():
    prefix = install()
    try:
        want = sorted([f"bin/{p}" for p in PROGRAMS] +
                      [f"share/man/man1/{p}.1" for p in PROGRAMS] +
                      [f"share/doc/zember_kit/examples/{e}" for e in EXAMPLES])
        expect_equal(want, files_below(prefix), "the installed files")
        for p in PROGRAMS:
            check(os.access(os.path.join(prefix, "bin", p), os.X_OK), f"{p} is executable")
        for example, source in [("session.scr", "demo/session.scr"),
                                ("shell_count.scr", "remote_runner/examples/shell_count.scr")]:
            with open(os.path.join(prefix, "share/doc/zember_kit/examples", example), "rb") as f, \
                    open(os.path.join(ROOT, source), "rb") as g:
                check(f.read() == g.read(), f"{example} is {source}")
        # The installed programs run from there: each shows its usage.
        for p in PROGRAMS:
            r = subprocess.run([os.path.join(prefix, "bin", p), "--help"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, cwd=prefix, timeout=30)
            check(r.returncode == 0 and r.stdout.startswith(f"Usage: {p} "), f"{p}: {r.stdout!r}")
        expect_equal(want, files_below(prefix), "nothing added by --help")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def man_shows_every_page():
    prefix = install()
    try:
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        for p in PROGRAMS:
            page = os.path.join(prefix, "share/man/man1", p + ".1")
            # --warnings=w: every warning groff has (unknown macros and
            # escapes, lines that cannot be broken, ...).
            r = subprocess.run(["man", "--warnings=w", "-l", page], capture_output=True, text=True,
                               env=env, timeout=60)
            check(r.returncode == 0, f"{p}: man ended with {r.returncode}: {r.stderr}")
            expect_equal("", r.stderr, f"{p}: man's warnings")
            text = r.stdout
            lines = text.splitlines()
            check(lines and lines[0].startswith(p.upper() + "(1)"), f"{p}: title line {lines[:1]}")
            headings = [line for line in lines if line and not line[0].isspace()][1:-1]
            expect_equal(SECTIONS, headings, f"{p}: the sections, in order")
            name_line = lines[lines.index("NAME") + 1].strip()
            check(name_line.startswith(p + " - "), f"{p}: NAME line {name_line!r}")
            synopsis = text.split("SYNOPSIS", 1)[1].split("DESCRIPTION", 1)[0]
            check(p in synopsis and "--help" in synopsis, f"{p}: synopsis {synopsis!r}")
            see_also = text.split("SEE ALSO", 1)[1]
            named = set(re.findall(r"([a-z_]+)\(1\)", see_also))
            check(named and named <= set(PROGRAMS) | OTHER_PAGES, f"{p}: SEE ALSO names {named}")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


CASES = {f.__name__: f for f in [everything_in_its_place, man_shows_every_page]}

if __name__ == "__main__":
    if not shutil.which("man"):
        print("man is missing: install man-db (tools/setup.sh does)")
        sys.exit(1)
    main(CASES)
