#!/usr/bin/env python3
"""A whole session on the screen: zm_run runs the news client, the mail
sender, the mail fetcher and the converter against the local servers (the
tests' INN, aiosmtpd, dovecot) as the demonstration sets them up. Piped,
the output is plain lines: no carriage return, bell or escape byte, and every
count's last value. Under tmux, at two sizes and started at the top and at
the bottom of a scrolled screen, the captured screen holds the same lines in
the same order, none written over another."""
import difflib
import os
import re
import subprocess
import tempfile
import shutil
import time

from harness import BIN, check, expect_equal, main
from inn import Nntp, newgroup, port, unique
from local_servers import Dovecot, Smtpd

ZM_RUN = os.path.join(BIN, "zm_run")
LONG_BODY = "".join(f"line {k} of a longer mail, so that its count runs a while\n"
                    for k in range(400))

SESSION = """LOG = ON
AUTOQUIT OFF
DAY = $TODAY
PRINT "Session of " + DAY + " " + $TIME
NEWS = $ENTRY "servers.cfg" "news:"
SMTP = $ENTRY "servers.cfg" "smtp:"
POP3 = $ENTRY "servers.cfg" "pop3:"
MAKEFILE "zm_tcp.cfg" "user: demo@example.org" "pass: demo-password" "HELO: pc.example.org" "timeout: 30"
MAKEFILE "zm_nntp.rc" "$xover: 1" "$max_article: 200" "$new_max: 100" "$cmd_stack: 4" "$time_out: 30" "{g1}" "{g2}"
{progress}OPENTCP NEWS "zm_nntp"
OPENTCP SMTP "zm_smtp"
OPENTCP POP3 "zm_inbox"
EXEC $EXEDIR + "zm_conv /ms"
PRINT "Session done"
"""


class Setup:
    """Servers and a run directory of one session: two new groups with
    articles, three mails waiting (one long), one mail and one article to
    send."""

    def __init__(self, progress=""):
        self.groups = [unique("screen"), unique("screen")]
        newgroup(*self.groups)
        time.sleep(0.5)
        n = Nntp()
        for g in self.groups:
            for i in range(1, 4):
                n.post(g, f"Article {i} of {g}", f"Text {i}.\n" * (i * 20))
        n.close()
        self.smtpd = Smtpd()
        self.pop3 = Dovecot(user="demo", password="demo-password")
        for i in range(1, 4):
            body = LONG_BODY if i == 2 else f"Mail number {i}.\n"
            self.pop3.deliver(f"From: Sender {i} <sender{i}@example.org>\nTo: demo@example.org\n"
                              f"Subject: Mail {i}\n\n{body}".encode())
        self.dir = tempfile.mkdtemp(prefix="zmscreen-")
        os.mkdir(os.path.join(self.dir, "spool"))
        self.write("servers.cfg", f"news: 127.0.0.1 {port()}\nsmtp: 127.0.0.1 {self.smtpd.port}\n"
                                  f"pop3: 127.0.0.1 {self.pop3.port}\n")
        self.write("session.scr", SESSION.replace("{g1}", self.groups[0])
                   .replace("{g2}", self.groups[1]).replace("{progress}", progress))
        # New groups since tomorrow: none (the server holds many of other tests).
        self.write("zm_nntp.grp", "new_groups:" +
                   time.strftime("%y%m%d %H%M%S", time.localtime(time.time() + 86400)) + "\n")
        self.write("spool/m0000.out", "From: Demo <demo@example.org>\nTo: Friend <friend@example.org>\n"
                                      "Subject: Hello\n\n" + LONG_BODY)
        self.write("spool/n0000.out", f"From: Demo <demo@example.org>\nNewsgroups: {self.groups[1]}\n"
                                      "Subject: Posted\n\nAn article from the spool.\n")

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def done(self):
        self.smtpd.stop()
        self.pop3.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def normal(line):
    """A line with what differs between two sessions made equal (message
    ids, times, numbers, group names) and its words in order of their own:
    a count at column 1 and the same count at the end of the line read
    alike."""
    line = re.sub(r"<[^>]*>", "<id>", line)
    line = re.sub(r"zm\.screen\.[0-9a-f]+", "GROUP", line)
    line = re.sub(r"\d+", "#", line)
    return " ".join(sorted(line.split()))


def session_lines(text):
    """The lines a session shows, the empty ones and the news status line
    left out (a terminal shows it on its bottom row while it changes, plain
    output once at the end)."""
    return [l.rstrip() for l in text.split("\n") if l.strip() and "Art.:" not in l]


# A line that the next output writes over on a terminal; piped, it is a
# line of its own.
PROGRESS = 'PRINT "Dialing ...<"\nPRINT "Dialing ... done"\n'


def piped(progress=""):
    s = Setup(progress)
    try:
        p = subprocess.run([ZM_RUN, os.path.join(s.dir, "session.scr")], cwd=s.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=180)
        return p.returncode, p.stdout.decode("latin-1"), s
    except BaseException:
        s.done()
        raise


def piped_session_is_plain_lines():
    code, out, s = piped(PROGRESS)
    try:
        check(code in (0, 1), f"exit code {code}:\n{out}")
        for byte, name in (("\r", "carriage return"), ("\a", "bell"), ("\x1b", "escape")):
            check(byte not in out, f"a {name} in the output:\n{out!r}")
        lines = out.split("\n")
        check(max(len(l) for l in lines) < 160, "a line of counts:\n" + out)
        # Every count's last value: the sizes of what went out and came in.
        sent = os.path.getsize(os.path.join(s.dir, "spool", "m0000.out")) if os.path.exists(
            os.path.join(s.dir, "spool", "m0000.out")) else None
        check(sent is None, "the mail was not sent:\n" + out)
        sending = [l for l in lines if "now sending" in l]
        expect_equal(1, len(sending), out)
        check(re.search(r"now sending \S+ \d{5}$", sending[0]), sending[0])
        # Each mail fetched: its character count, then the server's answer to DELE.
        counts = [int(m) for m in re.findall(r"^(\d+) \+OK Marked to be deleted\.$", out, re.M)]
        expect_equal(3, len(counts), out)
        check(max(counts) > len(LONG_BODY) - 1000, f"the long mail's count: {counts}")
        # The listing of each group on one line: first, last listed, last (the
        # second group holds the article the session posted).
        xover = [l for l in lines if l.startswith("XOVER")]
        expect_equal(2, len(xover), out)
        for l in xover:
            check(re.match(r"XOVER 1 -  (\d) +- \1 $", l), l)
        # Each article fetched: its number, its message id and its size.
        check(len(re.findall(r"^ {14}\d <[^>]+> \d+$", out, re.M)) == 7, out)
        # The news status line, once at the end of the news client's run (none
        # for a fetch within a second).
        status = [k for k, l in enumerate(lines) if "Art.:" in l]
        check(len(status) <= 1 and all(lines[k - 1].startswith("QUIT...") for k in status), out)
        check("Session done" in out and "Dialing ...\nDialing ... done\n" in out, out)
    finally:
        s.done()


# ----- Under tmux -----------------------------------------------------------

class Tmux:
    def __init__(self, name, cols, rows, command):
        self.name = name
        subprocess.run(["tmux", "kill-session", "-t", name], capture_output=True)
        subprocess.run(["tmux", "new-session", "-d", "-s", name, "-x", str(cols), "-y", str(rows),
                        command], check=True)
        subprocess.run(["tmux", "set-option", "-t", name, "history-limit", "5000"],
                       capture_output=True)

    def screen(self):
        # -J: a line the terminal wrapped reads as the one line it was written as.
        return subprocess.run(["tmux", "capture-pane", "-p", "-J", "-S", "-", "-t", self.name],
                              capture_output=True, text=True).stdout

    def wait_for(self, text, seconds=180):
        end = time.time() + seconds
        while time.time() < end:
            if text in self.screen():
                return
            time.sleep(0.3)
        raise AssertionError(f"{text!r} not on the screen:\n{self.screen()}")

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], capture_output=True)


SIZES = [(120, 40, "top"), (120, 40, "bottom"), (80, 25, "top"), (80, 25, "bottom")]


def on_tmux_as_piped():
    _, out, s = piped()
    s.done()
    want = session_lines(out)
    for cols, rows, start in SIZES:
        s = Setup()
        fill = f"for i in $(seq 1 {rows * 2}); do echo filler $i; done; " if start == "bottom" else ""
        t = Tmux(f"zmscreen{os.getpid()}", cols, rows,
                 f"cd {s.dir} && {fill}echo SESSION-START; TERM=screen {ZM_RUN} {s.dir}/session.scr "
                 "</dev/null; echo; echo SESSION-END $?; sleep 120")
        try:
            t.wait_for("SESSION-END")
            screen = t.screen()
            shown = screen[screen.index("SESSION-START\n") + len("SESSION-START\n"):
                           screen.index("SESSION-END")]
            got = session_lines(shown)
            what = f"{cols}x{rows} from the {start}"
            check(re.search(r"SESSION-END [01]\n", screen), f"{what}: exit code\n{screen}")
            a, b = [normal(l) for l in want], [normal(l) for l in got]
            diff = "\n".join(list(difflib.unified_diff(a, b, "piped", "captured", lineterm=""))[:80])
            check(a == b, f"{what}: the captured screen differs\n{diff}\n--- captured\n{shown}")
        finally:
            t.close()
            s.done()


def first_runs_new_groups_are_counted():
    """A first run asks for the groups since 1970: a provider answers with
    every group it has. All go to the group file; the screen, piped and on a
    terminal, names the first 20 and counts the rest in one line."""
    from harness import Peer, WorkDir
    groups = [f"big.group.{k} {k} 1 y" for k in range(5000)]
    script = ("send 200 ready\nexpect newgroups 700101 000000\nsend 231 list\n" +
              "".join(f"send {g}\n" for g in groups) + "send .\nexpect QUIT\nsend 205 bye\n")
    tcpport = os.path.join(BIN, "tcpport")
    for where in ("piped", "tmux"):
        w = WorkDir("zmfirst-")
        w.write("zm_nntp.rc", "# no groups\n")
        peer = Peer(script)
        command = [tcpport, "localhost", str(peer.port), os.path.join(BIN, "zm_nntp")]
        if where == "piped":
            out = subprocess.run(command, cwd=w.path, stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=60).stdout.decode("latin-1")
            check("\r" not in out and "\x1b" not in out, repr(out[-500:]))
        else:
            t = Tmux(f"zmfirst{os.getpid()}", 80, 25,
                     f"cd {w.path} && {' '.join(command)} </dev/null; echo; echo RUN-END $?; sleep 60")
            try:
                t.wait_for("RUN-END")
                out = t.screen()
            finally:
                t.close()
        ok, complaints = peer.finish()
        check(ok, complaints)
        lines = out.splitlines()
        check("big.group.19 19 1 y" in lines and not any("big.group.20 " in l for l in lines), f"{where}: {out}")
        check("More new groups: 4980" in lines, f"{where}: the count's last value:\n{out}")
        check("5000 new groups in all, written to zm_nntp.grp" in lines, f"{where}: {out}")
        check(len(lines) < 60, f"{where}: a count, not a line a group:\n{out}")
        kept = w.read("zm_nntp.grp").decode().splitlines()
        expect_equal(groups, kept[1:], f"{where}: every group in the group file")
        w.done()


CASES = {f.__name__: f for f in [piped_session_is_plain_lines, on_tmux_as_piped,
                                 first_runs_new_groups_are_counted]}

if __name__ == "__main__":
    main(CASES)
