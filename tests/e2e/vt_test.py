#!/usr/bin/env python3
"""The VT replies and keys of zm_term against real hosts: a plain TCP relay
of a shell (through tcpport, binary mode switched off), where a probe on the
host side writes a host output and records the exact reply bytes, with the
screen a pipe (the position followed from the host's output) and a tmux
window (the terminal asked, and resized); inetutils telnetd running vttest,
whose report tests must pass and whose drawings must match vttest run
directly in the same tmux; and a full-screen program (vim) over telnet at
80x25 and 120x40 with the cursor keys."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import BIN, check, expect_equal, main
from vt_host import HERE, TCPPORT, TELNETD, ShellRelay, Telnetd, Tmux, tcpport_command

TERM = os.path.join(BIN, "zm_term")
PROBE = os.path.join(HERE, "vt_probe.py")
ANSWERBACK = "zm kit 42"
RESET = "\x1b[r\x1b[?6l\x1b[H\x1b[2J"

# Host output, and the reply the terminal must give, on a 25 by 80 screen.
REPLIES = [
    ("\x1b[c", "\x1b[?6c"),
    ("\x1b[0c", "\x1b[?6c"),
    ("\x1bZ", "\x1b[?6c"),
    ("\x1b[5n", "\x1b[0n"),
    ("\x1b[5;10H\x1b[6n", "\x1b[5;10R"),
    ("\x1b[12;1Habcde\x1b[6n", "\x1b[12;6R"),
    ("\x1b[5;1H\x1b[6n", "\x1b[5;1R"),
    ("\x1b[3;79Hab\x1b[6n", "\x1b[3;80R"),             # at the last column, no wrap yet
    ("\x1b[3;79Habc\x1b[6n", "\x1b[4;2R"),             # wrapped
    ("\x1b[25;79Habc\x1b[6n", "\x1b[25;2R"),           # wrapped at the bottom: scrolled
    ("\x1b[3;5Hab\n\x1b[6n", "\x1b[4;7R"),             # a line feed keeps the column
    ("\x1b[5;10r\x1b[10;1H\n\n\x1b[6n", "\x1b[10;1R"),  # the region scrolls
    ("\x1b[5;10r\x1b[5;3H\x1bM\x1b[6n", "\x1b[5;3R"),
    ("\x1b[5;10r\x1b[?6h\x1b[3;4H\x1b[6n", "\x1b[3;4R"),  # origin mode
    ("\x1b[5;10r\x1b[?6h\x1b[30;4H\x1b[6n", "\x1b[6;4R"),
    ("\x1b[0x", "\x1b[2;1;1;128;128;1;0x"),
    ("\x1b[1x", "\x1b[3;1;1;128;128;1;0x"),
    ("\x05", ANSWERBACK),
]


def hexed(s):
    return s.encode("latin-1").hex()


class RelaySession:
    """zm_term behind tcpport to the shell relay; keys typed with `type`."""

    def __init__(self, in_tmux):
        self.dir = tempfile.mkdtemp(prefix="zmvt-")
        self.relay = ShellRelay(self.dir)
        self.n = 0
        cmd = [TCPPORT, self.relay.address, str(self.relay.port), TERM, "1"]
        env = dict(os.environ, ZM_ANSWERBACK=ANSWERBACK)
        self.tm = self.proc = None
        if in_tmux:
            self.tm = Tmux(" ".join(cmd) + "; sleep 60", env=env)
            self.tm.tmux("set-environment", "-g", "ZM_ANSWERBACK", ANSWERBACK)
        else:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, env=env)
        time.sleep(1)

    def type(self, text):
        if self.tm:
            self.tm.keys(text, literal=True)
            self.tm.keys("Enter")
        else:
            self.proc.stdin.write(text.encode() + b"\n")
            self.proc.stdin.flush()

    def reply_to(self, output):
        self.n += 1
        result = os.path.join(self.dir, f"r{self.n}")
        self.type(f"{sys.executable} {PROBE} {hexed(output)} {result}")
        deadline = time.monotonic() + 20
        while not os.path.exists(result):
            check(time.monotonic() < deadline, f"no probe result for {output!r}")
            time.sleep(0.1)
        with open(result) as f:
            return bytes.fromhex(f.read()).decode("latin-1")

    def close(self):
        if self.tm:
            self.tm.kill()
        else:
            self.proc.stdin.write(b"\x1bx")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.relay.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def check_replies(session):
    wrong = []
    for output, want in REPLIES:
        got = session.reply_to(RESET + output)
        if got != want:
            wrong.append(f"{output!r}: want {want!r}, got {got!r}")
    check(not wrong, "wrong replies:\n" + "\n".join(wrong))


def replies_through_a_shell_relay_piped():
    s = RelaySession(in_tmux=False)
    try:
        check_replies(s)
    finally:
        s.close()


def replies_through_a_shell_relay_in_tmux():
    s = RelaySession(in_tmux=True)
    try:
        check_replies(s)
        s.tm.resize(120, 40)
        time.sleep(0.5)
        expect_equal("\x1b[40;120R", s.reply_to(RESET + "\x1b[99;999H\x1b[6n"), "after a resize")
        expect_equal("\x1b[20;1R", s.reply_to(RESET + "\x1b[10;20r\x1b[20;1H\n\n\x1b[6n"),
                     "region after a resize")
    finally:
        s.close()


# ----- Over telnet ------------------------------------------------------------------

def over_telnet(command, cols=80, rows=25, env=None):
    """zm_term in tmux to a private telnetd running `command`."""
    host = Telnetd(command)
    tm = Tmux(tcpport_command(host, TERM) + "; sleep 60", cols, rows, env=env)
    return host, tm


def vttest_reports_over_telnet():
    env = dict(os.environ, ZM_ANSWERBACK=ANSWERBACK)
    host, tm = over_telnet("vttest", env=env)
    shown = {}
    try:
        tm.wait_for("Enter choice number")
        tm.keys("6", "Enter")
        tm.wait_for("Terminal Reports")
        for item, until in (("1", "RETURN"), ("3", "Push <RETURN>"), ("4", "Push <RETURN>"),
                            ("7", "Push <RETURN>")):
            tm.keys(item, "Enter")
            tm.wait_for(until)
            shown[item] = tm.settled(attributes=False)
            tm.keys("Enter")
            tm.wait_for("Enter choice number")
    finally:
        tm.kill()
        host.close()
    # vttest shows each byte of it apart, a blank as <32>.
    spelled = " ".join("<32>" if c == " " else c for c in ANSWERBACK)
    check(spelled in shown["1"], "no answerback:\n" + shown["1"])
    check('<27> [ 0 n  -- means "TERMINAL OK"' in shown["3"], "status report:\n" + shown["3"])
    check(shown["3"].count("R  -- OK") == 2 and "Ignores origin mode" not in shown["3"],
          "cursor position reports:\n" + shown["3"])
    check("<27> [ ? 6 c  -- means VT102" in shown["4"], "device attributes:\n" + shown["4"])
    check(shown["7"].count("x  -- OK") == 2, "terminal parameters:\n" + shown["7"])


def vttest_screens(command_for_tmux, menu, cols=80, rows=25):
    """Each screen of vttest's `menu`, from the first to its end, as tmux
    shows it (attributes included)."""
    tm = Tmux(command_for_tmux, cols, rows)
    screens = []
    try:
        tm.wait_for("Enter choice number")
        tm.keys(menu, "Enter")
        for _ in range(40):
            s = tm.settled()
            if "Enter choice number" in s:
                break
            screens.append(s)
            tm.keys("Enter")
    finally:
        tm.kill()
    return screens


def vttest_menus_draw_as_directly():
    for menu in ("1", "2", "8"):
        direct = vttest_screens("vttest; sleep 60", menu)
        host = Telnetd("vttest")
        try:
            through = vttest_screens(tcpport_command(host, TERM) + "; sleep 60", menu)
        finally:
            host.close()
        check(len(direct) > 3, f"menu {menu}: vttest drew {len(direct)} screens")
        expect_equal(len(direct), len(through), f"menu {menu}: the number of screens")
        for i, (d, t) in enumerate(zip(direct, through)):
            expect_equal(d, t, f"menu {menu}, screen {i + 1}: through zm_term (got) and directly (want)")


VIM = "vim -u NONE -i NONE -N -n -c 'set nowrap' lines.txt"


def vim_screens(command_for_tmux, workdir):
    """vim on a file of numbered lines at 80x25, cursor keys and an edit,
    then resized to 120x40: the screens after each step."""
    tm = Tmux(command_for_tmux, 80, 25)
    screens = []
    try:
        tm.wait_for("line 1 ")
        screens.append(tm.settled())
        tm.keys("Down", "Down", "Down", "Right", "Right")
        screens.append(tm.settled())
        tm.keys("x")  # deletes the "n" of "line 4"
        screens.append(tm.settled())
        tm.keys("End", "Up", "PageDown", "Home")
        screens.append(tm.settled())
        tm.resize(120, 40)
        time.sleep(0.5)
        screens.append(tm.settled())
        tm.keys("Up", "Up", "Left", "x", "Escape", ":wq", "Enter")
        time.sleep(1)
    finally:
        tm.kill()
    with open(os.path.join(workdir, "lines.txt")) as f:
        return screens, f.read()


def lines_file(directory):
    with open(os.path.join(directory, "lines.txt"), "w") as f:
        for i in range(1, 101):
            f.write(f"line {i} " + "abcdefghij" * (i % 13) + "\n")


def full_screen_program_over_telnet():
    direct_dir = tempfile.mkdtemp(prefix="zmvim-")
    lines_file(direct_dir)
    host = Telnetd(VIM)
    lines_file(host.dir)
    try:
        direct, direct_file = vim_screens(f"cd {direct_dir} && {VIM}; sleep 60", direct_dir)
        through, through_file = vim_screens(tcpport_command(host, TERM) + "; sleep 60", host.dir)
    finally:
        host.close()
        shutil.rmtree(direct_dir, ignore_errors=True)
    check("lie 4 " in direct_file, "the edit directly did not land on line 4:\n" + direct_file[:200])
    expect_equal(direct_file, through_file, "the file edited through zm_term")
    for i, (d, t) in enumerate(zip(direct, through)):
        expect_equal(d, t, f"vim, step {i + 1}: through zm_term (got) and directly (want)")


def telnet_offers_terminal_type_and_size():
    host, tm = over_telnet("/bin/sh -i", 100, 30, env=dict(os.environ, TERM="xterm"))
    try:
        tm.wait_for("#") if os.getuid() == 0 else tm.wait_for("$")
        tm.keys('echo "T=$TERM S=$(stty size)"', literal=True)
        tm.keys("Enter")
        first = tm.wait_for("S=30 100")
        tm.resize(120, 40)
        time.sleep(0.5)
        tm.keys('echo "S=$(stty size)"', literal=True)
        tm.keys("Enter")
        second = tm.wait_for("S=40 120")
        # Backspace erases at the host's line discipline (its erase is DEL).
        tm.keys('read x; echo "[$x]"', literal=True)
        tm.keys("Enter")
        time.sleep(0.5)
        tm.keys("abd", literal=True)
        tm.keys("BSpace")
        tm.keys("c", literal=True)
        tm.keys("Enter")
        tm.wait_for("[abc]")
    finally:
        tm.kill()
        host.close()
    check("T=tmux" in first or "T=screen" in first, "the terminal type offered:\n" + first)
    check("S=40 120" in second, "the size after the resize:\n" + second)


def tnrun_terminal_over_telnet():
    # zm_tnrun's TERMINAL: the same terminal type and window size, a resize
    # made before the terminal starts told too, the keys as a VT220's
    # (cat -v on the host shows what arrives).
    work = tempfile.mkdtemp(prefix="zmvt-")
    with open(os.path.join(work, "t.scr"), "w") as f:
        f.write('WAIT 3\nTERMINAL\nPRINT "back"\n')
    host = Telnetd("/bin/sh -i")
    tm = Tmux(f"cd {work} && " + tcpport_command(host, os.path.join(BIN, "zm_tnrun"), "t.scr") +
              "; sleep 60", 100, 30)
    try:
        tm.resize(110, 35)  # during the WAIT
        tm.wait_for("ALT-X Quit Terminal")
        tm.keys('echo "T=$TERM S=$(stty size)"', literal=True)
        tm.keys("Enter")
        first = tm.wait_for("S=35 110")
        tm.keys("cat -v", literal=True)
        tm.keys("Enter")
        time.sleep(0.5)
        tm.keys("Up", "Home", "F2", "Enter")
        tm.wait_for("^[[A^[[1~^[OQ")
        tm.keys("C-d")
        tm.keys("M-x")
        tm.wait_for("back")
    finally:
        tm.kill()
        host.close()
        shutil.rmtree(work, ignore_errors=True)
    check("T=tmux" in first or "T=screen" in first, "the terminal type offered:\n" + first)


CASES = {f.__name__: f for f in [
    replies_through_a_shell_relay_piped, replies_through_a_shell_relay_in_tmux,
    vttest_reports_over_telnet, vttest_menus_draw_as_directly, full_screen_program_over_telnet,
    telnet_offers_terminal_type_and_size, tnrun_terminal_over_telnet]}

if __name__ == "__main__":
    for need in (TELNETD, shutil.which("vttest"), shutil.which("vim"), shutil.which("tmux")):
        if not need or not os.path.exists(need):
            print("missing: inetutils-telnetd, vttest, vim and tmux are needed")
            sys.exit(1)
    main(CASES)
