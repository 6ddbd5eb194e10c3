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


class CutAtCommand:
    """Relays every connection made to one loopback port (self.port, the
    same for all, as a mail server's is) to `target`. While `cut_at` holds
    a command (bytes, such as b"DELE"), a connection is closed both ways as
    soon as the client sends a line beginning with it: that line never
    reaches the server."""

    def __init__(self, target, cut_at=None):
        import socket
        import threading
        self.target, self.cut_at = target, cut_at
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(4)
        self.port = self.srv.getsockname()[1]
        self.cuts = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        import socket
        import threading
        while True:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            s = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self._down, args=(s, c), daemon=True).start()
            threading.Thread(target=self._up, args=(c, s), daemon=True).start()

    @staticmethod
    def _close(*socks):
        import socket
        for x in socks:
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            x.close()

    def _down(self, s, c):
        try:
            while b := s.recv(65536):
                c.sendall(b)
        except OSError:
            pass
        self._close(s, c)

    def _up(self, c, s):
        pending = b""
        try:
            while b := c.recv(65536):
                pending += b
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if self.cut_at and line.upper().startswith(self.cut_at):
                        self.cuts += 1
                        self._close(c, s)
                        return
                    s.sendall(line + b"\n")
        except OSError:
            pass
        self._close(c, s)

    def stop(self):
        self.srv.close()
