#!/usr/bin/env python3
"""The kit as a Debian package, used by an ordinary user as the README says.

`cpack -G DEB` builds the package; dpkg installs it into a root of the
test's own (its own dpkg database: two checkouts testing at once do not
meet, and the system's /usr stays as it is) and removes it again. A user
made for the test copies the installed example session into ~/news, fills
in servers.cfg and zm_tcp.cfg, and types the README's offline cycle: on a
terminal (tmux) and as cron runs it (no terminal, standard input at its
end, cron's few environment variables). Then each failure of a table gives
its message and its exit code."""
import io
import os
import pwd
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

from harness import BUILD, Peer, check, expect_equal, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402

PACKAGE = "zember-kit"
EXAMPLES = "usr/share/doc/zember_kit/examples"

# A news server for two sessions: no new groups, one empty group.
NEWS_PEER = """send 200 news ready
expect newgroups *
send 231 no new groups
send .
expect GROUP demo.test
send 211 0 0 0 demo.test
expect XOVER *
send 224 overview follows
send .
expect QUIT
send 205 bye
close
"""

MAIL_IN = b"From: carl@example.org\nTo: joe@example.org\nSubject: for the packet\n\nhello joe\n"
REPLY = b"From: joe@example.org\nTo: carl@example.org\nSubject: Re: for the packet\n\nthanks\n"


def build_package():
    """The package, built by cpack into a directory of its own."""
    out = tempfile.mkdtemp(prefix="zmdeb-")
    p = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", out], capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, "cpack failed:\n" + p.stdout + p.stderr)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check(len(debs) == 1, f"one package: {debs}")
    return out, os.path.join(out, debs[0])


class Root:
    """A root directory with a dpkg database of its own."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="zmroot-")
        os.chmod(self.path, 0o755)
        admin = os.path.join(self.path, "var/lib/dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()

    def dpkg(self, *args):
        # The libraries the package depends on are the system's: this
        # database does not list them.
        p = subprocess.run(["dpkg", f"--root={self.path}", "--force-depends", "--force-script-chrootless",
                            "--force-not-root", *args], capture_output=True, text=True, timeout=120)
        check(p.returncode == 0, f"dpkg {' '.join(args)}:\n{p.stdout}{p.stderr}")
        return p.stdout

    def bin(self):
        return os.path.join(self.path, "usr/bin")

    def files(self):
        found = []
        for top, _, names in os.walk(self.path):
            found += [os.path.relpath(os.path.join(top, n), self.path) for n in names]
        return sorted(f for f in found if not f.startswith("var/lib/dpkg"))

    def done(self):
        shutil.rmtree(self.path, ignore_errors=True)


class User:
    """An ordinary user made for the test, with a home of its own."""

    def __init__(self):
        self.name = f"zmu{os.getpid() % 100000}{random.randint(0, 999)}"
        self.home = tempfile.mkdtemp(prefix="zmhome-")
        os.chmod(self.home, 0o755)
        subprocess.run(["useradd", "-M", "-d", self.home, "-s", "/bin/bash", self.name], check=True)
        pw = pwd.getpwnam(self.name)
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        os.chown(self.home, self.uid, self.gid)

    def write(self, rel, data, mode=0o644):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(path, mode)
        self.own()

    def own(self):
        for top, dirs, names in os.walk(self.home):
            for n in dirs + names:
                os.lchown(os.path.join(top, n), self.uid, self.gid)

    def read(self, rel):
        with open(os.path.join(self.home, rel), "rb") as f:
            return f.read()

    def cron(self, root, command, timeout=120):
        """`command` through /bin/sh as cron runs it: no terminal (a session
        of its own), standard input at its end, cron's environment. Returns
        (exit code, everything it showed)."""
        env = {"HOME": self.home, "LOGNAME": self.name, "SHELL": "/bin/sh",
               "PATH": f"{root.bin()}:/usr/bin:/bin"}
        p = subprocess.run(["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups",
                            "setsid", "/bin/sh", "-c", command],
                           stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=self.home,
                           timeout=timeout)
        return p.returncode, (p.stdout + p.stderr).decode("latin-1")

    def tmux(self, root, command, timeout=120):
        """`command` typed in a login shell on a terminal of 100x30 (tmux);
        returns (the shell's exit code, the screen as capture-pane shows it
        with its history)."""
        sock = os.path.join(tempfile.gettempdir(), f"zmtmux-{self.name}")
        done = os.path.join(self.home, ".done")
        script = os.path.join(self.home, ".typed.sh")
        self.write(".typed.sh", command + f"\necho $? > {done}\n")
        inner = (f"setpriv --reuid={self.uid} --regid={self.gid} --init-groups env -i HOME={self.home} "
                 f"LOGNAME={self.name} TERM=screen PATH={root.bin()}:/usr/bin:/bin bash {script}; "
                 "sleep 30")
        subprocess.run(["tmux", "-S", sock, "new-session", "-d", "-x", "100", "-y", "30", inner], check=True)
        try:
            deadline = time.monotonic() + timeout
            while not os.path.exists(done) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(os.path.exists(done), "the typed commands did not end")
            screen = subprocess.run(["tmux", "-S", sock, "capture-pane", "-p", "-S", "-300"],
                                    capture_output=True, text=True).stdout
            return int(open(done).read()), screen
        finally:
            subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
            for f in (done, script):
                if os.path.exists(f):
                    os.remove(f)

    def done(self):
        subprocess.run(["userdel", self.name], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


def reply_packet(message):
    """A reply packet as multimail writes it: one mail reply."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("REPLIES", "R0000000\tmail\tbn\n")
        z.writestr("R0000000.MSG", struct.pack(">I", len(message)) + message)
    return buf.getvalue()


def news_dir(user, root, news, smtp, pop):
    """~/news as the README says: the installed example session, with
    servers.cfg and zm_tcp.cfg filled in."""
    examples = os.path.join(root.path, EXAMPLES)
    for name in ("dial.scr", "servers.cfg", "zm_tcp.cfg"):
        with open(os.path.join(examples, name), "rb") as f:
            user.write("news/" + name, f.read())
    user.write("news/servers.cfg", f"news: 127.0.0.1 {news}\nsmtp: 127.0.0.1 {smtp}\n"
                                   f"pop3: 127.0.0.1 {pop}\ngroups: demo.test\n")
    cfg = user.read("news/zm_tcp.cfg").decode()
    cfg = cfg.replace("user: joe@example.org", f"user: {Dovecot.USER}@example.org")
    cfg = cfg.replace('pass: "your password"', f'pass: "{Dovecot.PASSWORD}"')
    # The test's servers speak plain SMTP without a login.
    cfg = "".join(l for l in cfg.splitlines(True) if not l.startswith(("tls:", "smtp_auth:")))
    user.write("news/zm_tcp.cfg", cfg, 0o600)
    for d in ("packets", "replies"):
        os.makedirs(os.path.join(user.home, "news", d), exist_ok=True)
    user.own()


# The README's offline cycle, typed as it stands (the offline reader's part
# played by copying its reply packet into replies/).
CYCLE = """cd ~/news
zm_run dial.scr
echo "first run: $?"
cd spool
zip -jmq -MM ../packets/$(date +%d%H%M%S).zip areas $(cut -f1 areas | sed 's/$/.msg/')
echo "zip: $?"
cd ..
cp ~/reply.rep replies/01020304.rep
zm_conv replies/01020304.rep /sr
echo "sr: $?"
zm_run dial.scr
echo "second run: $?"
"""


def installs_and_removes_cleanly():
    out, deb = build_package()
    root = Root()
    try:
        info = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"],
                              capture_output=True, text=True).stdout
        check(f"Package: {PACKAGE}" in info and "libc6" in info and "libssl" in info, info)
        root.dpkg("-i", deb)
        files = root.files()
        programs = ["zm_run", "zm_tnrun", "zm_nntp", "zm_nntpx", "zm_smtp", "zm_inbox", "zm_clock",
                    "zm_term", "zm_conv", "tcpport", "cslipper", "termin"]
        want = sorted([f"usr/bin/{p}" for p in programs] + [f"usr/share/man/man1/{p}.1" for p in programs] +
                      [f"{EXAMPLES}/{e}" for e in ("session.scr", "shell_count.scr", "dial.scr", "servers.cfg",
                                                     "zm_tcp.cfg", "zm-session.service",
                                                     "zm-session.timer", "crontab")])
        expect_equal(want, files, "the installed files")
        for p in programs:
            r = subprocess.run([os.path.join(root.bin(), p), "--version"], capture_output=True, text=True)
            check(r.returncode == 0 and r.stdout.startswith(p + " (zember kit) "), f"{p}: {r.stdout!r}")
        root.dpkg("-r", PACKAGE)
        expect_equal([], root.files(), "nothing left after dpkg -r")
    finally:
        root.done()
        shutil.rmtree(out, ignore_errors=True)


def with_installed_kit(body):
    """Runs body(user, root, servers) with the kit installed, a user, and
    the three servers (the news server plays two sessions)."""
    out, deb = build_package()
    root, user = Root(), User()
    smtp, pop, news = Smtpd(), Dovecot(), Peer(NEWS_PEER, count=3)
    try:
        root.dpkg("-i", deb)
        news_dir(user, root, news.port, smtp.port, pop.port)
        body(user, root, dict(smtp=smtp, pop=pop, news=news))
    finally:
        smtp.stop()
        pop.stop()
        news.proc.kill()
        user.done()
        root.done()
        shutil.rmtree(out, ignore_errors=True)


def check_cycle(user, servers, shown, what):
    for line in ("first run: 0", "zip: 0", "sr: 0", "second run: 0"):
        check(line in shown, f"{what}: no {line!r}:\n{shown}")
    check("zm_conv /sr: 1 reply converted into 1 outgoing mail; replies/01020304.rep removed" in shown,
          f"{what}: {shown}")
    packets = os.listdir(os.path.join(user.home, "news/packets"))
    check(len(packets) == 1, f"{what}: one packet: {packets}")
    with zipfile.ZipFile(os.path.join(user.home, "news/packets", packets[0])) as z:
        expect_equal(["areas", "inmail.msg"], sorted(z.namelist()), what + ": the packet")
        check(b"hello joe" in z.read("inmail.msg"), what)
    subjects = [m["Subject"] for m in servers["smtp"].messages()]
    expect_equal(["Re: for the packet"], subjects, what + ": the reply was sent")
    check(os.path.getsize(os.path.join(user.home, "news/zm_run.log")) > 0, what + ": the log")


def offline_cycle_on_a_terminal():
    def body(user, root, servers):
        servers["pop"].deliver(MAIL_IN)
        user.write("reply.rep", reply_packet(REPLY))
        code, screen = user.tmux(root, CYCLE)
        check_cycle(user, servers, screen, "on tmux")
        check("Session done" in screen and "Data Link Error!" not in screen, screen)
        expect_equal(sorted(programs_dir(root)), sorted(os.listdir(root.bin())), "nothing beside the programs")
    with_installed_kit(body)


def offline_cycle_from_cron():
    def body(user, root, servers):
        servers["pop"].deliver(MAIL_IN)
        user.write("reply.rep", reply_packet(REPLY))
        code, shown = user.cron(root, CYCLE)
        check_cycle(user, servers, shown, "from cron")
        check("\x1b" not in shown and "\r" not in shown, f"plain lines only:\n{shown!r}")
        expect_equal(sorted(programs_dir(root)), sorted(os.listdir(root.bin())), "nothing beside the programs")
    with_installed_kit(body)


def programs_dir(root):
    return ["zm_run", "zm_tnrun", "zm_nntp", "zm_nntpx", "zm_smtp", "zm_inbox", "zm_clock", "zm_term",
            "zm_conv", "tcpport", "cslipper", "termin"]


def cron_line_shows_only_failures():
    """The example crontab's line: nothing shown (so cron mails nothing)
    when the session works; the errors and the summaries when it fails."""
    def body(user, root, servers):
        with open(os.path.join(root.path, EXAMPLES, "crontab")) as f:
            line = [l for l in f if l.strip() and not l.startswith("#")][0]
        command = line.split(None, 5)[5].strip()
        code, shown = user.cron(root, command)
        expect_equal((0, ""), (code, shown), "a session that works shows nothing")
        servers["pop"].stop()  # the mail server is gone for the next run
        code, shown = user.cron(root, command)
        check(code == 0 and "tcpport: cannot connect to 127.0.0.1 port" in shown and
              "zm_run: dial.scr ended; exit code 202 (the log: zm_run.log)" in shown, f"{code}: {shown}")
        check("Session of" not in shown, "-q: no ordinary line")
        # The same on a terminal: the errors and the summaries, nothing else.
        code, screen = user.tmux(root, "cd ~/news && zm_run -q dial.scr")
        lines = [l for l in screen.splitlines() if l.strip()]
        check(code == 202 and "Session of" not in screen and
              any(l.startswith("tcpport: cannot connect to 127.0.0.1 port") for l in lines) and
              "zm_run: dial.scr ended; exit code 202 (the log: zm_run.log)" in lines and
              any(l.startswith("zm_conv /ms: ") for l in lines), f"{code}: {screen}")
    with_installed_kit(body)


def failures_give_message_and_code():
    """Each failure as the ordinary user meets it: its message and its exit
    code."""
    def body(user, root, servers):
        news = os.path.join(user.home, "news")
        long_line = "# " + "x" * 200 + "\n"
        silent = Peer("stall\n")
        tls = Peer(r"sendraw \x16\x03\x01\x00\x02\x02\x28" + "\nstall\n")
        clock = Peer(r"sendraw \xE5\x8F\x6B\x80" + "\nclose\n")
        # (what, files to write below ~/news, command, exit code, message)
        cases = [
            ("a script not found", {}, "cd ~/news && zm_run nosuch.scr", 3,
             f"'nosuch.scr' not found in {news} nor in {root.bin()}!"),
            ("the default script not found", {}, "cd ~/news && zm_run", 3,
             f"'zm_run.cfg' not found in {news} nor in {root.bin()}!"),
            ("spool is a file", {"w/spool": "", "w/a.scr": 'PRINT "x"\n'}, "cd ~/news/w && zm_run a.scr", 3,
             f"spool in {news}/w is a file, not a directory: rename it and run again"),
            ("a syntax error", {"bad.scr": "PRNT \"x\"\n"}, "cd ~/news && zm_run bad.scr", 3,
             'Syntax Error! "PRNT" in line 1 is no statement, and no "=" follows it'),
            ("a line too long", {"long.scr": long_line + "EXIT 0\n"}, "cd ~/news && zm_run long.scr", 0,
             "Line 1 is longer than 159 bytes: passed over, not run"),
            ("a quote left open", {"quote.scr": 'PRINT "x\n'}, "cd ~/news && zm_run quote.scr", 3,
             'Line 1: a quoted text has no closing quote: PRINT "x'),
            ("EXIT with a code", {"exit.scr": "EXIT 9\n"}, "cd ~/news && zm_run exit.scr", 9, None),
            ("a misspelt key in servers.cfg", {"m/servers.cfg": "nwes: 127.0.0.1\n"},
             f"cd ~/news/m && cp ../dial.scr . && zm_run dial.scr", 4,
             "servers.cfg has no news: line (the news server, or none)"),
            # ~/news/f is a file system of 64 KB (below), the mail 40 KB.
            ("/ms on a full disk", {"f/spool/m0001.msg": "From a\n\n" + "x" * 40000 + "\n"},
             "cd ~/news/f && zm_conv /ms", 4, "Cannot write spool/inmail.msg: disk full"),
            ("the lock on a full disk", {},
             "cd ~/news/f && (dd if=/dev/zero of=fill bs=1k count=100; true) 2>/dev/null && zm_conv /ms", 4,
             "Cannot write zm.lck in this directory! (disk full)"),
            ("a packet not taken yet", {"p/spool/areas": "inmail\tmail\tbn\n"}, "cd ~/news/p && zm_conv /ms", 3,
             "AREAS exists already!"),
            ("a damaged reply packet among others", {"r/spool/.keep": "", "r/replies/a.rep": "not a zip"},
             "cd ~/news/r && zm_conv 'replies/*.rep' /sr", 4,
             "replies/a.rep: it is not a zip archive that can be read"),
            ("the clock may not be set", {"c/zm_tcp.cfg": "timeout: 5\n"},
             f"cd ~/news/c && tcpport 127.0.0.1 {clock.port} zm_clock", 4,
             "The clock was not set: Operation not permitted"),
            ("a silent server", {"s/zm_tcp.cfg": "user: joe\npass: x\ntimeout: 2\n", "s/spool/.keep": ""},
             f"cd ~/news/s && chmod 600 zm_tcp.cfg && tcpport 127.0.0.1 {silent.port} zm_inbox", 1,
             "The link failed: no greeting within 2 s (a server that waits for TLS says nothing: then "
             "write the address as tls:HOST)"),
            ("TLS where a plain greeting was due",
             {"t/zm_tcp.cfg": "user: joe\npass: x\ntimeout: 2\n", "t/spool/.keep": ""},
             f"cd ~/news/t && chmod 600 zm_tcp.cfg && tcpport 127.0.0.1 {tls.port} zm_inbox", 1,
             "The link failed: the server answered with TLS where a plain greeting was due"),
            ("a client that does not exist", {}, "tcpport 127.0.0.1 1 zm_nosuch", 203,
             f"tcpport: client program not found: zm_nosuch (looked in {root.bin()}, "),
        ]
        full = os.path.join(news, "f")
        os.makedirs(full)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=64k,uid={user.uid},gid={user.gid}", "tmpfs", full],
                       check=True)
        failed = []
        try:
            for what, files, command, want_code, want_line in cases:
                for rel, data in files.items():
                    user.write("news/" + rel, data)
                code, shown = user.cron(root, command)
                if code != want_code or (want_line and want_line not in shown):
                    failed.append(f"{what}: exit code {code} (want {want_code}):\n{shown}")
        finally:
            subprocess.run(["umount", full], check=True)
            for p in (silent, tls, clock):
                p.proc.kill()
        check(not failed, "\n".join(failed))
        expect_equal(sorted(programs_dir(root)), sorted(os.listdir(root.bin())), "nothing beside the programs")
    with_installed_kit(body)


CASES = {f.__name__: f for f in [installs_and_removes_cleanly, offline_cycle_on_a_terminal,
                                 offline_cycle_from_cron, cron_line_shows_only_failures,
                                 failures_give_message_and_code]}

if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root (it makes a test user)")
        sys.exit(1)
    main(CASES)
