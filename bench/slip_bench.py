#!/usr/bin/env python3
"""SLIP benchmark (prints figures, asserts nothing; root: it makes a network
namespace and a TUN interface).

The modem emulator dials, then relays the line to slirp (its SLIP end);
cslipper brings the line up as sl0 in a network namespace of the
benchmark's own, and a client there fetches bytes over TCP from a server on
slirp's side (its host's loopback, reached as 10.0.2.2). Printed: the
throughput of the transfer on an unpaced line and on a line paced at
28,800 bit/s (ten bits a byte: 2,880 bytes a second at most), against the
line's capacity."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import BIN  # noqa: E402
from modem import Modem  # noqa: E402
from slip import Namespace  # noqa: E402

BPS = 28800
RUNS = [("unpaced", 0, 32 * 1024 * 1024), ("paced 28800", BPS, 48 * 1024)]

CLIENT = r"""
import socket, sys, time
s = socket.create_connection(("10.0.2.2", int(sys.argv[1])), timeout=120)
want, got = int(sys.argv[2]), 0
t0 = time.monotonic()
while got < want:
    b = s.recv(65536)
    if not b:
        break
    got += len(b)
print(got, time.monotonic() - t0)
"""


def server(size):
    """A loopback server that sends `size` bytes to its first client."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)

    def serve():
        c, _ = ls.accept()
        block = bytes(range(256)) * 256
        left = size
        while left > 0:
            c.sendall(block[:min(left, len(block))])
            left -= min(left, len(block))
        c.shutdown(socket.SHUT_WR)
        c.recv(1)
        c.close()
        ls.close()

    threading.Thread(target=serve, daemon=True).start()
    return ls.getsockname()[1]


def dial(device):
    """Dials on the emulator's line until slirp is ready, then lets go."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    subprocess.run(["stty", "-F", device, "raw", "-echo", "38400"], check=True)
    os.write(fd, b"ATDT1\r")
    seen = b""
    deadline = time.monotonic() + 20
    while b"SLiRP Ready" not in seen and time.monotonic() < deadline:
        seen += os.read(fd, 4096)
    os.close(fd)
    if b"SLiRP Ready" not in seen:
        sys.exit("slirp did not answer: " + seen.decode("latin-1"))


def one(pace, size):
    modem = Modem(f"dial CONNECT 28800 after 0.1\npace {pace}\nrelay slirp-fullbolt\n")
    ns = Namespace()
    work = tempfile.mkdtemp(prefix="zmslipbench-")
    env = dict(os.environ, ZM_COM1=modem.device, ZM_PKTDRV_DIR=work)
    try:
        dial(modem.device)
        with open(os.path.join(work, "cslipper.cfg"), "w") as f:
            f.write("ip=10.0.2.15\npeer=10.0.2.2\n")
        subprocess.run(ns.prefix() + [os.path.join(BIN, "cslipper"), "port=3F8", "irq=4", "vec=60"],
                       cwd=work, env=env, check=True, capture_output=True)
        port = server(size)
        out = subprocess.run(ns.prefix() + [sys.executable, "-c", CLIENT, str(port), str(size)],
                             capture_output=True, text=True, check=True).stdout.split()
        return int(out[0]), float(out[1])
    finally:
        subprocess.run([os.path.join(BIN, "termin"), "60"], env=env, capture_output=True)
        modem.finish()
        modem.done()
        ns.remove()
        subprocess.run(["rm", "-rf", work])


def main():
    if not os.path.exists(os.path.join(BIN, "cslipper")):
        sys.exit("build first: cslipper is missing")
    capacity = BPS / 10
    print(f"TCP download through the SLIP line (cslipper - emulator - slirp), "
          f"line capacity at {BPS} bit/s: {capacity:.0f} bytes/s")
    for what, pace, size in RUNS:
        got, seconds = one(pace, size)
        rate = got / seconds
        share = f", {100 * rate / capacity:.0f}% of the paced line's capacity" if pace else ""
        print(f"  {what:12} {got:9} bytes in {seconds:7.2f} s: {rate:12.0f} bytes/s "
              f"({rate * 10 / 1000:.1f} kbit/s at ten bits a byte){share}")


if __name__ == "__main__":
    main()
