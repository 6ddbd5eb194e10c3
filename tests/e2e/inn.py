"""The tests' own INN 2 server (tools/private_inn.py, started by ctest's
inn_start on a free loopback port, its state in BUILD/inn-server; ZM_INN
names another state directory): groups, articles posted by the test,
articles read back."""
import contextlib
import os
import socket
import sys
import tempfile
import time
import uuid

from harness import BUILD, ROOT

sys.path.insert(0, os.path.join(ROOT, "tools"))
import private_inn  # noqa: E402

STATE = os.environ.get("ZM_INN", os.path.join(BUILD, "inn-server"))


def port():
    """The port the tests' server listens on."""
    try:
        return private_inn.port_of(STATE)
    except OSError:
        raise AssertionError(f"no news server of the tests runs (no {STATE}/port): "
                             f"ctest starts it (inn_start), or tools/private_inn.py start {STATE}")


@contextlib.contextmanager
def own_server():
    """A server of the caller's own for a script run outside ctest (a
    benchmark, a sweep): started in a fresh directory, used by this module
    while the block runs, removed after it."""
    global STATE
    before, STATE = STATE, tempfile.mkdtemp(prefix="zminn-")
    os.chmod(STATE, 0o755)  # for innd, which runs as news
    try:
        private_inn.start(STATE)
        yield
    finally:
        private_inn.remove(STATE)
        STATE = before


def conf():
    """The server's inn.conf (for an nnrpd of a test's own on its articles)."""
    port()
    return private_inn.conf_of(STATE)


def unique(prefix):
    """A group name of this test run's own."""
    return f"zm.{prefix}.{uuid.uuid4().hex[:8]}"


def newgroup(*names):
    private_inn.newgroup(STATE, *names)


class Nntp:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", port()), timeout=30)
        self.f = self.sock.makefile("rb")
        self.line()

    def line(self):
        return self.f.readline().decode("latin-1").rstrip("\r\n")

    def cmd(self, c):
        self.sock.sendall(c.encode("latin-1") + b"\r\n")
        return self.line()

    def text(self):
        lines = []
        while True:
            l = self.line()
            if l == ".":
                return lines
            lines.append(l[1:] if l.startswith("..") else l)

    def post(self, group, subject, body="Body.\n", msgid=None, extra=""):
        msgid = msgid or f"<{uuid.uuid4().hex}@zm.example.org>"
        r = self.cmd("POST")
        assert r.startswith("340"), r
        art = (f"From: poster@example.org\r\nNewsgroups: {group}\r\nSubject: {subject}\r\n"
               f"Message-ID: {msgid}\r\n{extra}\r\n")
        for l in body.split("\n")[:-1] if body.endswith("\n") else body.split("\n"):
            art += ("." + l if l.startswith(".") else l) + "\r\n"
        self.sock.sendall(art.encode("latin-1") + b".\r\n")
        r = self.line()
        assert r.startswith("240"), r
        return msgid

    def group(self, name):
        r = self.cmd("GROUP " + name).split()
        return int(r[1]), int(r[2]), int(r[3])

    def article(self, msgid):
        r = self.cmd("ARTICLE " + msgid)
        if not r.startswith("220"):
            return None
        return self.text()

    def find(self, group, subject):
        """The lines of the article of `group` with this subject, or None."""
        n, f, l = self.group(group)
        if n == 0:
            return None
        r = self.cmd(f"XOVER {f}-{l}")
        assert r.startswith("224"), r
        hit = None
        for ov in self.text():
            fields = ov.split("\t")
            if fields[1] == subject:
                hit = fields[4]
        return self.article(hit) if hit else None

    def close(self):
        try:
            self.cmd("QUIT")
        except OSError:
            pass
        self.sock.close()


def wait_for_article(group, count, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        c = Nntp()
        n, f, l = c.group(group)
        c.close()
        if n >= count:
            return
        time.sleep(0.2)
    raise AssertionError(f"{group} never had {count} articles")
