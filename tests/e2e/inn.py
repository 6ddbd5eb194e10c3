"""The INN 2 server that tools/inn.sh starts on 127.0.0.1:119: groups,
articles posted by the test, articles read back."""
import os
import socket
import subprocess
import time
import uuid

from harness import ROOT

PORT = 119


def unique(prefix):
    """A group name of this test run's own."""
    return f"zm.{prefix}.{uuid.uuid4().hex[:8]}"


def newgroup(*names):
    subprocess.run([os.path.join(ROOT, "tools", "inn.sh"), "newgroup", *names], check=True)


class Nntp:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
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
