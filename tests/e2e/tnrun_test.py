#!/usr/bin/env python3
"""zm_tnrun, the remote script runner. The shipped example script against a
real telnet server (inetutils telnetd, inetd-style on port 23 of a loopback
address of its own, with a test account known only in telnetd's mount
namespace); the language's own rules through the real program (with its
clock set by faketime); TCPMODE on the wire against the scripted peer; the
terminal keys under tmux."""
import os
import shutil
import subprocess
import threading
import time

from harness import BIN, ROOT, Peer, WorkDir, check, expect_equal, fake_clock, main, run
from telnet_test import TELNETD, serve_once
from term_test import USER, Account, Tmux, telnet_listener

TCPPORT = os.path.join(BIN, "tcpport")
TNRUN = os.path.join(BIN, "zm_tnrun")
EXAMPLE = os.path.join(ROOT, "remote_runner", "examples", "shell_count.scr")


def break_line(script, line, diag):
    return f'\nBreak in "{script}" Line {line}/ {diag}\n'


def example_script_against_telnetd():
    check(os.path.exists(TELNETD), "telnetd is missing: install inetutils-telnetd")
    srv, address = telnet_listener()
    account = Account()
    for name in ("a.txt", "b.txt", "c.txt"):
        with open(os.path.join(account.home, name), "w") as f:
            f.write("x\n")
    work = WorkDir("zmtnrun-")
    shutil.copy(EXAMPLE, work.p("shell_count.scr"))
    work.write("account.cfg", f"user: {USER}\r\npass: {account.password}\r\n")
    t = threading.Thread(target=serve_once, args=(srv, account), daemon=True)
    t.start()
    try:
        code, out, err = run([TCPPORT, address, "23", TNRUN, "shell_count.scr"], cwd=work.path,
                             timeout=120)
        log = work.read("zm_tnrun.log").decode("latin-1")
        count = work.read("count.txt") if os.path.exists(work.p("count.txt")) else b""
    finally:
        account.remove()
        srv.close()
    try:
        check(code == 0, f"exit code {code}: {err}\n{out}")
        expect_equal(b"files: 3\r\n", count, "count.txt")
        check("The home directory holds 3 files.\n" in out, "no closing line:\n" + out)
        check("login:" in out and "FILES: 3" in out, "the host's output is not shown:\n" + out)
        check(log.startswith("LOGON: ") and "\r\nQUIT: " in log, "no LOGON or QUIT line:\n" + log)
        check(f"{USER}\r" in log and "FILES: 3" in log, "the session is not in the log:\n" + log)
        for where, text in (("screen", out), ("log", log)):
            check(account.password not in text, f"the password is in the {where}:\n{text}")
            for bad in ("\xff", "\x00"):
                check(bad not in text, f"protocol bytes in the {where} ({bad!r}):\n{text}")
    finally:
        work.done()


# ----- The language through the real program -----------------------------------

def tnrun(script, clock="2026-12-31 12:00:00", name="t.scr"):
    """zm_tnrun on `script` without a link, its clock set by faketime.
    Returns (exit code, screen)."""
    work = WorkDir("zmtnrun-")
    try:
        work.write(name, script)
        env = dict(os.environ, TZ="UTC")
        args = [TNRUN] if name == "zm_tnrun.cfg" else [TNRUN, name]
        code, out, err = run(args, cwd=work.path, env=fake_clock(clock, env, running=True), timeout=60)
        check(err == "", "standard error: " + err)
        return code, out
    finally:
        work.done()


def language_cases():
    many = "".join(f"V{k} = 1\n" for k in range(1, 38)) + 'PRINT "not run"\n'
    cases = [
        ('PRINT "A" "B"\nPRINT "A" + "B" , "C"\n', "AB\nABC\n"),
        # "-" separates: tomorrow (across the year's end), and a quoted -1.
        ('PRINT $DATE - 1 " " $DATE "-1" " " $TODAY\n', "270101 261230 31DEC26\n"),
        # Without the redirector there is no link to use.
        ('PRINT "before"\nSEND "ATZ" + "{13}"\nPRINT "sent"\n',
         "before\nNo network link: zm_tnrun runs behind tcpport (tcpport HOST 23 zm_tnrun SCRIPT)"
         "\n" + break_line("t.scr", 2, 80)),
        ('X = $INPUT 5\n', "No network link: zm_tnrun runs behind tcpport (tcpport HOST 23 zm_tnrun"
         " SCRIPT)\n" + break_line("t.scr", 1, 80)),
        ('MAXWAIT 5\nPRINT "not run"\n', break_line("t.scr", 1, 19)),
        ('MAXWAIT = 5\nPRINT "run"\n', "run\n"),
        (many, break_line("t.scr", 37, 3)),
        ('IF "CONNECT" | "C"\nENDIF\n', break_line("t.scr", 1, 16)),
        ('OPENTCP "host" "zm_nntp"\n',
         'Syntax Error "OPENTCP" in line 1 is no statement, and no "=" follows it' + break_line("t.scr", 1, 17)),
        ('I = "2"\nA(I) = 5\nPRINT A(2)\n', "5\n"),
    ]
    for script, want in cases:
        code, out = tnrun(script)
        expect_equal(want, out, script)
        check(code == 0, f"exit code {code} for {script!r}")
    # The default script, from the current directory.
    code, out = tnrun('PRINT "default"\n', name="zm_tnrun.cfg")
    expect_equal("default\n", out)


def time_with_a_clock_offset():
    cases = [
        ("2026-12-22 23:50:00", 'PRINT $TIME 00:15\nPRINT $TIME 01:00 " " $TIME\n',
         lambda out: out.startswith("00:00:00\n00:50:00 23:50:0")),
        ("2026-12-22 10:47:12", 'PRINT $TIME 00:15 " " $TIME 01:00\n',
         lambda out: out == "11:00:00 11:47:00\n"),
    ]
    for clock, script, ok in cases:
        code, out = tnrun(script, clock=clock)
        check(code == 0 and ok(out), f"at {clock}: {out!r}")


# ----- TCPMODE on the wire ---------------------------------------------------------

def tcpmode_switches_the_link():
    # In binary mode a byte 255 goes out once; TCPMODE 1 switches both modes
    # over (binary mode off: telnet, the byte doubled; local echo on: what is
    # sent is shown, once); TCPMODE 0 changes nothing.
    peer = Peer(r"""
expectraw a\xffb\xff\xffc\xff\xff
send bye
""")
    work = WorkDir("zmtnrun-")
    try:
        work.write("t.scr", 'SEND "a{255}"\nTCPMODE 1\nSEND "b{255}"\nTCPMODE 0\nSEND "c{255}"\n'
                            'ECHO = 0\nWAIT 10 "bye"\nPRINT $0\n')
        code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), TNRUN, "t.scr"],
                             cwd=work.path, timeout=60)
    finally:
        work.done()
    ok, complaints = peer.finish()
    check(ok, "peer: " + complaints + "\n" + peer.transcript())
    check(code == 0, f"exit code {code}: {err}")
    expect_equal("b\xffc\xffBYE\n", out)


# ----- The terminal under tmux ----------------------------------------------------

def terminal_keys_under_tmux():
    # WAIT 10, ALT-T at once; in the terminal: typed keys with local echo off
    # and on (ALT-E), a device attributes query answered, 12 seconds spent
    # there, ALT-X; then a key typed during WAIT brings the word WAIT is
    # waiting for, which it still takes: the terminal's time did not count.
    peer = Peer(r"""
sendraw hello-from-host\r\n
expectraw abcd\r\n
sendraw \x1b[c
expectraw \x1b[?6c
sendraw in-the-terminal\r\n
expectraw k
sendraw done\r\n
drain
""")
    work = WorkDir("zmtnrun-")
    work.write("t.scr", 'LOG = ON\nWAIT 10 "done"\nPRINT "waited for " $0\nEND\n')
    tm = Tmux(f"cd {work.path} && {TCPPORT} 127.0.0.1 {peer.port} {TNRUN} t.scr; "
              "echo ZM-TNRUN-ENDED $?; sleep 60")
    try:
        at = tm.wait_for("hello-from-host")
        tm.tmux("send-keys", "-t", "t", "M-t")
        at = tm.wait_for("ALT-X Quit Terminal", at)
        tm.keys("ab", enter=False)
        tm.tmux("send-keys", "-t", "t", "M-e")
        tm.keys("cd", enter=True)
        at = tm.wait_for("in-the-terminal", at)
        time.sleep(12)  # longer than the WAIT's whole time
        tm.tmux("send-keys", "-t", "t", "M-x")
        tm.keys("k", enter=False)
        at = tm.wait_for("ZM-TNRUN-ENDED 0", at)
        screen = tm.screen()
    finally:
        tm.kill()
    try:
        ok, complaints = peer.finish()
        check(ok, "peer: " + complaints + "\n" + peer.transcript())
        check("waited for DONE" in screen, "WAIT did not take its word:\n" + screen)
        check("cd" in screen and "abcd" not in screen,
              "local echo is not off then on:\n" + screen)
        check("[?6c" not in screen, "the reply is on the screen:\n" + screen)
        log = work.read("zm_tnrun.log").decode("latin-1")
        for text in ("hello-from-host", "abcd\r\n", "\x1b[?6c", "in-the-terminal", "k", "DONE"):
            check(text in log, f"{text!r} is not in the log:\n{log!r}")
    finally:
        work.done()


CASES = {f.__name__: f for f in [
    example_script_against_telnetd, language_cases, time_with_a_clock_offset,
    tcpmode_switches_the_link, terminal_keys_under_tmux]}

if __name__ == "__main__":
    main(CASES)
