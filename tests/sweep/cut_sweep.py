#!/usr/bin/env python3
"""The full cut sweep (not run by CTest; the test suite runs sampled sweeps
in the process, tests/recovery_*_test.cc).

    ZM_BUILD=build python3 tests/sweep/cut_sweep.py [inbox|smtp|nntp|nntpx|all] [--step N]

zm_inbox is swept four ways: as dovecot offers it (UIDL and PIPELINING),
without PIPELINING, and without UIDL on mails without a Message-ID, with and
without PIPELINING (the relay hides them).

Each client runs behind tcpport against a real server (dovecot's POP3,
aiosmtpd, an INN of the sweep's own on a free port: tools/private_inn.py)
through a relay
that cuts the connection once it has passed n bytes from the server to the
client, for n = 0, step, 2 step, ... up to the bytes of a whole session;
then one clean run, and zm_conv /ms builds the packet. After each n the
packet must hold every mail and article exactly once and whole, the POP3
server no mail (each was stored, then deleted), and every outgoing mail or
article must have reached the server once (a cut inside the server's
acceptance of one may send that one again: counted, not failed). Prints
one line per client with the counts; exits 1 when a check failed."""
import os
import socket
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
from harness import BIN, WorkDir, run  # noqa: E402
from local_servers import Dovecot, Smtpd, free_port  # noqa: E402

TCPPORT = os.path.join(BIN, "tcpport")
CONV = os.path.join(BIN, "zm_conv")


class CutRelay:
    """Relays one connection to `port`, closing both sides once `limit`
    bytes went from the server to the client (never, when None). `hide`
    plays a server without some of its commands: "uidl" turns the client's
    UIDL into an unknown command, "pipelining" the server's PIPELINING
    capability into an unknown one (of the same length)."""

    def __init__(self, port, limit, hide=(), listen=0):
        self.hide = hide
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", listen))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.target, self.limit, self.passed = port, limit, 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        c, _ = self.srv.accept()
        s = socket.create_connection(("127.0.0.1", self.target))
        done = threading.Event()

        def up():
            try:
                while not done.is_set():
                    b = c.recv(65536)
                    if not b:
                        break
                    if "uidl" in self.hide:
                        b = b.replace(b"UIDL\r\n", b"UIDX\r\n")
                    s.sendall(b)
            except OSError:
                pass
            done.set()

        threading.Thread(target=up, daemon=True).start()
        try:
            while not done.is_set():
                b = s.recv(65536)
                if not b:
                    break
                if "pipelining" in self.hide:
                    b = b.replace(b"\r\nPIPELINING\r\n", b"\r\nXIPELINING\r\n")
                if self.limit is not None and self.passed + len(b) >= self.limit:
                    c.sendall(b[:self.limit - self.passed])
                    self.passed = self.limit
                    break
                self.passed += len(b)
                c.sendall(b)
        except OSError:
            pass
        done.set()
        for x in (c, s):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            x.close()
        self.srv.close()


def client(w, program, port, limit, hide=(), listen=0):
    """One run of `program` through a CutRelay listening on `listen` (0: any
    port; the runs that must meet one mailbox use one port, as a server's
    is always the same)."""
    relay = CutRelay(port, limit, hide, listen)
    code, out, _ = run([TCPPORT, "127.0.0.1", str(relay.port), os.path.join(BIN, program)],
                       stdin_chunks=[(0.3, b"\n")] if limit is not None else (), cwd=w.path,
                       timeout=120)
    relay.thread.join(10)
    return code, relay.passed


def packet_ids(w):
    """The Message-IDs of the packet zm_conv /ms builds, with their count;
    a torn record or entry is counted as "TORN"."""
    run([CONV, "/ms"], cwd=w.path)
    ids = {}

    def note(text):
        head = text.split(b"\n\n", 1)[0]
        mid = [l for l in head.split(b"\n") if l.lower().startswith(b"message-id:")]
        subject = [l for l in head.split(b"\n") if l.lower().startswith(b"subject:")]
        key = (mid[0].split(b":", 1)[1].strip().decode() if mid else
               "NO-ID " + subject[0].split(b":", 1)[1].strip().decode() if subject else "NO-ID")
        if not text.endswith(b"end of text\n"):
            key = "TORN " + key
        ids[key] = ids.get(key, 0) + 1

    spool = w.p("spool")
    if os.path.exists(os.path.join(spool, "inmail.msg")):
        data = open(os.path.join(spool, "inmail.msg"), "rb").read()
        p = 0
        while p < len(data):
            n = int.from_bytes(data[p:p + 4], "big")
            note(data[p + 4:p + 4 + n])
            p += 4 + n
    areas = open(os.path.join(spool, "areas"), "rb").read().decode() if os.path.exists(
        os.path.join(spool, "areas")) else ""
    for line in areas.splitlines():
        name = line.split("\t")[0]
        if name == "inmail":
            continue
        data = open(os.path.join(spool, name + ".msg"), "rb").read()
        p = 0
        while p < len(data):
            # Either header form: zm_nntp's 32 bytes, zm_nntpx's 20.
            lf = data.index(b"\n", p)
            n = int(data[p + 9:lf].split()[0])
            text = data[lf + 1:lf + 1 + n]
            if b"\nMessage-ID: <xover-" not in text.split(b"\n\n", 1)[0]:  # zm_nntpx's overview articles
                note(text)
            p = lf + 1 + n
    return ids


MAILS = [f"From: a{i}@example.org\nMessage-ID: <m{i}@example.org>\nSubject: {i}\n\n"
         f"{'.' if i % 2 else ''}line {i}\n{'x' * (200 * i)}\nend of text\n".encode() for i in range(3)]


def verdict(n, passed, ok, what):
    """The result of the cut after byte n: whether the session was whole,
    and 1 (with `what` printed) when the check failed."""
    if not ok:
        print(f"cut after {n}: {what}", flush=True)
    return passed < n, 0 if ok else 1


def cut_points(step, one):
    """Runs `one(n)` for n = 0, step, ... until the cut came after the whole
    session; `one` returns (whether the session was whole, failures)."""
    cuts = failures = 0
    for n in range(0, 10 ** 6, step):
        whole, f = one(n)
        cuts += 1
        failures += f
        if whole:
            return cuts, failures
    return cuts, failures


# The same mails without a Message-ID, all of one size.
PLAIN_MAILS = [f"From: a@example.org\nSubject: {i}\n\nline {i}\n{'x' * 300}\nend of text\n".encode()
               for i in range(3)]


def sweep_inbox(step, hide=(), message_ids=True):
    mails = MAILS if message_ids else PLAIN_MAILS
    want = ({f"<m{i}@example.org>": 1 for i in range(3)} if message_ids else
            {f"NO-ID {i}": 1 for i in range(3)})

    def one(n):
        server, w = Dovecot(), WorkDir("zmsweep-")
        try:
            for m in mails:
                server.deliver(m)
            w.write("zm_tcp.cfg", f"user: {Dovecot.USER}\npass: {Dovecot.PASSWORD}\ntimeout: 5\n")
            os.chmod(w.p("zm_tcp.cfg"), 0o600)
            listen = free_port()
            _, passed = client(w, "zm_inbox", server.port, n, hide, listen)
            client(w, "zm_inbox", server.port, None, hide, listen)
            ids = packet_ids(w)
            return verdict(n, passed, ids == want and server.stored() == 0,
                           f"inbox: packet {ids}, {server.stored()} left on the server")
        finally:
            server.stop()
            w.done()

    cuts, failures = cut_points(step, one)
    way = ", ".join([f"without {h.upper()}" for h in hide] + ([] if message_ids else ["without Message-ID"]))
    return f"zm_inbox ({way or 'UIDL, PIPELINING'}): {cuts} cut points, {failures} failed", failures


def sweep_smtp(step):
    twice = []

    def one(n):
        server, w = Smtpd(pipelining=True), WorkDir("zmsweep-")
        try:
            w.write("zm_tcp.cfg", "user: joe\npop_server: example.org\nHELO: pc\ntimeout: 5\n")
            for i in range(3):
                w.write(f"spool/m000{i}.out", f"To: r{i}@example.org, Cc <c{i}@example.org>\n"
                        f"Bcc: b{i}@example.org\nSubject: s{i}\n\nbody {i}\n")
            _, passed = client(w, "zm_smtp", server.port, n)
            client(w, "zm_smtp", server.port, None)
            got = [m["Subject"] for m in server.messages()]
            counts = [got.count(f"s{i}") for i in range(3)]
            twice.extend(n for k in counts if k == 2)
            return verdict(n, passed, all(k in (1, 2) for k in counts) and sum(counts) <= 4 and
                           not w.spool(), f"smtp: delivered {got}, left {w.spool()}")
        finally:
            server.stop()
            w.done()

    cuts, failures = cut_points(step, one)
    return (f"zm_smtp: {cuts} cut points, {failures} failed, sent twice after the cuts at "
            f"{twice} (each inside the server's acceptance)"), failures


def sweep_nntp(step, xover):
    import inn
    with inn.own_server():
        return sweep_news(inn, step, xover)


def sweep_news(inn, step, xover):
    def one(n):
        groups = [inn.unique("sweep"), inn.unique("sweep")]
        inn.newgroup(*groups)
        c = inn.Nntp()
        ids = [c.post(g, f"a{k}", body=f"body {k}\n{'y' * 300 * k}\nend of text\n")
               for g in groups for k in range(3)]
        c.close()
        inn.wait_for_article(groups[1], 3)
        w = WorkDir("zmsweep-")
        try:
            w.write("zm_nntp.rc", f"$xover: {xover}\r\n$cmd_stack: 2\r\n$time_out: 5\r\n"
                    + "".join(f"{g} 0\r\n" for g in groups))
            w.write("zm_nntp.grp", "new_groups:\r\n")
            _, passed = client(w, "zm_nntp", inn.port(), n)
            client(w, "zm_nntp", inn.port(), None)
            got = packet_ids(w)
            return verdict(n, passed, got == {i: 1 for i in ids}, f"nntp ({xover=}): {got}")
        finally:
            w.done()

    cuts, failures = cut_points(step, one)
    way = "overview" if xover else "step"
    return f"zm_nntp ({way} way): {cuts} cut points, {failures} failed", failures


def sweep_nntpx(step):
    import inn
    with inn.own_server():
        return sweep_news_ext(inn, step)


def sweep_news_ext(inn, step):
    twice = []

    def one(n):
        groups = [inn.unique("sweepx"), inn.unique("sweepx")]
        old, posts = inn.unique("sweepxold"), inn.unique("sweepxpost")
        inn.newgroup(*groups, old, posts)
        c = inn.Nntp()
        ids = [c.post(g, f"a{k}", body=f"body {k}\n{'y' * 300 * k}\nend of text\n")
               for g in groups for k in range(3)]
        got_by_id = c.post(old, "by id", body="asked for by id\nend of text\n")
        c.close()
        inn.wait_for_article(groups[1], 3)
        w = WorkDir("zmsweep-")
        try:
            w.write("zm_tcp.cfg", "logfile: nx.log\ntimeout: 5\ncmd_stack: 2\n")
            w.write("zm_nntp.rc", "".join(f"{g} 0\r\n" for g in groups))
            w.write("get", f"{got_by_id}\r\n")
            art = f"From: joe@example.org\nNewsgroups: {posts}\nSubject: sweep post\n\nposted\n"
            w.write("spool/n0001.out", f"#! rnews {len(art)}\n{art}")
            _, passed = client(w, "zm_nntpx", inn.port(), n)
            client(w, "zm_nntpx", inn.port(), None)
            got = packet_ids(w)
            inn.wait_for_article(posts, 1)
            c = inn.Nntp()
            posted = c.group(posts)[0]
            c.close()
            if posted == 2:
                twice.append(n)
            want = {i: 1 for i in ids + [got_by_id]}
            return verdict(n, passed, got == want and posted in (1, 2) and not [x for x in w.spool() if x.endswith(".out")],
                           f"nntpx: {got}, posted {posted}")
        finally:
            w.done()

    cuts, failures = cut_points(step, one)
    return (f"zm_nntpx: {cuts} cut points, {failures} failed, posted twice after the cuts at "
            f"{twice} (each inside the server's acceptance)"), failures


def main():
    args = sys.argv[1:]
    step = 1
    if "--step" in args:
        step = int(args[args.index("--step") + 1])
        del args[args.index("--step"):args.index("--step") + 2]
    which = args[0] if args else "all"
    runs = {"inbox": [lambda: sweep_inbox(step), lambda: sweep_inbox(step, ("pipelining",)),
                      lambda: sweep_inbox(step, ("uidl",), message_ids=False),
                      lambda: sweep_inbox(step, ("uidl", "pipelining"), message_ids=False)],
            "smtp": [lambda: sweep_smtp(step)],
            "nntp": [lambda: sweep_nntp(step, 1), lambda: sweep_nntp(step, 0)],
            "nntpx": [lambda: sweep_nntpx(step)]}
    failed = 0
    for name in (runs if which == "all" else [which]):
        for r in runs[name]:
            line, f = r()
            print(line, flush=True)
            failed += f
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
