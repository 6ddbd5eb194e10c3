#!/usr/bin/env python3
"""The modem channel against the modem emulator: the probe dials, logs in,
reads a word, hangs up; the emulator's log tells what the modem saw."""
import os

from harness import TESTBIN, check, expect_equal, main, run
from modem import ACCESS_SERVER, Modem, events

PROBE = os.path.join(TESTBIN, "modemprobe")


def dial_up(script, ops, timeout=120):
    """Runs the probe on the emulator's device; returns (output, modem log)."""
    modem = Modem(script)
    env = dict(os.environ, ZM_COM1=modem.device)
    code, out, err = run([PROBE, *ops], env=env, timeout=timeout)
    ok, complaints = modem.finish()
    log = modem.log()
    modem.done()
    check(code == 0, f"probe exit code {code}: {err}")
    check(ok, "modem: " + complaints)
    return out, log


def dial_busy_then_login_and_hangup():
    out, log = dial_up(ACCESS_SERVER, ["open:3F8:4:3", r"send:ATZ\r", "wait:5:OK",
      r"send:ATDT5551234\r", "wait:10:CONNECT|BUSY", "carrier",
      r"send:ATDT5551234\r", "wait:10:CONNECT|BUSY", "carrier",
      "wait:10:login", r"send:alice\r", "wait:10:password", r"send:secret\r",
      "wait:10:address is", "word:5", "drain", "hangup", "carrier"])
    expect_equal("open 0\nsent\nwait OK\n"
                 "sent\nwait BUSY\ncarrier 0\n"
                 "sent\nwait CONNECT\ncarrier 1\n"
                 "wait LOGIN\nsent\nwait PASSWORD\nsent\n"
                 "wait ADDRESS IS\nword 10.0.0.2\n"
                 f"drain 13 {b'PPP follows'.hex().upper()}0D0A\n"
                 "hangup\ncarrier 0\n", out)
    expect_equal(["C: 'ATZ'", "C: 'ATDT5551234'", "dial 5551234 -> BUSY",
                  "C: 'ATDT5551234'", "dial 5551234 -> CONNECT 28800",
                  "carrier on", "ok line 7", "ok line 9",
                  # HANGUP: DTR off, +++ and ath with DTR on, DTR off again
                  "dtr off", "hangup DTR", "carrier off", "dtr on", "C: '+++ath'", "dtr off"],
                 events(log, "C:", "dial", "carrier", "ok", "dtr", "hangup"))


def escape_guard_and_ath():
    # "+++" without the guard time around it is data; with it, the command
    # state, where ATH hangs up.
    out, log = dial_up("""
guard 0.5
dial CONNECT 2400
send hello
""", ["open:3F8:4:3", r"send:ATDT1\r", "wait:10:hello", r"send:+++x\r",
      "pause:800", "send:+++", "wait:5:OK", "carrier",
      r"send:ATH\r", "wait:5:OK", "carrier"])
    expect_equal("open 0\nsent\nwait HELLO\nsent\nsent\nwait OK\ncarrier 1\n"
                 "sent\nwait OK\ncarrier 0\n", out)
    expect_equal(["D: b'+++x'", "escape", "C: 'ATH'", "hangup ATH", "carrier off"],
                 events(log, "D:", "escape", "C: 'ATH", "hangup", "carrier off"))


def carrier_cut_and_line_closed():
    out, log = dial_up("""
dial CONNECT 28800
expect cut me
cut
dial CONNECT 28800
expect bye
close
""", ["open:3F8:4:3", r"send:ATDT1\r", "wait:10:CONNECT", "carrier",
      r"send:cut me\r", "wait:10:NO CARRIER", "carrier",
      r"send:ATDT1\r", "wait:10:CONNECT", "carrier", r"send:bye\r", "pause:500", "carrier",
      "drain"])
    expect_equal("open 0\nsent\nwait CONNECT\ncarrier 1\n"
                 "sent\nwait NO CARRIER\ncarrier 0\n"
                 "sent\nwait CONNECT\ncarrier 1\nsent\ncarrier 0\n"
                 f"drain 8 {b' 28800'.hex().upper()}0D0A\n", out)  # read before the close
    check("line closed" in log, log)


def speed_kept_while_connected():
    # Opening sets the divisor's speed only while the modem has no carrier.
    out, log = dial_up("""
guard 0.3
dial CONNECT 9600
""", ["open:3F8:4:12", r"send:ATDT1\r", "wait:10:CONNECT", "open:3F8:4:3", "speed",
      "pause:500", "send:+++", "wait:5:OK", r"send:ATH\r", "wait:5:OK",
      "open:3F8:4:3", "speed"])
    expect_equal("open 0\nsent\nwait CONNECT\nopen 0\nspeed 9600\n"
                 "sent\nwait OK\nsent\nwait OK\nopen 0\nspeed 38400\n", out)
    expect_equal(["speed 9600", "carrier on", "hangup ATH", "speed 38400"],
                 events(log, "speed", "carrier on", "hangup"))


def ring_keeps_the_newest():
    # 3000 bytes arrive while nothing is read: the newest 2047 are kept.
    # (The pause lets the probe take CONNECT first: an unread flood right
    # behind it would push it out of the ring too.)
    out, _ = dial_up("""
dial CONNECT 28800
pause 0.5
flood 3000
""", ["open:3F8:4:3", r"send:ATDT1\r", "wait:10:CONNECT", "pause:2000", "drain"])
    flood = bytes(32 + i % 95 for i in range(3000))
    expect_equal("open 0\nsent\nwait CONNECT\n"
                 f"drain 2047 {flood[3000 - 2047:].hex().upper()}\n", out)


if __name__ == "__main__":
    main({f.__name__: f for f in (dial_busy_then_login_and_hangup, escape_guard_and_ath,
                                  carrier_cut_and_line_closed, speed_kept_while_connected,
                                  ring_keeps_the_newest)})
