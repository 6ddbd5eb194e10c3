#!/usr/bin/env python3
"""News fetch benchmark (prints figures, asserts nothing). Needs root (INN).

Against one INN server on loopback: fetches the same 2,000 articles directly,
and the same 200 articles through a relay that imitates a 28,800 bit/s line
with 150 ms of delay each way, each with zm_nntp ($cmd_stack: 1, 4 and 8) and
with Debian's suck writing an rnews batch. Prints the seconds of each run and,
for the paced runs, the line utilisation: the bytes the server sent over what
the line could carry in that time."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import inn  # noqa: E402

BIG, SMALL = "bench.kit.big", "bench.kit.small"
RATE = 28800


def fill(group, count):
    inn.newgroup(group)
    c = inn.Nntp()
    n, f, l = c.group(group)
    body = "".join(f"Line {i} of a benchmark article, about as long as a usual one.\n"
                   for i in range(8))
    for i in range(n, count):
        c.post(group, f"benchmark {i}", body)
    c.close()
    inn.wait_for_article(group, count, timeout=120)


def zm_nntp(group, stack, port):
    d = tempfile.mkdtemp(prefix="zmbench-")
    os.mkdir(os.path.join(d, "spool"))
    with open(os.path.join(d, "zm_nntp.rc"), "w") as f:
        f.write(f"$xover: 1\n$cmd_stack: {stack}\n$max_article: 0\n$new_max: 5000\n"
                f"$max_len: 0\n$time_out: 120\n{group} 0\n")
    with open(os.path.join(d, "zm_nntp.grp"), "w") as f:
        f.write("new_groups:\r\n")
    t = time.monotonic()
    subprocess.run([os.path.join(BIN, "tcpport"), "127.0.0.1", str(port),
                    os.path.join(BIN, "zm_nntp")], cwd=d, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    took = time.monotonic() - t
    size = os.path.getsize(os.path.join(d, "spool", "n0001.msg"))
    shutil.rmtree(d)
    return took, size


def suck(group, port):
    d = tempfile.mkdtemp(prefix="zmbench-suck-")
    with open(os.path.join(d, "sucknewsrc"), "w") as f:
        f.write(f"{group} 0\n")
    for sub in ("tmp", "out"):
        os.mkdir(os.path.join(d, sub))
    t = time.monotonic()
    subprocess.run(["suck", "127.0.0.1", "-N", str(port), "-br", "batch", "-dd", d,
                    "-dt", os.path.join(d, "tmp"), "-dm", os.path.join(d, "out"), "-q", "-M", "-H"],
                   cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    took = time.monotonic() - t
    batch = os.path.join(d, "batch")
    size = os.path.getsize(batch) if os.path.exists(batch) else 0
    shutil.rmtree(d)
    return took, size


def main():
    subprocess.run([os.path.join(ROOT, "tools", "inn.sh"), "start"], check=True)
    fill(BIG, 2000)
    fill(SMALL, 200)
    relay = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "paced_relay.py"), "0",
                              "119", "--rate", str(RATE), "--delay", "0.15"],
                             stdout=subprocess.PIPE, text=True)
    rport = int(relay.stdout.readline().split()[1])
    runs = [(f"zm_nntp $cmd_stack: {k}", lambda g, p, k=k: zm_nntp(g, k, p)) for k in (1, 4, 8)]
    runs.append(("suck -br", suck))
    print("2,000 articles directly on loopback:")
    for name, fn in runs:
        took, size = fn(BIG, 119)
        print(f"  {name:22s} {took:7.2f} s  ({size / 1e6:.2f} MB stored)")
    print(f"200 articles through a {RATE} bit/s line with 150 ms each way:")
    for name, fn in runs:
        took, size = fn(SMALL, rport)
        line = relay.stdout.readline().split()
        down, secs = int(line[1]), float(line[3])
        print(f"  {name:22s} {took:7.2f} s  line {100 * down / (secs * RATE / 8):5.1f} % busy"
              f"  ({down} bytes from the server)")
    relay.terminate()


if __name__ == "__main__":
    main()
