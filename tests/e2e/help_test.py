#!/usr/bin/env python3
"""The command line of every program: --help, -h and /? show the usage and
touch nothing; an unknown option is an error that touches nothing; the
arguments a program has of its own stay its own. And a client started
without a network link says so in one line and ends with its link-failure
code, before it reads or writes a file."""
import os
import re
import shutil
import socket
import subprocess
import tempfile

from harness import BIN, check, expect_equal, main

# Program, the start of its usage line, the exit code of an unknown option.
PROGRAMS = [
    ("zm_run", "Usage: zm_run [SCRIPT]", 4),
    ("zm_tnrun", "Usage: zm_tnrun [SCRIPT]", 4),
    ("zm_nntp", "Usage: zm_nntp [FILE]", 4),
    ("zm_nntpx", "Usage: zm_nntpx [-p...] [FILE]", 4),
    ("zm_smtp", "Usage: zm_smtp [FILE]", 4),
    ("zm_inbox", "Usage: zm_inbox [FILE]", 4),
    ("zm_clock", "Usage: zm_clock [FILE]", 4),
    ("zm_term", "Usage: zm_term [MODE]", 4),
    ("zm_conv", "Usage: zm_conv <sourcefile/dir> /option", 4),
    ("tcpport", "Usage: tcpport ADDRESS PORT CLIENT [ARGUMENTS]", 200),
    ("cslipper", "Usage: cslipper port=BASE irq=N [baud=BPS] vec=NN [cfg=FILE]", 1),
    ("termin", "Usage: termin [0x]NN", 2),
]

# The clients that need the link: their port and their link-failure code.
CLIENTS = [("zm_nntp", 119, 1), ("zm_nntpx", 119, 255), ("zm_smtp", 25, 1),
           ("zm_inbox", 110, 1), ("zm_clock", 37, 1), ("zm_term", 23, 1)]
OPENTCP_HINT = " or OPENTCP in a zm_run script"


def environment(**extra):
    """The environment of a program started by hand: no link, no lock."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZM_LINK_") and k != "ZM_LOCK_PID"}
    env.update(extra)
    return env


def run_in_empty_dir(args, env=None, files=()):
    """Runs a program with standard input at /dev/null in a fresh directory
    (holding only `files`); returns (code, stdout, stderr, the names left)."""
    d = tempfile.mkdtemp(prefix="zmhelp-")
    try:
        for name in files:
            with open(os.path.join(d, name), "w") as f:
                f.write("timeout: 30\n")
        p = subprocess.run([os.path.join(BIN, args[0]), *args[1:]], cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, env=env or environment(), timeout=60)
        return (p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1"),
                sorted(os.listdir(d)))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def help_words_show_the_usage():
    # Every help word, alone and among other arguments, before anything
    # else happens: a client with a link variable that names nothing, the
    # runner with a script name that would be looked for.
    for program, usage, _ in PROGRAMS:
        for args in (["--help"], ["-h"], ["/?"], ["some.file", "--help"]):
            code, out, err, left = run_in_empty_dir([program, *args])
            what = f"{program} {' '.join(args)}"
            expect_equal(0, code, what + ": exit code\n" + out + err)
            lines = out.splitlines()
            check(lines and lines[0] == usage, f"{what}: {out!r}")
            check(len(lines) >= 5, f"{what}: the arguments and files are listed: {out!r}")
            # (zm_conv's help begins with its seven-line usage text as it has
            # always read, one line of which is 82 characters wide.)
            own = lines[7:] if program == "zm_conv" else lines
            check(all(len(line) <= 80 for line in own), f"{what}: a line wider than 80: {out!r}")
            check("--help, -h, /?" in out, f"{what}: the help words are listed: {out!r}")
            expect_equal("", err, what + ": nothing on standard error")
            expect_equal([], left, what + ": nothing created")


def unknown_options_are_errors():
    for program, _, want in PROGRAMS:
        for option in ("-x", "--verbose", "-"):
            code, out, err, left = run_in_empty_dir([program, option])
            what = f"{program} {option}"
            expect_equal(want, code, what + ": exit code\n" + out + err)
            expect_equal(f"{program}: unknown option {option} ({program} --help shows the usage)\n",
                         err, what)
            expect_equal("", out, what + ": nothing on the screen")
            expect_equal([], left, what + ": nothing created")


def own_arguments_stay_their_own():
    # zm_nntpx skips its -p arguments: it goes on to the link check.
    code, out, err, left = run_in_empty_dir(["zm_nntpx", "-p", "-PX"])
    expect_equal(255, code, out + err)
    check(out.startswith("No network link: zm_nntpx"), out)
    expect_equal([], left, "zm_nntpx: the lock is given up")
    # zm_conv's options follow a "/": a wrong one is the usage text, as always.
    code, out, err, left = run_in_empty_dir(["zm_conv", "file/?"])
    expect_equal(0, code, out + err)
    expect_equal(7, len(out.splitlines()), out)
    expect_equal([], left, "zm_conv")
    # tcpport: what follows CLIENT is the client's, help words included.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    try:
        port = str(server.getsockname()[1])
        for args in (["-x", "--help"], ["/?", "-h"]):
            code, out, err, _ = run_in_empty_dir(["tcpport", "127.0.0.1", port, "/bin/echo", *args])
            expect_equal(0, code, out + err)
            expect_equal(" ".join(args) + "\n", out, "the client's arguments reach it unread")
    finally:
        server.close()


def clients_without_a_link_say_so():
    # No ZM_LINK_FD, one that names no open descriptor, one that is no
    # number: one line at once, the link-failure code, and no file read or
    # written (the settings file stays the only one).
    for env in (environment(), environment(ZM_LINK_FD="97"), environment(ZM_LINK_FD="x")):
        for program, port, want in CLIENTS:
            code, out, err, left = run_in_empty_dir([program], env=env, files=["zm_tcp.cfg"])
            what = f"{program} (ZM_LINK_FD={env.get('ZM_LINK_FD')})"
            hint = "" if program == "zm_nntpx" else OPENTCP_HINT
            other_end = "HOST" if program == "zm_term" else "SERVER"
            expect_equal(f"No network link: {program} runs behind tcpport "
                         f"(tcpport {other_end} {port} {program}){hint}\n", out, what)
            expect_equal(want, code, what + ": exit code")
            expect_equal("", err, what)
            expect_equal(["zm_tcp.cfg"], left, what + ": nothing created")


def version_and_quiet():
    """--version: one line, the name and the version, and nothing else
    happens. -q is every program's own option: the clients' one error line
    still shows, nothing else does."""
    for program, _, _ in PROGRAMS:
        code, out, err, left = run_in_empty_dir([program, "--version"])
        check(code == 0 and re.fullmatch(program + r" \(zember kit\) \d+\.\d+\.\d+\n", out), f"{program}: {out!r}")
        expect_equal(("", []), (err, left), f"{program} --version")
    for program, port, want in CLIENTS:
        code, out, _, _ = run_in_empty_dir([program, "-q"])
        expect_equal(want, code, program + " -q")
        check(out.startswith("No network link: "), f"{program} -q: {out!r}")
    # zm_run -q: a script's ordinary lines go, the Break and the summary stay.
    code, out, err, left = run_in_empty_dir(["zm_run", "-q", "nosuch.scr"])
    lines = out.replace("\r", "").splitlines()
    check(code == 3 and lines[0].startswith("'nosuch.scr' not found in ") and
          lines[1:] == ['Break in "nosuch.scr" Line 0/ 1', "zm_run: nosuch.scr stopped at the Break; exit code 3"],
          f"zm_run -q: {code} {out!r}")


CASES = {f.__name__: f for f in [help_words_show_the_usage, unknown_options_are_errors,
                                 own_arguments_stay_their_own, clients_without_a_link_say_so,
                                 version_and_quiet]}

if __name__ == "__main__":
    main(CASES)
