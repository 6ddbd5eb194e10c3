#!/usr/bin/env python3
"""zm_clock behind tcpport: against the RFC 868 time service of a real inetd
(openbsd-inetd, its internal "time" service, on a free port of its own),
and against the scripted peer for chosen four-byte values. Every run has
ZM_CLOCK_DRY_RUN set and, besides, runs without the right to set the clock:
no test here ever sets the clock of this machine."""
import contextlib
import datetime
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from harness import BIN, Peer, WorkDir, free_port, check, expect_equal, fake_clock, main, run

TCPPORT = os.path.join(BIN, "tcpport")
CLOCK = os.path.join(BIN, "zm_clock")
INETD = "/usr/sbin/inetd"
ADDRESS = "127.0.0.1"
NOT_SET = "The clock was not set: ZM_CLOCK_DRY_RUN is set"
EPOCH_1900 = 2208988800
DAYS = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "So"]  # Python's weekday order
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEZ"]


def shown(t):
    """The text zm_clock shows for a datetime (English day names)."""
    return f"{t.day:02d}{MONTHS[t.month - 1]}{t.year % 100:02d} {DAYS[t.weekday()]}, " \
           f"{t.hour:02d}:{t.minute:02d}:{t.second:02d}"


@contextlib.contextmanager
def time_server(fake=None):
    """openbsd-inetd serving only "time" on a free port of 127.0.0.1, from a
    configuration of its own, in a mount namespace of its own: its pid file
    goes to a private /run, so an inetd of the system is not disturbed, and
    a private /etc/services there gives "time" that port (inetd finds its
    internal services by name only: a numeric port would serve nothing).
    Yields the port. With `fake` ("YYYY-MM-DD hh:mm:ss", UTC) its clock
    stands still at that moment (libfaketime)."""
    d = tempfile.mkdtemp(prefix="zminetd-")
    conf = os.path.join(d, "inetd.conf")
    with open(conf, "w") as f:
        f.write(f"{ADDRESS}:time stream tcp nowait root internal\n")
    env = dict(os.environ, TZ="UTC")
    if fake:
        # The clock of the whole process tree (unshare, sh, mount, inetd).
        env = fake_clock(fake, env)
    p = None
    try:
        for _ in range(5):
            port = free_port()
            with open("/etc/services") as f:
                services = re.sub(r"(?m)^time\s.*$", f"time\t\t{port}/tcp", f.read())
            with open(os.path.join(d, "services"), "w") as f:
                f.write(services)
            p = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 f"mount -t tmpfs tmpfs /run && mount --bind {d}/services /etc/services && "
                 f"exec {INETD} -d -i {conf}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                start_new_session=True)
            deadline = time.monotonic() + 10
            while not answers(port) and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            if answers(port):
                break
            # The port was taken meanwhile, or inetd did not start: again.
            end_group(p)
            p = None
        check(p is not None, "inetd never listened")
        yield port
    finally:
        if p:
            end_group(p)
        shutil.rmtree(d, ignore_errors=True)


def end_group(p):
    # inetd is the only process of the group started here. Asked to end,
    # it ends through exit(), so libfaketime removes its shared clock.
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait(timeout=20)


def answers(port):
    """Whether a time server answers on `port` (it sends its value and
    closes; a refused connection is no server)."""
    try:
        with socket.create_connection((ADDRESS, port), timeout=5) as s:
            s.recv(8)
        return True
    except OSError:
        return False


def clock(port, config, stdin_chunks=(), env_tz=None, config_name="zm_tcp.cfg", want_code=0,
          dry_run=True):
    """Runs zm_clock behind tcpport in a fresh directory holding `config`;
    returns its screen as lines. It ends with `want_code` (0: the clock set,
    here kept by the dry run)."""
    w = WorkDir()
    try:
        if config is not None:
            w.write(config_name, config)
        env = dict(os.environ, ZM_CLOCK_DRY_RUN="1" if dry_run else "0")
        env.pop("TZ", None)
        if env_tz is not None:
            env["TZ"] = env_tz
        # Without the capability to set the clock even a mistaken run could not.
        cmd = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time",
               TCPPORT, ADDRESS, str(port), CLOCK]
        if config_name != "zm_tcp.cfg":
            cmd.append(config_name)
        code, out, err = run(cmd, stdin_chunks=stdin_chunks, cwd=w.path, env=env, timeout=120)
        check(code == want_code, f"exit code {code}, not {want_code}: {out}{err}")
        # The line starts at column 1 (a carriage return when not a terminal).
        lines = out.replace("\r", "").split("\n")
        return lines[:-1] if lines[-1] == "" else lines
    finally:
        w.done()


def value_bytes(v):
    return "".join(f"\\x{b:02X}" for b in v.to_bytes(4, "big"))


def scripted(value_escaped, config, then="close", **kw):
    peer = Peer(f"sendraw {value_escaped}\n{then}\n")
    lines = clock(peer.port, config, **kw)
    ok, complaints = peer.finish()
    check(ok, "peer: " + complaints)
    return lines


GETTING = "Getting time from Server....."


# ----- Against the real time server -----------------------------------------

def real_server_time_zones():
    # 31 December 2026 23:30:00 UTC, a Thursday.
    cases = [
        ("TZ: -1\n", None, "01JAN27 Fr, 00:30:00"),
        ("TZ: CET-1CEST\n", None, "01JAN27 Fr, 00:30:00"),
        ("TZ: +1\n", None, "31DEZ26 Th, 22:30:00"),
        ("TZ: A+2B-3\n", None, "31DEZ26 Th, 21:30:00"),   # the "+" decides
        ("TZ: UTC\n", None, "31DEZ26 Th, 23:30:00"),      # no sign: no offset
        ("TZ: +5.5\n", None, "31DEZ26 Th, 18:00:00"),
        ("TZ:\n", "EST+5EDT", "31DEZ26 Th, 18:30:00"),     # empty: the environment
        ("timeout: 10\n", "XYZ-3", "01JAN27 Fr, 02:30:00"),  # absent: the environment
        ("TZ: +1\nLANGUAGE: ge\n", None, "31DEZ26 Do, 22:30:00"),
    ]
    with time_server("2026-12-31 23:30:00") as port:
        for config, env_tz, want in cases:
            expect_equal([GETTING + want, NOT_SET], clock(port, config, env_tz=env_tz),
                         f"{config!r} TZ={env_tz}")


def real_server_now():
    with time_server() as port:
        before = datetime.datetime.now(datetime.timezone.utc)
        lines = clock(port, "TZ: -2\n")
        after = datetime.datetime.now(datetime.timezone.utc)
    two_hours = datetime.timedelta(hours=2)
    # The printed time lies between the moments before and after the run.
    candidates = set()
    t = before.replace(microsecond=0)
    while t <= after:
        candidates.add(GETTING + shown(t + two_hours))
        t += datetime.timedelta(seconds=1)
    check(len(lines) == 2 and lines[0] in candidates and lines[1] == NOT_SET,
          f"{lines} not among {sorted(candidates)}")


def real_server_after_2036():
    # The server's count has wrapped: 2040 arrives as a small number.
    with time_server("2040-06-01 12:00:00") as port:
        expect_equal([GETTING + "01JUN40 Fr, 12:00:00", NOT_SET], clock(port, "TZ: 0\n"))


# ----- Against the scripted peer -----------------------------------------------

def v1900(*args):
    t = datetime.datetime(*args, tzinfo=datetime.timezone.utc)
    return (int(t.timestamp()) + EPOCH_1900) % 2**32


def conversion_cases():
    cases = [
        (v1900(1995, 1, 1), "", "01JAN95 So, 00:00:00"),
        (v1900(1996, 2, 29, 12), "", "29FEB96 Th, 12:00:00"),
        (v1900(1996, 2, 29, 12), "TZ: -12\n", "01MAR96 Fr, 00:00:00"),
        (v1900(2000, 2, 28, 23), "TZ: -1\n", "29FEB00 Tu, 00:00:00"),   # 2000 is a leap year
        (v1900(2100, 2, 28, 23), "TZ: -1\n", "01MAR00 Mo, 00:00:00"),   # 2100 is not (nor 1900)
        (v1900(1999, 12, 31, 23, 30), "TZ: -1\n", "01JAN00 Sa, 00:30:00"),
        (v1900(1999, 12, 31, 23, 30), "TZ: -1\nLANGUAGE: ge\n", "01JAN00 Sa, 00:30:00"),
        (v1900(1995, 12, 21, 10, 35, 7), "LANGUAGE: GE\n", "21DEZ95 Do, 10:35:07"),
        (0xFFFFFFFF, "", "07FEB36 Th, 06:28:15"),
        (1, "", "07FEB36 Th, 06:28:17"),  # the counter has started again
    ]
    for value, config, want in cases:
        expect_equal([GETTING + want, NOT_SET], scripted(value_bytes(value), config),
                     f"{value} {config!r}")


def four_zero_bytes():
    # The server's nonsense: exit code 2, and the reason.
    expect_equal([GETTING, "The clock was not set: the server sent no time (four zero bytes)"],
                 scripted(r"\0\0\0\0", "TZ: -1\n", want_code=2))


def a_key_ends_the_wait():
    # Two bytes, then silence; no timeout: a key ends the wait (exit code 1).
    lines = scripted(r"\xB2\xB0", "", then="stall", stdin_chunks=[(1.0, b"q")], want_code=1)
    expect_equal([GETTING, "The clock was not set: stopped by a key"], lines)


def timeout_and_early_close():
    # Silence after three bytes: the timeout of two seconds ends the wait.
    expect_equal([GETTING, "The clock was not set: no answer within timeout: 2 s"],
                 scripted(r"\xB2\xB0\x6F", "timeout: 2\n", then="stall", want_code=1))
    # A server that closes after three bytes ends it at once, also without
    # a timeout (the run would otherwise wait for a key for ever).
    expect_equal([GETTING, "The clock was not set: the server closed the connection before the "
                           "four bytes of the time"],
                 scripted(r"\xB2\xB0\x6F", "", then="close", want_code=1))


def missing_configuration_file():
    peer = Peer(f"sendraw {value_bytes(v1900(1995, 1, 1))}\nclose\n")
    lines = clock(peer.port, None, env_tz="-1", config_name="other.cfg")
    peer.finish()
    # The message says where the file was looked for.
    check(re.fullmatch(r"Cannot open other\.cfg in /.+: no timeout, English day names, "
                       r"TZ from the environment", lines[0]), lines[0])
    expect_equal([GETTING + "01JAN95 So, 01:00:00", NOT_SET], lines[1:])


def clock_not_permitted():
    """Without the right to set the clock (and no dry run): the line, the
    reason, and exit code 4, never 0."""
    lines = scripted(value_bytes(v1900(1995, 1, 1)), "TZ: -1\n", want_code=4, dry_run=False)
    expect_equal(GETTING + "01JAN95 So, 01:00:00", lines[0])
    check(len(lines) == 2 and lines[1].startswith("The clock was not set: Operation not permitted"),
          lines)


CASES = {f.__name__: f for f in [
    real_server_time_zones, real_server_now, real_server_after_2036, conversion_cases,
    four_zero_bytes, a_key_ends_the_wait, timeout_and_early_close, missing_configuration_file,
    clock_not_permitted]}

if __name__ == "__main__":
    if not os.path.exists(INETD):
        print("inetd is missing: install openbsd-inetd")
        sys.exit(1)
    main(CASES)
