#!/usr/bin/env python3
"""A scripted peer: listens on loopback and plays one side of a dialogue.

    zm_peer.py SCRIPT [--port N] [--count N] [--log FILE] [--lifetime SECONDS]

Prints "port N" on its first output line once it listens (port 0, the
default, takes a free port), serves --count connections one after another
(default 1), each with the whole script, and ends with 0 when every
expectation of every connection was met, 1 otherwise.

Script lines (blank lines and lines starting with "#" are skipped):

    expect PATTERN   read one line from the client (LF or CR LF ended) and
                     compare it with PATTERN, where * matches any run and ?
                     one character; "expect *" takes any line
    skipto PATTERN   read lines from the client until one matches PATTERN
    expectraw BYTES  read bytes from the client, no line end needed, until
                     they are BYTES (escapes as for sendraw; * matches any
                     run)
    send TEXT        send TEXT and CR LF
    sendraw BYTES    send BYTES with escapes \\r \\n \\t \\0 \\xNN \\\\ and
                     nothing added
    sendfile PATH    send the bytes of a file as they are
    pause SECONDS    wait (fractions allowed)
    drain            read and drop everything until the client closes
    stall            send nothing more and hold the connection until the
                     client closes it
    deaf SECONDS     read nothing more (the client's writes fill the
                     connection and wait) for SECONDS, then close
    close            close the connection now (the rest of the script is
                     skipped)
"""
import argparse
import fnmatch
import re
import socket
import sys
import time


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text) + 1:
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\"}.get(n, n.encode())
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


class Conn:
    def __init__(self, sock, log, expect_timeout):
        self.sock = sock
        self.buf = b""
        self.log = log
        self.expect_timeout = expect_timeout

    def note(self, who, data):
        if self.log:
            self.log.write(f"{who}: {data!r}\n")
            self.log.flush()

    def readline(self):
        deadline = time.monotonic() + self.expect_timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, OSError):
                return None
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        line = line.rstrip(b"\r")
        self.note("C", line)
        return line

    def read_raw(self, pattern):
        """Reads bytes until they match `pattern` (a compiled expression) as
        a whole; returns them, or None when the client closed or went silent."""
        deadline = time.monotonic() + self.expect_timeout
        got = b""
        while True:
            if not self.buf:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.sock.settimeout(left)
                try:
                    chunk = self.sock.recv(65536)
                except (socket.timeout, OSError):
                    break
                if not chunk:
                    break
                self.buf += chunk
            got, self.buf = got + self.buf[:1], self.buf[1:]
            if pattern.fullmatch(got):
                self.note("C", got)
                return got
        self.note("C", got)
        return None

    def send(self, data):
        self.note("S", data[:200])
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def until_closed(self):
        self.sock.settimeout(None)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass


def play(conn, script):
    """Returns a list of failed expectations."""
    failures = []
    for number, raw in script:
        word, _, arg = raw.partition(" ")
        if word == "expect":
            line = conn.readline()
            if line is None:
                failures.append(f"line {number}: expected {arg!r}, the client sent nothing")
                return failures
            text = line.decode("latin-1")
            if not fnmatch.fnmatchcase(text, arg):
                failures.append(f"line {number}: expected {arg!r}, got {text!r}")
        elif word == "skipto":
            while True:
                line = conn.readline()
                if line is None:
                    failures.append(f"line {number}: the client never sent {arg!r}")
                    return failures
                if fnmatch.fnmatchcase(line.decode("latin-1"), arg):
                    break
        elif word == "expectraw":
            parts = [re.escape(p) for p in unescape(arg).split(b"*")]
            if conn.read_raw(re.compile(b".*".join(parts), re.DOTALL)) is None:
                failures.append(f"line {number}: expected the bytes {arg!r}")
                return failures
        elif word == "send":
            conn.send(arg.encode("latin-1") + b"\r\n")
        elif word == "sendraw":
            conn.send(unescape(arg))
        elif word == "sendfile":
            with open(arg, "rb") as f:
                conn.send(f.read())
        elif word == "pause":
            time.sleep(float(arg))
        elif word == "deaf":
            time.sleep(float(arg))
            return failures
        elif word in ("drain", "stall"):
            conn.until_closed()
            return failures
        elif word == "close":
            return failures
        else:
            failures.append(f"line {number}: unknown statement {word!r}")
            return failures
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("script")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--log")
    ap.add_argument("--lifetime", type=float, default=300.0)
    ap.add_argument("--expect-timeout", type=float, default=60.0)
    a = ap.parse_args()

    script = []
    with open(a.script, encoding="latin-1") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if line.strip() and not line.lstrip().startswith("#"):
                script.append((n, line.strip() if not line.startswith("send") else line))

    log = open(a.log, "a") if a.log else None
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(4)
    print(f"port {srv.getsockname()[1]}", flush=True)
    deadline = time.monotonic() + a.lifetime
    failures = []
    for i in range(a.count):
        left = deadline - time.monotonic()
        if left <= 0:
            failures.append("no client came in time")
            break
        srv.settimeout(left)
        try:
            sock, _ = srv.accept()
        except socket.timeout:
            failures.append(f"connection {i + 1} never came")
            break
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Conn(sock, log, a.expect_timeout)
        failures += [f"connection {i + 1}, {f}" for f in play(conn, script)]
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
    for f in failures:
        print("peer: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
