#!/usr/bin/env python3
"""Modem benchmark (prints figures, asserts nothing).

1. Bytes through the modem emulator's paced line at 28,800 bit/s (ten bits a
   byte: 2,880 bytes a second at most), read through the modem channel by the
   modem probe (uart_get, waiting in the one wait while the ring is empty),
   against what the line can carry in the same time; and the CPU the reader
   used meanwhile.
2. The CPU zm_run uses while a WAIT of 60 seconds runs on a silent line."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import BIN, TESTBIN  # noqa: E402
from modem import Modem  # noqa: E402

PROBE = os.path.join(TESTBIN, "modemprobe")
ZM_RUN = os.path.join(BIN, "zm_run")
WAIT_SECONDS = 60
BPS = 28800
SIZE = 57600  # twenty seconds of the line


def run_probe(device, ops, cwd=None):
    """Runs a program with ZM_COM1 set; returns (its output, its CPU seconds)."""
    p = subprocess.Popen(ops, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                         cwd=cwd, env=dict(os.environ, ZM_COM1=device))
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = status
    return out, usage.ru_utime + usage.ru_stime


def main():
    if not os.path.exists(PROBE):
        sys.exit("build first: " + PROBE + " is missing")
    modem = Modem(f"pace {BPS}\ndial CONNECT {BPS}\nflood {SIZE}\n")
    start = time.monotonic()
    # " 28800" CR LF follow the word CONNECT before the flood.
    tail = len(f" {BPS}\r\n")
    out, cpu = run_probe(modem.device, [PROBE, "open:3F8:4:4", r"send:ATDT1\r", "wait:10:CONNECT",
                                        f"sink:{SIZE + tail}"])
    wall = time.monotonic() - start
    modem.finish()
    modem.done()
    sink = [line.split() for line in out.splitlines() if line.startswith("sink")]
    if not sink:
        sys.exit("the probe read nothing: " + out)
    got, seconds = int(sink[0][1]), float(sink[0][2])
    capacity = BPS / 10.0 * seconds
    print(f"{got} bytes through a {BPS} bit/s line in {seconds:.2f} s: "
          f"{got / seconds:.0f} bytes/s, line {100.0 * got / capacity:.1f} % of its capacity "
          f"({BPS // 10} bytes/s)")
    print(f"reader CPU {cpu * 1000:.1f} ms in {wall:.2f} s ({100.0 * cpu / wall:.2f} % of a core),"
          f" dial and open included")
    silent_wait()


def silent_wait():
    import tempfile
    modem = Modem("")
    d = tempfile.mkdtemp(prefix="zmbench-")
    with open(os.path.join(d, "main.scr"), "w") as f:
        f.write(f'$PORT = 1\nOPENCOM\nAUTOQUIT OFF\nWAIT {WAIT_SECONDS} "NEVER"\n')
    start = time.monotonic()
    _, cpu = run_probe(modem.device, [ZM_RUN, "./main.scr"], cwd=d)
    wall = time.monotonic() - start
    modem.finish()
    modem.done()
    print(f"zm_run WAIT {WAIT_SECONDS} on a silent line: waited {wall:.2f} s, CPU "
          f"{cpu * 1000:.1f} ms ({100.0 * cpu / wall:.3f} % of a core), start and end included")


if __name__ == "__main__":
    main()
