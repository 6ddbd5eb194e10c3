#!/usr/bin/env python3
"""zm_term behind tcpport. Against a real telnet server (inetutils telnetd,
started inetd-style on port 23 of a loopback address of its own), driven
through tmux: the login prompt, a login, a command, ALT-X. And the VT
replies against the scripted peer, with keys from a pipe."""
import grp
import os
import pwd
import random
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from harness import BIN, Peer, check, expect_equal, loopback_listener, main, run
from telnet_test import TELNETD, serve_once

TCPPORT = os.path.join(BIN, "tcpport")
TERM = os.path.join(BIN, "zm_term")
USER = f"zmterm{os.getpid()}"  # one of its own for each run (see Account)


# ----- Against telnetd, through tmux --------------------------------------------

def telnet_listener():
    """A listening socket on port 23 of a loopback address of its own
    (tcpport talks telnet on port 23 only); other tests keep to 127.0.0.1."""
    return loopback_listener(23)


class Account:
    """A user of its own with a fresh random password, known only inside the
    mount namespace its telnetd runs in: private copies of /etc/passwd and
    /etc/group with the user added, and a /etc/shadow holding the user
    alone, are bind-mounted there,
    so the machine's own users are never changed. Its home is a temporary
    directory owned by a user id no one of the machine has."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zmtermhome-")
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        taken = {p.pw_uid for p in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
        uid = next(i for i in range(random.randint(61000, 64000), 65000) if i not in taken)
        os.chown(self.home, uid, uid)
        self.password = "Zm" + secrets.token_hex(8)
        crypted = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=self.password,
                                 capture_output=True, text=True, check=True).stdout.strip()
        added = {"passwd": f"{USER}:x:{uid}:{uid}::{self.home}:/bin/sh\n",
                 "shadow": f"{USER}:{crypted}:20000:0:99999:7:::\n",
                 "group": f"{USER}:x:{uid}:\n"}
        for name, line in added.items():
            # The machine's password hashes are not copied: the namespace
            # has only the test user's.
            text = ""
            if name != "shadow":
                with open(f"/etc/{name}") as f:
                    text = f.read()
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text + ("" if text.endswith("\n") or not text else "\n") + line)
            os.chmod(path, 0o640 if name == "shadow" else 0o644)

    def command(self, argv):
        """`argv` run in a mount namespace of its own that knows the user."""
        mounts = " && ".join(f"mount --bind {self.dir}/{n} /etc/{n}"
                             for n in ("passwd", "shadow", "group"))
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                f'{mounts} && exec "$0" "$@"', *argv]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Tmux:
    """A tmux server of its own with one pane running `command`."""

    def __init__(self, command):
        self.sock = f"zmterm-{os.getpid()}"
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", "t", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, *args], capture_output=True, text=True,
                              errors="replace")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-S", "-200", "-t", "t").stdout

    def wait_for(self, text, after=0, seconds=30):
        """Waits until `text` appears on the screen (at or after index
        `after`); returns the index where it stands."""
        deadline = time.monotonic() + seconds
        while True:
            s = self.screen()
            at = s.find(text, after)
            if at >= 0:
                return at
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} never appeared; the screen:\n{s}")
            time.sleep(0.1)

    def keys(self, text, enter=True):
        self.tmux("send-keys", "-t", "t", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "t", "Enter")

    def kill(self):
        self.tmux("kill-server")


def telnetd_login_command_and_alt_x():
    srv, address = telnet_listener()
    account = Account()
    t = threading.Thread(target=serve_once, args=(srv, account), daemon=True)
    t.start()
    tm = Tmux(f"{TCPPORT} {address} 23 {TERM}; echo ZM-TERM-ENDED $?; sleep 60")
    try:
        at = tm.wait_for("login:")
        tm.keys(USER)
        at = tm.wait_for("Password:", at)
        tm.keys(account.password)
        at = tm.wait_for("$ ", at)
        tm.keys("echo zm-$((6*7))")
        at = tm.wait_for("zm-42\n", at)
        tm.tmux("send-keys", "-t", "t", "M-x")
        tm.wait_for("ZM-TERM-ENDED 0", at)
        screen = tm.screen()
    finally:
        tm.kill()
        account.remove()
        srv.close()
    check(screen.count("login: " + USER) == 1, "the login name is not shown once:\n" + screen)
    check(screen.count("echo zm-$((6*7))") == 1 and "eecchhoo" not in screen,
          "the command is not shown exactly once:\n" + screen)
    check(account.password not in screen, "the password is on the screen:\n" + screen)
    check("Binary mode is OFF" in screen, "no help screen:\n" + screen)
    for bad in ("\xff", "\ufffd", "ÿ", "\x1b"):
        check(bad not in screen, f"protocol bytes on the screen ({bad!r}):\n{screen}")


# ----- The VT replies against the scripted peer -----------------------------------

ALT_X, ALT_Q, UP = b"\x1bx", b"\x1bq", b"\x1b[A"


def term(script, args=(), keys=()):
    """zm_term behind tcpport against the scripted peer; keys come from a
    pipe as (delay, bytes) pairs. Returns the screen after the help."""
    peer = Peer(script)
    code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), TERM, *args],
                         stdin_chunks=keys, timeout=120)
    ok, complaints = peer.finish()
    check(ok, "peer: " + complaints + "\n" + peer.transcript())
    check(code == 0, f"exit code {code}: {err}")
    at = out.find("Binary mode is ")
    return out[out.find("\n", at) + 1:]


def device_attributes_with_pauses():
    # Start parameter 1: binary mode off on a port that starts in binary mode.
    term(r"""
sendraw \x1b
pause 0.5
sendraw [
pause 0.5
sendraw c
expectraw \x1b[?6c
""", ["1"])


def not_answered_in_binary_mode():
    # In binary mode the query is shown and not answered: the first bytes
    # the peer gets are the "m" typed after ALT-B (binary mode off), and the
    # same query is answered then. Local echo is on (start parameter 0): what
    # is sent is shown too.
    shown = term(r"""
sendraw \x1b[c-shown
expectraw m
sendraw \x1b[c
expectraw \x1b[?6c
""", keys=[(1.0, b"\x1bbm")])
    # Piped, the screen gets no escape sequence: the queries are dropped.
    expect_equal("-shownm", shown)


def cursor_report_column_1_and_5n_answered():
    # Piped, the position is followed from the host's output: after the help
    # (eight lines) at row 9, column 1; the status report is answered.
    shown = term(r"""
sendraw \x1b[6n
expectraw \x1b[9;1R
sendraw \x1b[5n|a\0b
expectraw \x1b[0n
pause 1
close
""", ["1"])
    expect_equal("|ab", shown)  # the query and the byte 0 dropped (piped: no escapes)


def keys_up_and_quoted_alt_x():
    # Binary mode off: Up as a VT sends it; in binary mode the PC codes.
    term(r"""
sendraw ready
expectraw \x1b[A-
sendraw still here
expectraw z
""", ["1"], keys=[(0.5, UP + ALT_Q + ALT_X), (1.0, b"z"), (0.5, ALT_X)])
    term(r"""
sendraw ready
expectraw \0H
""", keys=[(0.5, UP), (1.0, ALT_X)])


def quiet_shows_the_terminal():
    # -q keeps a terminal whole: the help, the host's output, the replies
    # (after the help's eight lines and the ten characters, row 9 column 11).
    shown = term(r"""
sendraw hello-host
pause 0.5
sendraw \x1b[6n
expectraw \x1b[9;11R
close
""", ["-q", "1"])
    expect_equal("hello-host", shown)


CASES = {f.__name__: f for f in [
    telnetd_login_command_and_alt_x, device_attributes_with_pauses, not_answered_in_binary_mode,
    cursor_report_column_1_and_5n_answered, keys_up_and_quoted_alt_x,
    quiet_shows_the_terminal]}

if __name__ == "__main__":
    if not os.path.exists(TELNETD):
        print("telnetd is missing: install inetutils-telnetd")
        sys.exit(1)
    main(CASES)
