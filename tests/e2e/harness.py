"""Helpers of the end-to-end tests: the built programs, the scripted peer, and
a small table runner that prints "N passed, N failed"."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("ZM_BUILD", os.path.join(ROOT, "build"))
BIN = os.path.join(BUILD, "bin")
TESTBIN = os.path.join(BUILD, "tests")
PEER = os.path.join(ROOT, "tools", "zm_peer.py")

sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import free_port  # noqa: E402,F401  (shared with the tests)


def loopback_listener(port):
    """A listening socket on `port` of a loopback address chosen at random
    (127.x.y.z), for a port whose number the kit itself gives a meaning:
    the machine's own servers on 127.0.0.1 and other runs of the tests keep
    theirs. Returns (socket, address)."""
    import random
    import socket
    for _ in range(50):
        address = f"127.{random.randint(1, 254)}.{random.randint(0, 254)}.{random.randint(1, 254)}"
        srv = socket.socket()
        try:
            srv.bind((address, port))
        except OSError:
            srv.close()
            continue
        srv.listen(1)
        return srv, address
    raise AssertionError(f"no free loopback address for port {port}")


def clear_stale_fake_clocks():
    """libfaketime keeps its clock in /dev/shm under the id of the first
    process that loaded it and removes it when that process ends; one that
    was killed leaves it, and a later process given the same id then fails
    ("sem_open: File exists"). Removes what ended processes left."""
    try:
        names = os.listdir("/dev/shm")
    except OSError:
        return
    for name in names:
        m = re.fullmatch(r"(?:sem\.)?faketime_(?:sem|shm)_(\d+)", name)
        if not m or os.path.exists(f"/proc/{m.group(1)}"):
            continue
        try:
            os.remove(os.path.join("/dev/shm", name))
        except OSError:
            pass


def fake_clock(moment, env=None, running=False):
    """The environment under which a program and its children read the clock
    at `moment` (libfaketime's form: "YYYY-MM-DD hh:mm:ss[.ff]" stands still;
    with `running` it starts there and runs). The library is loaded directly,
    without the faketime command."""
    libs = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1") +
                  glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    if not libs:
        raise AssertionError("libfaketime is not installed (Debian package faketime)")
    clear_stale_fake_clocks()
    e = dict(os.environ if env is None else env)
    e["LD_PRELOAD"] = (libs[0] + " " + e.get("LD_PRELOAD", "")).strip()
    e["FAKETIME"] = ("@" if running else "") + moment
    return e


class Peer:
    """The scripted peer playing `script` (a text) on a free loopback port."""

    def __init__(self, script, count=1, args=()):
        self.dir = tempfile.mkdtemp(prefix="zmpeer-")
        path = os.path.join(self.dir, "peer.scr")
        with open(path, "w", encoding="latin-1") as f:
            f.write(script)
        self.log = os.path.join(self.dir, "peer.log")
        self.proc = subprocess.Popen(
            [sys.executable, PEER, path, "--count", str(count), "--log", self.log, *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def finish(self, timeout=60):
        """Waits for the peer; returns (ok, its complaints)."""
        try:
            _, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
            return False, "peer did not finish: " + err
        return self.proc.returncode == 0, err

    def transcript(self):
        with open(self.log) as f:
            return f.read()


class WorkDir:
    """A working directory with a spool directory below it, for one case."""

    def __init__(self, prefix="zmwork-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        os.mkdir(self.p("spool"))

    def p(self, n):
        return os.path.join(self.path, n)

    def write(self, n, data):
        with open(self.p(n), "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)

    def read(self, n):
        with open(self.p(n), "rb") as f:
            return f.read()

    def spool(self):
        return sorted(os.listdir(self.p("spool")))

    def done(self):
        import shutil
        shutil.rmtree(self.path, ignore_errors=True)


def run(cmd, stdin_chunks=(), cwd=None, env=None, timeout=120, gap=0.0):
    """Runs `cmd`; writes each stdin chunk after waiting its delay (pairs of
    (seconds, bytes)). Returns (exit code, stdout text, stderr text)."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=cwd, env=env)
    for delay, data in stdin_chunks:
        time.sleep(delay)
        try:
            p.stdin.write(data)
            p.stdin.flush()
        except BrokenPipeError:
            break
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out.decode("latin-1"), err.decode("latin-1")


def main(cases):
    """Runs the named case (argv[1]) or all; each case is a function that
    raises AssertionError on failure."""
    chosen = sys.argv[1:] or list(cases)
    failed = 0
    for name in chosen:
        try:
            cases[name]()
        except AssertionError as e:
            failed += 1
            print(f"FAIL {name}: {e}")
        else:
            print(f"ok   {name}")
    print(f"{len(chosen) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


def check(cond, msg):
    if not cond:
        raise AssertionError(msg)


def expect_equal(want, got, what=""):
    if want != got:
        raise AssertionError(f"{what}\n--- want\n{want}\n--- got\n{got}")
