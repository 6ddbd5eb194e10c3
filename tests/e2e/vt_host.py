"""Hosts for the terminal tests, each a private instance on a free loopback
port: inetutils telnetd running a program of the test's choice in place of
login (its --exec-login), and a plain TCP relay of a shell on a pseudo-
terminal. And a tmux server of a given size whose screen settles before it
is read. Run as a program it is the launcher that hands a terminal of the
kit its link: `vt_host.py link PORT MODE PROGRAM [ARGUMENTS]` connects to
PORT on 127.0.0.1 and starts PROGRAM with the connection as its network link
in the given modes (1: binary mode off, telnet), as tcpport does for port 23."""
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
from local_servers import free_port  # noqa: E402


def listener():
    for _ in range(50):
        srv = socket.socket()
        try:
            srv.bind(("127.0.0.1", free_port()))
        except OSError:
            srv.close()
            continue
        srv.listen(1)
        return srv
    raise AssertionError("no free loopback port")


class Host:
    """Accepts one connection on a free port and serves it in a thread."""

    def __init__(self):
        self.srv = listener()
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
        super().__init__()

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


def link_command(port, program, *args, mode=1):
    """The command line that starts `program` with a link to `port`."""
    return " ".join([sys.executable, os.path.join(HERE, "vt_host.py"), "link", str(port),
                     str(mode), program, *args])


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


if __name__ == "__main__" and len(sys.argv) >= 5 and sys.argv[1] == "link":
    s = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    fd = s.detach()
    os.set_inheritable(fd, True)
    os.environ["ZM_LINK_FD"] = str(fd)
    os.environ["ZM_LINK_MODE"] = sys.argv[3]
    os.execv(sys.argv[4], sys.argv[4:])
