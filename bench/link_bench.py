#!/usr/bin/env python3
"""Link benchmark (prints figures, asserts nothing).

1. CPU time a reader uses while it waits out a 10-second timeout (182 ticks)
   on a silent link.
2. Throughput of reading a 50 MB dot-terminated text through link_read_text
   (1024-byte calls) against `cat` of the same bytes, both behind tcpport on
   loopback, served by the same scripted peer."""
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import BIN, TESTBIN, Peer  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
PROBE = os.path.join(TESTBIN, "linkprobe")
SIZE = 50 * 1024 * 1024


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd):
    c0, t0 = child_cpu(), time.monotonic()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True).stdout
    return time.monotonic() - t0, child_cpu() - c0, out


def main():
    peer = Peer("stall\n")
    wall, cpu, out = timed([TCPPORT, "127.0.0.1", str(peer.port), PROBE, "timeout:182", "line:100"])
    peer.finish()
    print(f"silent link, 182-tick timeout: waited {wall:.2f} s, CPU {cpu * 1000:.1f} ms "
          f"({100 * cpu / wall:.3f} % of a core); result: {out.strip()}")

    tmp = tempfile.mkdtemp(prefix="zmbench-")
    text = os.path.join(tmp, "text")
    line = b"X" * 70 + b"\r\n"
    with open(text, "wb") as f:
        f.write(line * (SIZE // len(line)) + b".\r\n")
    size = os.path.getsize(text)
    rows = []
    for name, client in [("link_read_text", [PROBE, "textsink:1024"]),
                         ("cat", [os.path.join(HERE, "catlink.sh")])]:
        peer = Peer(f"sendfile {text}\nclose\n")
        wall, cpu, out = timed([TCPPORT, "127.0.0.1", str(peer.port), *client])
        peer.finish()
        rows.append((name, wall, size / wall / 1e6, out.strip()))
    print(f"{size / 1e6:.1f} MB dot-terminated text over loopback:")
    for name, wall, rate, out in rows:
        print(f"  {name:15s} {wall:6.2f} s  {rate:7.1f} MB/s  {out}")
    os.unlink(text)


if __name__ == "__main__":
    main()
