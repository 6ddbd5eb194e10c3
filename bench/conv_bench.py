#!/usr/bin/env python3
"""Converter benchmark (prints figures, asserts nothing): splits a 200 MB
binary mail file (/bm) and a 200 MB rnews batch (/un) into outgoing spool
files, and copies the same files with cp on the same disk. Each is timed
RUNS times and the best time is shown. The converter deletes its source when
it is done, which cp does not: the time rm takes to delete the copy is shown
beside it."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONV = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin", "zm_conv")
SIZE = 200 * 1000 * 1000
ITEM = 100 * 1000  # 2,000 items a file: well inside the 10,000 outgoing names
RUNS = 3


def make(path, news):
    body = (b"Subject: benchmark\n\n" + b"x" * 77 + b"\n") * (ITEM // 99)
    with open(path, "wb") as f:
        for _ in range(SIZE // len(body)):
            if news:
                f.write(f"#! rnews {len(body)}".ljust(31).encode() + b"\n" + body)
            else:
                f.write(struct.pack(">I", len(body)) + body)


def timed(cmd, cwd):
    t = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - t


def main():
    work = tempfile.mkdtemp(prefix="zmconvbench-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        for option, news in (("/bm", False), ("/un", True)):
            made = os.path.join(work, "made")
            make(made, news)
            size = os.path.getsize(made)
            src = os.path.join(work, "source")
            copy = os.path.join(work, "copy")
            conv = cp = rm = None
            for _ in range(RUNS):
                shutil.rmtree(os.path.join(work, "spool"), ignore_errors=True)
                os.mkdir(os.path.join(work, "spool"))
                shutil.copyfile(made, src)
                subprocess.run(["sync"])
                t = timed(["cp", src, copy], work)
                cp = t if cp is None else min(cp, t)
                subprocess.run(["sync"])
                t = timed(["rm", copy], work)
                rm = t if rm is None else min(rm, t)
                subprocess.run(["sync"])
                t = timed([CONV, "source", option], work)
                conv = t if conv is None else min(conv, t)
            files = len(os.listdir(os.path.join(work, "spool")))
            os.unlink(made)
            print(f"{option}: {size / 1e6:.0f} MB into {files} files: zm_conv {conv:.2f} s "
                  f"({size / conv / 1e6:.0f} MB/s), cp {cp:.2f} s ({size / cp / 1e6:.0f} MB/s), "
                  f"rm of the copy {rm:.2f} s")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
