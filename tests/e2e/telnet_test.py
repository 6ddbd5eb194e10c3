#!/usr/bin/env python3
"""Against a real telnet server (inetutils telnetd, started inetd-style on a
loopback port): with binary mode off the login prompt arrives and no telnet
protocol byte reaches the client."""
import os
import shutil
import socket
import subprocess
import sys
import threading

from harness import BIN, TESTBIN, check, main, run

TELNETD = "/usr/sbin/telnetd"


def serve_once(srv, account=None):
    """telnetd for one connection; with `account` (term_test.Account) in the
    namespace that knows its user."""
    conn, _ = srv.accept()
    # The server gets the connection as its standard input, output and error,
    # as inetd hands it over.
    cmd = [TELNETD, "-h"]
    p = subprocess.Popen(account.command(cmd) if account else cmd, stdin=conn, stdout=conn,
                         stderr=conn, close_fds=True)
    conn.close()
    p.wait(timeout=60)


def login_prompt_without_protocol_bytes():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    t = threading.Thread(target=serve_once, args=(srv,), daemon=True)
    t.start()
    probe = os.path.join(TESTBIN, "linkprobe")
    # 91 ticks: five seconds of silence end the reading.
    code, out, err = run([os.path.join(BIN, "tcpport"), "127.0.0.1", str(srv.getsockname()[1]),
                          probe, "init:1", "getc:91"], timeout=60)
    check(code == 0, f"exit code {code}: {err}")
    check("login:" in out, "no login prompt:\n" + out)
    check("\\xFF" not in out, "a telnet command reached the client:\n" + out)


CASES = {"login_prompt_without_protocol_bytes": login_prompt_without_protocol_bytes}

if __name__ == "__main__":
    if not os.path.exists(TELNETD):
        print("telnetd is missing: install inetutils-telnetd")
        sys.exit(1)
    main(CASES)
