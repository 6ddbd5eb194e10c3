"""Hosts for the terminal tests, each a private instance of the test's own:
inetutils telnetd on port 23 of a loopback address of its own (tcpport talks
telnet on port 23), running a program of the test's choice in place of login
(its --exec-login), and a plain TCP relay of a shell on a pseudo-terminal on
a free port. And a tmux server of a given size whose screen settles before
it is read."""
import itertools
import os
import pty
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TELNETD = "/usr/sbin/telnetd"
from harness import BIN, free_port, loopback_listener  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")


class Host:
    """Accepts one connection and serves it in a thread: on `port` of a
    loopback address of its own (a port the kit gives a meaning), or on a
    free port of 127.0.0.1."""

    def __init__(self, port=0):
        if port:
            self.srv, self.address = loopback_listener(port)
        else:
            self.srv, self.address = socket.socket(), "127.0.0.1"
            self.srv.bind((self.address, free_port()))
            self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        try:
            conn, _ = self.srv.accept()
        except OSError:
            return
        self.serve(conn)

    def close(self):
        self.srv.close()


class Telnetd(Host):
    """telnetd on the connection, as inetd hands it over, running the shell
    command `command` (with the TERM and window size the client offered)
    instead of login."""

    def __init__(self, command):
        self.dir = tempfile.mkdtemp(prefix="zmvthost-")
        self.login = os.path.join(self.dir, "login.sh")
        with open(self.login, "w") as f:
            f.write("#!/bin/sh\ncd " + self.dir + " || exit 1\nexec " + command + "\n")
        os.chmod(self.login, 0o755)
        self.proc = None
        super().__init__(23)

    def serve(self, conn):
        self.proc = subprocess.Popen([TELNETD, "-h", "-E", self.login], stdin=conn, stdout=conn,
                                     stderr=conn, close_fds=True)
        conn.close()
        self.proc.wait()

    def close(self):
        super().close()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()


class ShellRelay(Host):
    """A plain TCP relay of /bin/sh on a pseudo-terminal: every byte passes
    unchanged both ways, no protocol."""

    def __init__(self, cwd):
        self.cwd = cwd
        self.proc = None
        super().__init__()

    def serve(self, conn):
        master, slave = pty.openpty()
        self.proc = subprocess.Popen(["/bin/sh", "-i"], stdin=slave, stdout=slave, stderr=slave,
                                     cwd=self.cwd, start_new_session=True,
                                     env=dict(os.environ, PS1="$ ", ENV=""))
        os.close(slave)
        try:
            while True:
                r, _, _ = select.select([conn, master], [], [], 1)
                if conn in r:
                    data = conn.recv(4096)
                    if not data:
                        break
                    os.write(master, data)
                if master in r:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        break
                    if not data:
                        break
                    conn.sendall(data)
                if self.proc.poll() is not None and not r:
                    break
        finally:
            conn.close()
            os.close(master)

    def close(self):
        super().close()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()


def tcpport_command(host, program, *args):
    """The command line that starts `program` behind tcpport to `host`."""
    return " ".join([TCPPORT, host.address, str(host.port), program, *args])


_servers = itertools.count()


class Tmux:
    """A tmux server of its own, one window of `cols` by `rows` running
    `command`."""

    def __init__(self, command, cols=80, rows=25, env=None):
        # A name never used before: a server being killed may still hold an
        # old one for a moment.
        self.sock = f"zmvt-{os.getpid()}-{next(_servers)}"
        self.env = env
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-s", "t", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, *args], capture_output=True, text=True,
                              errors="replace", env=self.env)

    def screen(self, attributes=False):
        args = ["capture-pane", "-p", "-t", "t"] + (["-e"] if attributes else [])
        return self.tmux(*args).stdout

    def cursor(self):
        return self.tmux("display", "-p", "-t", "t", "#{cursor_y};#{cursor_x}").stdout.strip()

    def settled(self, attributes=True, quiet=0.5, seconds=20):
        """The screen once it has not changed for `quiet` seconds."""
        deadline = time.monotonic() + seconds
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            s = self.screen(attributes) + "@" + self.cursor()
            if s != last:
                last, since = s, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return s
            time.sleep(0.1)
        return last

    def wait_for(self, text, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            s = self.screen()
            if text in s:
                return s
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} never appeared; the screen:\n{s}")
            time.sleep(0.1)

    def keys(self, *keys, literal=False):
        self.tmux("send-keys", "-t", "t", *(["-l"] if literal else []), *keys)

    def resize(self, cols, rows):
        self.tmux("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))

    def kill(self):
        self.tmux("kill-server")
