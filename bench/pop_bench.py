#!/usr/bin/env python3
"""POP3 fetch benchmark (prints figures, asserts nothing). Needs root
(dovecot runs as a private instance on a free port).

    python3 bench/pop_bench.py [--quick]

Fetches (and deletes) the same mailbox with zm_inbox and with Debian's mpop,
fetchmail and getmail6, against dovecot: 520 mails of 22 MB directly on
loopback (best of three runs each), and 51 mails through bench/paced_relay.py,
which imitates a 28,800 bit/s line with 150 ms and with 550 ms of delay each
way (one run each). For the paced runs it prints the bytes the server sent
over the line and the line's floor for them: the bytes over the line rate,
plus the greeting's way down and five round trips no client can save (CAPA
to learn that the server takes commands ahead, the login, the mailbox
listing, the first request of the mails and QUIT). Each client delivers the
way it is quickest: zm_inbox into spool, mpop and getmail6 into a Maildir,
fetchmail into a batch SMTP file. getmail6 refuses to deliver as root and
runs as "nobody". Missing peers are installed with apt-get (mpop, fetchmail,
getmail6). --quick: the loopback runs only, once each."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, free_port  # noqa: E402

RATE = 28800
PEERS = ["mpop", "fetchmail", "getmail6"]
WORDS = ("the of and to in is that for it as with was on be by this are or at from have an "
         "not they which one you had but their all were when there can more if out so some "
         "mail reply thanks regards meeting invoice attached report question answer list "
         "server offline modem dial message subject tomorrow monday weekly update").split()


def ensure_peers():
    missing = [p for p in PEERS if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout.find(
            "install ok installed") < 0]
    if not missing:
        return
    print(f"Installing: {' '.join(missing)}", flush=True)
    for _ in range(10):  # another apt-get may hold the lock for a while
        if subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing],
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                          stdout=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(15)
    raise SystemExit("cannot install " + " ".join(missing))


def mailbox(seed, count, total):
    """`count` mails of about `total` bytes together, of varied sizes (a few
    large ones, many small ones), as mail is."""
    rng = random.Random(seed)
    weights = [rng.paretovariate(1.3) for _ in range(count)]
    scale = total / sum(weights)
    mails = []
    for i, w in enumerate(weights):
        size = max(300, int(w * scale))
        head = (f"From: sender{i}@example.org\nTo: joe@example.org\nSubject: "
                f"{' '.join(rng.choice(WORDS) for _ in range(5))}\n"
                f"Message-ID: <bench{seed}.{i}@example.org>\nDate: Fri, 25 Dec 2026 10:00:00 +0000\n\n")
        body = []
        n = len(head)
        while n < size:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 13))) + "\n"
            body.append(line)
            n += len(line)
        mails.append((head + "".join(body)).encode())
    return mails


class Client:
    """One fetch by one program into a fresh directory."""

    def __init__(self, name, port):
        self.name, self.port = name, port
        self.dir = tempfile.mkdtemp(prefix="zmpopbench-")
        os.chmod(self.dir, 0o755)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.dir, "Maildir", sub))
        os.makedirs(os.path.join(self.dir, "spool"))

    def command(self):
        d, p, pw = self.dir, self.port, Dovecot.PASSWORD
        if self.name == "zm_inbox":
            self.write("zm_tcp.cfg", f"user: {Dovecot.USER}\npass: {pw}\ntimeout: 60\n")
            return [os.path.join(BIN, "tcpport"), "127.0.0.1", str(p), os.path.join(BIN, "zm_inbox")]
        if self.name == "mpop":
            return ["mpop", "--host=127.0.0.1", f"--port={p}", "--tls=off", "--auth=user",
                    f"--user={Dovecot.USER}", f"--passwordeval=echo {pw}",
                    f"--delivery=maildir,{d}/Maildir", "--keep=off", f"--uidls-file={d}/uidls",
                    "--only-new=off", "--quiet"]
        if self.name == "fetchmail":
            self.write("rc", f'set no syslog\npoll 127.0.0.1 service {p} protocol pop3 auth password '
                       f'user "{Dovecot.USER}" password "{pw}" is root here fetchall nokeep '
                       f'sslproto "" bsmtp {d}/bsmtp\n')
            return ["fetchmail", "-f", f"{d}/rc", "--nodetach", "-s"]
        self.write("getmailrc", f"[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\n"
                   f"port = {p}\nusername = {Dovecot.USER}\npassword = {pw}\n[destination]\n"
                   f"type = Maildir\npath = {d}/Maildir/\n[options]\ndelete = true\n"
                   f"read_all = true\nverbose = 0\n")
        subprocess.run(["chown", "-R", "nobody:nogroup", d], check=True)
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "getmail",
                f"--rcfile={d}/getmailrc", f"--getmaildir={d}"]

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)

    def stored(self):
        if self.name == "zm_inbox":
            return len(os.listdir(os.path.join(self.dir, "spool")))
        if self.name == "fetchmail":
            path = os.path.join(self.dir, "bsmtp")
            if not os.path.exists(path):
                return 0
            with open(path, "rb") as f:
                return sum(1 for line in f if line.startswith(b"MAIL FROM:"))
        return sum(len(os.listdir(os.path.join(self.dir, "Maildir", s))) for s in ("new", "cur"))

    def run(self):
        cmd = self.command()
        env = dict(os.environ, FETCHMAILHOME=self.dir)
        start = time.monotonic()
        r = subprocess.run(cmd, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
        seconds = time.monotonic() - start
        stored = self.stored()
        shutil.rmtree(self.dir, ignore_errors=True)
        return seconds, stored, r.returncode, r.stdout.decode(errors="replace")[-300:]


def fill(server, mails):
    for sub in ("new", "cur"):
        d = os.path.join(server.maildir, sub)
        for n in os.listdir(d):
            os.remove(os.path.join(d, n))
    for m in mails:
        server.deliver(m)


class PacedLine:
    def __init__(self, server_port, delay):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "bench", "paced_relay.py"), str(free_port()),
             str(server_port), "--rate", str(RATE), "--delay", str(delay)],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def bytes_down(self):
        """The bytes the server sent in the last connection."""
        return int(self.proc.stdout.readline().split()[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    quick = "--quick" in sys.argv
    ensure_peers()
    clients = ["zm_inbox", "mpop", "fetchmail", "getmail6"]
    server = Dovecot()
    try:
        big = mailbox(1, 520, 22_000_000)
        print(f"{len(big)} mails, {sum(map(len, big)) / 1e6:.1f} MB, directly on loopback"
              f" ({'one run' if quick else 'best of three runs'}):", flush=True)
        times = {}
        for name in clients:
            best = None
            for _ in range(1 if quick else 3):
                fill(server, big)
                seconds, stored, code, out = Client(name, server.port).run()
                note = "" if stored == len(big) and server.stored() == 0 else (
                    f"  [stored {stored}, left {server.stored()}, exit {code}: {out.strip()}]")
                best = seconds if best is None or seconds < best else best
            times[name] = best
            print(f"  {name:10} {best:7.2f} s{note}", flush=True)
        print("  ratio (peer time / zm_inbox time): " + ", ".join(
            f"{n} {times[n] / times['zm_inbox']:.2f}x" for n in clients[1:]), flush=True)
        if quick:
            return
        small = mailbox(2, 51, 270_000)
        for delay in (0.15, 0.55):
            print(f"{len(small)} mails, {sum(map(len, small))} bytes, through a {RATE} bit/s line "
                  f"with {int(delay * 1000)} ms each way:", flush=True)
            line = PacedLine(server.port, delay)
            times = {}
            try:
                for name in clients:
                    fill(server, small)
                    seconds, stored, code, out = Client(name, line.port).run()
                    down = line.bytes_down()
                    floor = down * 8 / RATE + 11 * delay
                    times[name] = seconds
                    note = "" if stored == len(small) and server.stored() == 0 else (
                        f"  [stored {stored}, left {server.stored()}, exit {code}: {out.strip()}]")
                    print(f"  {name:10} {seconds:7.2f} s  {down} bytes down, floor {floor:.2f} s, "
                          f"{100 * floor / seconds:5.1f} % of the floor{note}", flush=True)
            finally:
                line.stop()
            print("  ratio (peer time / zm_inbox time): " + ", ".join(
                f"{n} {times[n] / times['zm_inbox']:.2f}x" for n in clients[1:]), flush=True)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
