#!/usr/bin/env python3
"""The network link through a real socket: tcpport connects to the scripted
peer and runs the link probe, which prints every reader result."""
import os
import time

from harness import BIN, TESTBIN, Peer, check, expect_equal, free_port, loopback_listener, main, run

TCPPORT = os.path.join(BIN, "tcpport")
PROBE = os.path.join(TESTBIN, "linkprobe")


def probe(script, ops, stdin_chunks=(), timeout=120):
    peer = Peer(script)
    code, out, err = run([TCPPORT, "127.0.0.1", str(peer.port), PROBE, *ops],
                         stdin_chunks=stdin_chunks, timeout=timeout)
    ok, complaints = peer.finish()
    check(ok, "peer: " + complaints)
    check(code == 0, f"exit code {code}: {err}")
    return out


def dot_rules():
    out = probe(r"""
sendraw x\r\n.\r\n
sendraw .\r\n
sendraw ..\r\n...\r\n.x\r\nin.line.\r\n.\r\n
sendraw \r\nafter empty\r\n.\r\n
""", ["text:1024", "text:1024", "text:1024", "text:1024"])
    expect_equal("text -4 x\\n.\\n\n"
                 "text -2 .\\n\n"
                 "text -19 .\\n..\\n.x\\nin.line.\\n.\\n\n"
                 "text -15 \\nafter empty\\n.\\n\n", out)


def capacity_and_straddle():
    # A text longer than the buffer comes in full pieces and a last negative
    # one; an end line split over two calls ends with -1 (its line feed).
    out = probe(r"sendraw abcdefghij\r\n.\r\nabc\r\n.\r\n",
                ["textall:4", "textall:5"])
    expect_equal("text 4 abcd\ntext 4 efgh\ntext 4 ij\\n.\ntext -1 \\n\n"
                 "text 5 abc\\n.\ntext -1 \\n\n", out)


def line_reader():
    out = probe(r"sendraw abc\r\nabcdef\nxyz\n",
                ["line:10", "line:3", "line:3", "line:3", "line:3", "line:3"])
    expect_equal("line 3 abc\nline 3 abc\nline 3 def\nline 0 \nline 3 xyz\nline 0 \n", out)


def binary_bytes_pass():
    out = probe(r"sendraw a\0b\xFF\xFFc\r\n", ["line:20"])
    expect_equal("line 6 a\\x00b\\xFF\\xFFc\n", out)


def ctrl_c_ends_unlimited_wait():
    # With the timeout off a silent link is read until Ctrl-C is typed.
    peer = Peer("sendraw partial\nstall\n")
    start = time.monotonic()
    code, out, _ = run([TCPPORT, "127.0.0.1", str(peer.port), PROBE, "timeout:0", "text:100",
                        "status"],
                       stdin_chunks=[(3.0, b"\x03")])
    took = time.monotonic() - start
    peer.finish()
    check(out.startswith("text TIMEOUT \n"), out)
    check(took >= 3.0, f"returned after {took:.1f} s, before Ctrl-C was typed")


def peer_close_ends_reads():
    out = probe("sendraw last\\r\\nclose\n",
                ["line:100", "line:100", "closed", "status", "send:x"])
    lines = out.splitlines()
    expect_equal(["line 4 last", "line TIMEOUT ", "closed 1"], lines[:3])
    check(int(lines[3].split()[1], 16) & 0x8000, "status bit 7 after the close: " + lines[3])
    check(int(lines[4].split()[1]) < 0, "send after the close: " + lines[4])


def send_and_modes():
    # Binary mode off: a 255 sent is doubled on the wire, a telnet command
    # from the server never reaches the client and gets its refusal.
    peer = Peer("expect HI\nexpect *\nsendraw \\xFF\\xFB\\x18ok\\xFF\\xFF\\r\\n\nexpect *\n")
    code, out, _ = run([TCPPORT, "127.0.0.1", str(peer.port), PROBE,
                        "init:0", "send:HI", "init:1", "putc:255", "send:", "line:50", "send:"])
    ok, complaints = peer.finish()
    check(ok, complaints)
    lines = out.splitlines()
    check(int(lines[0].split()[1], 16) & 3 == 0, "starts in binary mode, no echo: " + lines[0])
    check(int(lines[2].split()[1], 16) & 3 == 1, "binary mode off after init 1: " + lines[2])
    expect_equal("line 3 ok\\xFF", lines[5], "data after the telnet command")
    t = peer.transcript()
    check("b'\\xff\\xff'" in t, "255 doubled on the wire:\n" + t)
    check("b'\\xff\\xfe\\x18'" in t, "DONT terminal-type answered:\n" + t)


def tcpport_failures():
    marker = "/tmp/zm-client-started"
    if os.path.exists(marker):
        os.unlink(marker)
    client = os.path.join(TESTBIN, "mark_started.sh")
    with open(client, "w") as f:
        f.write(f"#!/bin/sh\ntouch {marker}\n")
    os.chmod(client, 0o755)
    cases = [
        (["127.0.0.1", str(free_port()), client], 202, "cannot connect to 127.0.0.1"),
        (["no-such-host.invalid", str(free_port()), client], 201, "unknown host no-such-host.invalid"),
        (["127.0.0.1", str(free_port()), "/nonexistent/client.exe"], 203, "client program not found"),
    ]
    for args, want_code, want_text in cases:
        code, out, _ = run([TCPPORT, *args])
        check(code == want_code, f"{args}: exit code {code}, want {want_code}")
        check(len(out.splitlines()) == 1 and want_text in out, f"{args}: {out!r}")
    check(not os.path.exists(marker), "client started after a failed connect")
    code, out, _ = run([TCPPORT])
    check(code == 200, f"usage exit code {code}")
    # The client's exit code comes back; its .exe name finds the program.
    peer = Peer("close\n")
    with open(client, "w") as f:
        f.write("#!/bin/sh\nexit 5\n")
    code, _, _ = run([TCPPORT, "localhost", str(peer.port), client + ".exe"])
    peer.finish()
    check(code == 5, f"client's exit code passed back: {code}")


def ipv6_connect():
    import socket
    srv = socket.socket(socket.AF_INET6)
    try:
        srv.bind(("::1", 0))
    except OSError:
        return  # no IPv6 loopback on this machine
    srv.listen(1)
    port = srv.getsockname()[1]
    import threading

    def serve():
        c, _ = srv.accept()
        c.sendall(b"200 over six\r\n")
        c.close()
    threading.Thread(target=serve, daemon=True).start()
    code, out, _ = run([TCPPORT, "::1", str(port), PROBE, "line:100"])
    expect_equal("line 12 200 over six\n", out)


def tls_ports_and_addresses_reach_the_client():
    # Ports 563, 995 and 465 and a tls: address start the client with TLS
    # wanted; other ports without. Listeners on loopback addresses of the
    # test's own, the real port numbers (root).
    client = os.path.join(TESTBIN, "print_tls.sh")
    with open(client, "w") as f:
        f.write('#!/bin/sh\necho "tls=$ZM_LINK_TLS host=$ZM_LINK_HOST"\n')
    os.chmod(client, 0o755)
    for port, tls, want in [(465, "", 1), (995, "", 1), (563, "", 1), (587, "", 0),
                            (587, "tls:", 1)]:
        srv, address = loopback_listener(port)
        code, out, _ = run([TCPPORT, tls + address, str(port), client])
        srv.close()
        expect_equal(f"tls={want} host={address}", out.strip(), f"{tls}{address} {port}")


CASES = {f.__name__: f for f in [
    tls_ports_and_addresses_reach_the_client,
    dot_rules, capacity_and_straddle, line_reader, binary_bytes_pass, ctrl_c_ends_unlimited_wait,
    peer_close_ends_reads, send_and_modes,
    tcpport_failures, ipv6_connect]}

if __name__ == "__main__":
    main(CASES)
