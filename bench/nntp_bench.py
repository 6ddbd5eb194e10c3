#!/usr/bin/env python3
"""News fetch benchmark (prints figures, asserts nothing). Needs root (INN).

Against an INN server of its own on a free loopback port (tools/private_inn.py): fetches the same 2,000
articles directly, and the same 200 articles through a relay that imitates a
28,800 bit/s line with 150 ms and with 550 ms of delay each way, with
zm_nntp at its defaults (no $cmd_stack: line: the request stack adapts to
the line), plain and with "$compress: 1" (COMPRESS DEFLATE), at the old
fixed stacks for comparison, and with Debian's suck writing an rnews batch. The articles are made of varied English-like
text, as news is, so that compression meets text of the usual kind. Prints
the seconds of each run and, for the paced runs, the bytes on the line from
the server, the line utilisation (those bytes over what the line could carry
in that time) and the line's limit: the time the line needs for the
uncompressed articles alone."""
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

BIG, SMALL = "bench.kit.text.big", "bench.kit.text.small"
RATE = 28800
WORDS = ("the of and to in is that for it as with was on be by this are or at from have an "
         "not they which one you had but their all were when there can more if out so some "
         "what about would them into time has only other new could these two may then first "
         "any like now my such our over man me even most made after also did many before "
         "must through back years where much your way well down should because each just "
         "modem server article reader offline packet mail news group thread reply subject "
         "line speed dial session kernel driver linux config cable router network "
         "question answer problem works thanks regards wrote quoted message posting").split()


def text(rng, lines):
    out = []
    for _ in range(lines):
        words = [rng.choice(WORDS) for _ in range(rng.randint(6, 13))]
        out.append(" ".join(words).capitalize() + rng.choice(".,?!:") + "\n")
    return "".join(out)


def fill(group, count):
    import random
    inn.newgroup(group)
    c = inn.Nntp()
    n, f, l = c.group(group)
    rng = random.Random(group)
    for i in range(n, count):
        quoted = "".join("> " + l for l in text(rng, rng.randint(0, 4)).splitlines(True))
        c.post(group, f"Re: {' '.join(rng.choice(WORDS) for _ in range(5))} {i}",
               f"{rng.choice(WORDS).capitalize()} wrote:\n" + quoted + "\n" +
               text(rng, rng.randint(4, 14)))
    c.close()
    inn.wait_for_article(group, count, timeout=120)


def zm_nntp(group, stack, port, compress=0):
    d = tempfile.mkdtemp(prefix="zmbench-")
    os.mkdir(os.path.join(d, "spool"))
    with open(os.path.join(d, "zm_nntp.rc"), "w") as f:
        stack_line = f"$cmd_stack: {stack}\n" if stack else ""
        f.write(f"$xover: 1\n{stack_line}$compress: {compress}\n$max_article: 0\n"
                f"$new_max: 5000\n$max_len: 0\n$time_out: 120\n{group} 0\n")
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


def relay_on(delay, server_port):
    relay = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "paced_relay.py"), "0",
                              str(server_port), "--rate", str(RATE), "--delay", str(delay)],
                             stdout=subprocess.PIPE, text=True)
    return relay, int(relay.stdout.readline().split()[1])


def main():
    with inn.own_server():
        measure()


def measure():
    port = inn.port()
    fill(BIG, 2000)
    fill(SMALL, 200)
    runs = {"zm_nntp defaults": lambda g, p: zm_nntp(g, None, p),
            "zm_nntp defaults $compress: 1": lambda g, p: zm_nntp(g, None, p, compress=1),
            "zm_nntp $cmd_stack: 1": lambda g, p: zm_nntp(g, 1, p),
            "zm_nntp $cmd_stack: 4": lambda g, p: zm_nntp(g, 4, p),
            "zm_nntp $cmd_stack: 4 $compress: 1": lambda g, p: zm_nntp(g, 4, p, compress=1),
            "suck -br": suck}
    print("2,000 articles directly on loopback:")
    for name, fn in (runs.items() if len(sys.argv) == 1 else ()):
        took, size = fn(BIG, port)
        print(f"  {name:34s} {took:7.2f} s  ({size / 1e6:.2f} MB stored)")
    plan = [(0.15, ["zm_nntp defaults", "zm_nntp defaults $compress: 1", "suck -br"]),
            (0.55, ["zm_nntp defaults", "zm_nntp defaults $compress: 1",
                    "zm_nntp $cmd_stack: 4 $compress: 1", "suck -br"])]
    only = [float(a) for a in sys.argv[1:]]  # delays to measure, e.g. 0.55; default both
    for delay, names in plan:
        if only and delay not in only:
            continue
        relay, rport = relay_on(delay, port)
        print(f"200 articles through a {RATE} bit/s line with {delay * 1000:.0f} ms each way:")
        stored = 0
        took_of = {}
        for name in names:
            took, size = runs[name](SMALL, rport)
            took_of[name] = took
            if name.startswith("zm_nntp") and "compress" not in name:
                stored = size
            line = relay.stdout.readline().split()
            down, secs = int(line[1]), float(line[3])
            print(f"  {name:34s} {took:7.2f} s  line {100 * down / (secs * RATE / 8):5.1f} % busy"
                  f"  ({down} bytes on the line from the server)")
        print(f"  the line's limit for the {stored} bytes of articles: {stored * 8 / RATE:.1f} s")
        for name in names[:-1]:
            print(f"  {name}: {took_of['suck -br'] / took_of[name]:.2f}x suck")
        relay.terminate()


if __name__ == "__main__":
    main()
