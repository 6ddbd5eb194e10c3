#!/usr/bin/env python3
"""Keys typed into a pipe reach the programs as PC key codes.

Each case writes its chunks with a pause between them (as a person types) and
compares the codes the probe prints."""
import subprocess
import sys
import time

PROBE = sys.argv[1] + "/tests/keyprobe"

CASES = [
    ("cursor keys", [b"\x1b[A\x1b[B\x1b[D\x1b[C"], [328, 336, 331, 333]),
    ("F1 from two terminals", [b"\x1bOP", b"\x1b[11~"], [315, 315]),
    ("Alt letters", [b"\x1bx", b"\x1bt", b"\x1bq"], [301, 276, 272]),
    ("lone ESC before a letter", [b"\x1b", b"S"], [27, ord("S")]),
    ("lone ESC at the end", [b"\x1b"], [27]),
    ("Ctrl-C is a key", [b"\x03"], [3]),
    ("letters and Enter", [b"ab\n"], [97, 98, 13]),
]


def run(chunks):
    p = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    for c in chunks:
        p.stdin.write(c)
        p.stdin.flush()
        time.sleep(0.3)
    p.stdin.close()
    out = p.stdout.read().decode()
    p.wait(timeout=10)
    return [int(x) for x in out.split()]


failed = 0
for name, chunks, want in CASES:
    got = run(chunks)
    if got != want:
        failed += 1
        print(f"FAIL {name}: want {want}, got {got}")
print(f"{len(CASES) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
