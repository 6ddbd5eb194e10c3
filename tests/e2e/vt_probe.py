"""Run on the host side of a terminal test: writes the host output given in
hexadecimal to its terminal (raw, so every byte goes out unchanged), collects
what the terminal answers until it has been silent for half a second (three
seconds at most), and writes the answer in hexadecimal to RESULT.
  vt_probe.py HEX RESULT"""
import os
import select
import sys
import termios
import time
import tty

fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
got = b""
try:
    os.write(1, bytes.fromhex(sys.argv[1]))
    deadline = time.monotonic() + 3
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([fd], [], [], min(left, 0.5) if got else left)
        if not r:
            if got:
                break
            continue
        got += os.read(fd, 256)
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(got.hex())
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
