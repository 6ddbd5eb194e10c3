#!/usr/bin/env python3
"""Mail sending benchmark (prints figures, asserts nothing). Needs root.

Against a private Exim (Debian's exim4, its own configuration, spool and
log in a temporary directory, on a free loopback port; it takes every mail
and delivers none) sends the same mails with zm_smtp (one session for all,
PIPELINING as Exim offers it) and with Debian's msmtp (one run a mail, as
msmtp is used; it pipelines too). Installs msmtp when it is missing.

- directly on loopback: 200 mails;
- through bench/paced_relay.py, a 28,800 bit/s line with 150 ms (50 mails)
  and 550 ms (30 mails) of delay each way, with the line's floor for a
  sender that gives one session to all mails: the bytes zm_smtp put on the
  line from the client and the server's replies over the line rate (in a
  session that waits once a mail, for the 354, the text and the replies
  take turns on the path), plus the round trips nothing can save (the greeting's one-way trip, EHLO, one a mail for the 354 that must
  come before the text, and the last end of data's reply);
- one 54 MB mail on loopback: the time, and the TCP segments the client
  sent (counted on the receiving socket of a relay of ours, in a run of its
  own, so that the timed run goes straight to Exim).

    python3 bench/smtp_bench.py [--quick]   (--quick: fewer mails)
"""
import argparse
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import free_port  # noqa: E402

RATE = 28800
WORDS = ("the of and to in is that for it as with was on be by this are or at from have an "
         "not they which one you had but their all were when there can more if out so some "
         "mail letter meeting tomorrow thanks regards question answer attached report "
         "weekend family holiday train station office project deadline draft").split()

EXIM_CONF = """primary_hostname = bench.example
local_interfaces = 127.0.0.1
tls_advertise_hosts =
keep_environment =
spool_directory = {d}/spool
log_file_path = {d}/log/%slog
pid_file_path = {d}/exim.pid
acl_smtp_rcpt = acl_rcpt
queue_only = true
message_size_limit = 0
host_lookup =
rfc1413_query_timeout = 0s
smtp_accept_max = 100
smtp_accept_queue_per_connection = 0
begin acl
acl_rcpt:
  accept
begin routers
begin transports
"""


def need(program, package):
    if shutil.which(program):
        return
    subprocess.run(["apt-get", "install", "-y", "-q", package], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


class Exim:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zmbench-exim-")
        os.chmod(self.dir, 0o755)
        for sub in ("spool", "log"):
            os.mkdir(os.path.join(self.dir, sub))
            os.chmod(os.path.join(self.dir, sub), 0o777)  # Exim writes as its own user
        self.port = free_port()
        conf = os.path.join(self.dir, "exim.conf")
        with open(conf, "w") as f:
            f.write(EXIM_CONF.format(port=self.port, d=self.dir))
        self.proc = subprocess.Popen(["exim4", "-C", conf, "-bdf", "-oX", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("exim did not start")

    def received(self):
        d = os.path.join(self.dir, "spool", "input")
        return len([n for n in os.listdir(d) if n.endswith("-D")]) if os.path.isdir(d) else 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def text(rng, lines):
    return "".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 13))).capitalize()
                   + ".\n" for _ in range(lines))


def mails(count, seed=1):
    rng = random.Random(seed)
    return [f"From: joe@example.org\nTo: friend{i}@example.net\nSubject: note {i}\n"
            f"Date: Fri, 25 Dec 2026 10:00:00 +0000\n\n{text(rng, rng.randint(10, 40))}"
            for i in range(count)]


def zm_smtp(all_mails, port):
    d = tempfile.mkdtemp(prefix="zmbench-smtp-")
    os.mkdir(os.path.join(d, "spool"))
    with open(os.path.join(d, "zm_tcp.cfg"), "w") as f:
        f.write("user: joe\npop_server: example.org\nHELO: pc.example.org\ntimeout: 120\n")
    for i, m in enumerate(all_mails):
        with open(os.path.join(d, "spool", f"m{i:04d}.out"), "w") as f:
            f.write(m)
    t = time.monotonic()
    subprocess.run([os.path.join(BIN, "tcpport"), "127.0.0.1", str(port),
                    os.path.join(BIN, "zm_smtp")], cwd=d, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    took = time.monotonic() - t
    left = len(os.listdir(os.path.join(d, "spool")))
    shutil.rmtree(d)
    if left:
        print(f"    (zm_smtp left {left} files unsent)")
    return took


def msmtp(all_mails, port):
    t = time.monotonic()
    for i, m in enumerate(all_mails):
        subprocess.run(["msmtp", "--host=127.0.0.1", f"--port={port}", "--auth=off", "--tls=off",
                        "--domain=pc.example.org", "--from=joe@example.org", "--timeout=120",
                        f"friend{i}@example.net"], input=m.encode(), check=True,
                       stdout=subprocess.DEVNULL)
    return time.monotonic() - t


def relay_on(server_port, delay):
    relay = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "paced_relay.py"), "0",
                              str(server_port), "--rate", str(RATE), "--delay", str(delay)],
                             stdout=subprocess.PIPE, text=True)
    return relay, int(relay.stdout.readline().split()[1])


def relay_lines(relay, n):
    """The bytes up and down of the next `n` connections through the relay."""
    up = down = 0
    for _ in range(n):
        words = relay.stdout.readline().split()
        up += int(words[5])
        down += int(words[1])
    return up, down


class CountingRelay:
    """Forwards one connection to the server and counts the TCP segments it
    received from the client (tcpi_segs_in of its socket)."""

    def __init__(self, server_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.server_port = server_port
        self.segments = 0
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        c, _ = self.listener.accept()
        s = socket.create_connection(("127.0.0.1", self.server_port))

        def copy(a, b):
            while True:
                data = a.recv(1 << 20)
                if not data:
                    break
                b.sendall(data)
            try:
                b.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        back = threading.Thread(target=copy, args=(s, c))
        back.start()
        copy(c, s)
        info = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
        self.segments = struct.unpack_from("I", info, 140)[0]  # tcpi_segs_in
        back.join()
        c.close()
        s.close()

    def done(self):
        self.thread.join()
        self.listener.close()
        return self.segments


def big_mail():
    rng = random.Random(53)
    lines = [text(rng, 1) for _ in range(2000)]
    body = "".join(rng.choice(lines) for _ in range(1060000))
    return "From: joe@example.org\nTo: friend@example.net\nSubject: big\n\n" + body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    need("msmtp", "msmtp")
    need("exim4", "exim4-daemon-light")
    exim = Exim()
    try:
        n_loop, n_150, n_550 = (40, 10, 6) if a.quick else (200, 50, 30)
        batch = mails(n_loop)
        print(f"{n_loop} mails ({sum(map(len, batch)) / 1e3:.0f} kB) directly on loopback:")
        kit, peer = zm_smtp(batch, exim.port), msmtp(batch, exim.port)
        print(f"  zm_smtp {kit:7.2f} s   msmtp {peer:7.2f} s   ratio {peer / kit:5.2f}x")
        for delay, n in ((0.15, n_150), (0.55, n_550)):
            batch = mails(n, seed=int(delay * 1000))
            relay, port = relay_on(exim.port, delay)
            kit = zm_smtp(batch, port)
            up, down = relay_lines(relay, 1)
            peer = msmtp(batch, port)
            relay_lines(relay, n)
            relay.terminate()
            trips = 0.5 + 1 + n + 1
            floor = (up + down) * 8 / RATE + trips * 2 * delay
            print(f"{n} mails through a {RATE} bit/s line with {delay * 1000:.0f} ms each way:")
            print(f"  zm_smtp {kit:7.2f} s ({100 * floor / kit:4.1f} % of the floor)"
                  f"   msmtp {peer:7.2f} s ({100 * floor / peer:4.1f} %)   ratio {peer / kit:5.2f}x")
            print(f"  the floor: {up} bytes from the client and {down} from the server"
                  f" {(up + down) * 8 / RATE:.1f} s"
                  f" + {trips:g} round trips {trips * 2 * delay:.1f} s = {floor:.1f} s")
        big = [big_mail()]
        size = len(big[0])
        kit, peer = zm_smtp(big, exim.port), msmtp(big, exim.port)
        counter = CountingRelay(exim.port)
        zm_smtp(big, counter.port)
        kit_segs = counter.done()
        counter = CountingRelay(exim.port)
        msmtp(big, counter.port)
        peer_segs = counter.done()
        print(f"one {size / 1e6:.0f} MB mail directly on loopback:")
        print(f"  zm_smtp {kit:7.2f} s ({kit_segs} TCP segments)   msmtp {peer:7.2f} s"
              f" ({peer_segs} segments)   ratio {peer / kit:5.2f}x")
        print(f"  (the server took {exim.received()} mails in all)")
    finally:
        exim.stop()


if __name__ == "__main__":
    main()
