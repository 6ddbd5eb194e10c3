#!/usr/bin/env python3
"""zm_run's modem statements against the modem emulator: dial scripts with
WAIT, SEND, $INPUT, $CARRIER and HANGUP, the exit codes by carrier, the keys
during WAIT, and TERMINAL under tmux."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import BIN, check, expect_equal, main, run
from modem import ACCESS_SERVER, Modem, events

ZM_RUN = os.path.join(BIN, "zm_run")


def dial(modem_script, script, keys=(), timeout=120, files=None, ports=None):
    """Runs `script` as main.scr with the emulator on port 1 (and `ports`, a
    dict, naming the other ports' devices); returns (exit code, screen,
    modem log, directory)."""
    modem = Modem(modem_script)
    d = tempfile.mkdtemp(prefix="zmdial-")
    for name, text in dict(files or {}, **{"main.scr": script}).items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(text.encode("latin-1"))
    env = dict(os.environ, ZM_COM1=modem.device, **(ports or {}))
    code, out, _ = run([ZM_RUN, "./main.scr"], stdin_chunks=keys, cwd=d, env=env,
                       timeout=timeout)
    ok, complaints = modem.finish()
    log = modem.log()
    modem.done()
    check(ok, "modem: " + complaints)
    return code, out.replace("\r\n", "\n"), log, d


def busy_then_login_and_hangup():
    code, out, log, d = dial(ACCESS_SERVER, r"""
$PORT = 1
$BAUD = 28800
ECHO OFF
LOG = ON
SEND "ATZ{13}"
WAIT 5 "OK"
DO 3
  SEND "ATDT5551234{13}"
  WAIT 10 "CONNECT" "BUSY"
  PRINT "dial: " + $0
WHILE $0 = "BUSY"
WAIT 10 "login:"
SEND "alice{13}"
WAIT 10 "password:"
SEND "secret{13}"
WAIT 10 "address is"
ADDR = $INPUT 5
PRINT "address [" + ADDR + "]"
WAIT 5 "PPP"
IF $CARRIER = ON
  PRINT "carrier on, port " + $PORT + " irq " + $IRQ
ENDIF
HANGUP
IF $CARRIER = OFF
  PRINT "carrier off"
ENDIF
""")
    expect_equal("dial: BUSY\ndial: CONNECT\naddress [10.0.0.2]\n"
                 "carrier on, port 3F8 irq 4\n\nHanging up in line 24 ...\ncarrier off\n", out)
    expect_equal(1, code, "exit code")
    expect_equal(["C: 'ATZ'", "C: 'ATDT5551234'", "C: 'ATDT5551234'", "ok line 7", "ok line 9",
                  "dtr off", "hangup DTR", "dtr on", "C: '+++ath'", "dtr off"],
                 events(log, "C:", "ok", "dtr", "hangup"))
    with open(os.path.join(d, "zm_run.log"), "rb") as f:
        text = f.read().decode("latin-1")
    # The log has what was sent and what came, in order.
    for part in ("ATDT5551234\r", "BUSY", "alice\r", "Your address is", "+++", "ath\r"):
        check(part in text, f"log lacks {part!r}:\n{text}")
    shutil.rmtree(d, ignore_errors=True)


def exit_codes_by_carrier():
    # (what the script does once connected, the exit code)
    cases = [
        ("END\n", 0),                            # normal end, carrier
        ("AUTOQUIT OFF\nNOSUCH\n", 2),           # Break with carrier: no hang-up
        ("NOSUCH\n", 3),                         # Break: the hang-up drops the carrier
        ("HANGUP\n", 1),                         # normal end without carrier
    ]
    for tail, want in cases:
        code, out, _, d = dial("dial CONNECT 9600\n",
                               '$PORT = 1\nSEND "ATDT1{13}"\nWAIT 10 "CONNECT"\n' + tail)
        shutil.rmtree(d, ignore_errors=True)
        expect_equal(want, code, f"exit code after {tail!r}: {out}")


def carrier_words_in_wait():
    code, out, _, d = dial("dial CONNECT 9600\nsend hello\n", r"""
$PORT = 1
ECHO OFF
SEND "AT{13}"
WAIT 2 $CARRIER = ON
PRINT "no carrier: [" + $0 + "]"
SEND "ATDT1{13}"
WAIT 10 $CARRIER = ON "BUSY"
PRINT "connected: [" + $0 + "]"
AUTOQUIT OFF
WAIT 1 "NEVER"
PRINT "after silence: [" + $0 + "]"
""")
    shutil.rmtree(d, ignore_errors=True)
    # Bytes came without carrier: the time ran out without the failure
    # reaction; with carrier the first byte ends the WAIT.
    expect_equal("no carrier: []\nconnected: [OK]\nafter silence: []\n", out)
    expect_equal(0, code, "exit code")


def wait_ends_on_time_while_bytes_keep_coming():
    code, out, _, d = dial("pace 2400\ndial CONNECT 2400\nflood 20000\n", r"""
$PORT = 1
ECHO OFF
SEND "ATDT1{13}"
WAIT 10 "CONNECT"
AUTOQUIT OFF
WAIT 2 "NEVER"
PRINT "with words: [" + $0 + "]"
WAIT 1
PRINT "pause over"
HANGUP
""")
    shutil.rmtree(d, ignore_errors=True)
    expect_equal("with words: []\npause over\n\nHanging up in line 11 ...\n", out)
    expect_equal(1, code, "exit code")


def keys_during_wait():
    # ESC ends the run through the Break path.
    code, out, _, d = dial("dial CONNECT 9600\n", '$PORT = 1\nOPENCOM\nWAIT 30 "NEVER"\n',
                           keys=[(1.0, b"\x1b")])
    shutil.rmtree(d, ignore_errors=True)
    expect_equal('\nBreak in "./main.scr" Line 3/ 70\n\nHanging up in line 3 ...\n', out)
    expect_equal(3, code, "exit code")
    # ALT-T opens the terminal; its time does not count against the WAIT:
    # LATE comes 5 s after CONNECT, the WAIT of 3 s spent 3.5 s in the terminal.
    code, out, _, d = dial("dial CONNECT 9600\npause 5\nsend LATE\n", r"""
$PORT = 1
SEND "ATDT1{13}"
WAIT 10 "CONNECT"
WAIT 3 "LATE"
PRINT "seen: " + $0
""", keys=[(1.5, b"\x1bt"), (3.5, b"\x1bx")])
    shutil.rmtree(d, ignore_errors=True)
    check("ALT-X Quit Terminal" in out, out)
    check(out.endswith("seen: LATE\n"), out)
    expect_equal(0, code, "exit code")


def open_failures():
    wrong = "Opencom failed (wrong PORT/IRQ)"
    cases = [
        ('$PORT = 2\nOPENCOM\n', wrong),  # no device for port 2
        ('$PORT = 50\n$IRQ = 4\nSEND "x"\n', wrong),
        ('$PORT = 50\n$IRQ = 4\nHANGUP\n', wrong),
        # The Break path's hang-up cannot open the port: one message, one Break.
        ('$PORT = 50\n$IRQ = 4\nNOSUCH\n', wrong),
        ('$DTR 1\n', "Break in"),
    ]
    for script, message in cases:
        code, out, _, d = dial("", script, ports={"ZM_COM2": "/nonexistent"})
        shutil.rmtree(d, ignore_errors=True)
        check(out.count(message) == 1 and out.count("Break in") == 1, f"{script!r}: {out}")
        expect_equal(3, code, f"exit code of {script!r}")


def port_choice_and_speeds():
    # /dev/null is a device, so port 2 is in the table (3 and 4 are not).
    ports = {"ZM_COM2": "/dev/null", "ZM_COM3": "/nonexistent", "ZM_COM4": "/nonexistent"}
    cases = [
        ("$PORT = 1", "3F8 4"),
        ("$PORT = 2", "2F8 3"),
        ("$IRQ = 5\n$PORT = 2", "2F8 5"),
        ("$PORT = 3F8\n$IRQ = 4", "3F8 4"),
        ("$PORT = 3", "0 4"),
    ]
    for setup, want in cases:
        code, out, _, d = dial("", setup + '\nPRINT $PORT + " " + $IRQ\n', ports=ports)
        shutil.rmtree(d, ignore_errors=True)
        expect_equal(want + "\n", out, setup)
    # The divisor from $BAUD: 9600 is 12, 7200 is no entry (38400), 1200 is 96.
    # (The modem sees the device's speed only as it stands when it looks, so
    # each speed is held a moment.)
    code, out, log, d = dial("", "$PORT = 1\n" + "".join(
        f"$BAUD = {b}\nOPENCOM\nWAIT 0.3\nCLOSECOM\n" for b in (9600, 7200, 1200)))
    shutil.rmtree(d, ignore_errors=True)
    expect_equal(["speed 9600", "speed 38400", "speed 1200"], events(log, "speed"))
    expect_equal(1, code, out)


def without_a_port_and_countdown():
    # HANGUP and $DTR without a port do nothing and show nothing.
    code, out, _, d = dial("", 'HANGUP\n$DTR = 0\nPRINT "x"\n')
    shutil.rmtree(d, ignore_errors=True)
    expect_equal(("x\n", 1), (out, code))
    # The countdown shows the whole seconds left, each over the last; piped,
    # its last value ends its line.
    code, out, _, d = dial("", '$PORT = 1\nCOUNTDOWN 1\nWAIT 2\nPRINT "x"\n')
    shutil.rmtree(d, ignore_errors=True)
    expect_equal("0\nx\n", out)


def failures_and_typed_keys():
    # A WAIT that sees nothing fails (the failure script runs), also with a
    # $CARRIER word; keys typed during a WAIT go to the modem.
    code, out, log, d = dial("", r"""
$PORT = 1
ECHO OFF
WAIT 4 "OK"
PRINT "typed: " + $0
WAIT 1
AUTOQUIT "fail.scr"
WAIT 1 $CARRIER = ON
PRINT "not reached"
""", files={"fail.scr": 'PRINT "failure script: [" + $0 + "]"\n'}, keys=[(1.0, b"AT\n")])
    shutil.rmtree(d, ignore_errors=True)
    expect_equal("typed: OK\nfailure script: []\n", out)
    expect_equal(["C: 'AT'"], events(log, "C:"))
    expect_equal(1, code, "exit code")


class Tmux:
    def __init__(self, command):
        self.session = "zmterm" + str(os.getpid())
        self.tmux("kill-session", "-t", self.session)
        self.tmux("new-session", "-d", "-s", self.session, "-x", "90", "-y", "40",
                  command + "; echo EXIT=$?; sleep 60")

    def tmux(self, *args):
        return subprocess.run(["tmux", *args], capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-S", "-200", "-t", self.session)

    def wait_for(self, text, count=1, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.screen()
            if s.count(text) >= count:
                return s
            time.sleep(0.2)
        raise AssertionError(f"never showed {text!r} x{count}; screen:\n{self.screen()}")

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", "-t", self.session, k)
            time.sleep(0.4)

    def close(self):
        self.tmux("kill-session", "-t", self.session)


def terminal_keys():
    modem = Modem("dial CONNECT 28800\nexpect hello\nsend welcome back\n")
    d = tempfile.mkdtemp(prefix="zmterm-")
    with open(os.path.join(d, "main.scr"), "w") as f:
        f.write('$PORT = 1\nTERMINAL\nPRINT "left the terminal"\n')
    t = Tmux(f"cd {d} && TERM=xterm ZM_COM1={modem.device} {ZM_RUN} ./main.scr")
    try:
        t.wait_for("CARRIER IS OFF")
        t.keys("F1")  # the help again, with the lines as they are
        t.wait_for("F1 Help", 2)
        t.keys("A", "T", "D", "T", "1", "Enter")
        t.wait_for("CONNECT 28800")
        t.keys("F1")
        t.wait_for("CARRIER IS ON")
        t.keys("M-e", "h", "e", "l", "l", "o", "Enter")  # local echo on: typed keys show
        t.wait_for("welcome back")
        check("hello" in t.screen(), t.screen())
        t.keys("M-d")  # DTR off: the modem hangs up
        t.keys("F1")
        t.wait_for("DTR is OFF")
        t.keys("M-d", "F1")  # and on again
        t.wait_for("DTR is ON", 3)
        t.keys("M-b")  # a break, then the terminal goes on
        t.keys("M-q", "M-x")  # quoted: ALT-X goes to the modem as 0, the terminal stays
        t.keys("M-e", "A", "T", "Enter")
        t.wait_for("OK")
        check("left the terminal" not in t.screen(), t.screen())
        t.keys("M-x")
        s = t.wait_for("EXIT=")
        check("left the terminal" in s, s)
        check("EXIT=1" in s, s)
        check(s.split("DTR is ON")[-1].lstrip().startswith("CARRIER IS OFF"), s)  # hung up
    finally:
        t.close()
        ok, complaints = modem.finish()
        log = modem.log()
        modem.done()
        shutil.rmtree(d, ignore_errors=True)
    check(ok, "modem: " + complaints)
    expect_equal(["dial 1 -> CONNECT 28800", "carrier on", "ok line 2", "dtr off", "hangup DTR",
                  "carrier off", "dtr on"],
                 events(log, "dial", "carrier", "ok", "dtr", "hangup"))


def terminal_vt_replies_and_keys():
    # The access server addresses the cursor and asks where it is, then asks
    # what the terminal is: the replies go to the modem, then the keys typed
    # (Up as a VT sends it, Enter ending the line the modem reads).
    esc = "\x1b"
    modem = Modem("dial CONNECT 28800\n"
                  "sendraw \\x1b[5;10H\\x1b[6n\n"
                  f"expect {esc}[[]5;10R{esc}[[]A\n"
                  "sendraw \\x1b[0c\n"
                  f"expect {esc}[[]?6c{esc}[[]3~\n")
    d = tempfile.mkdtemp(prefix="zmterm-")
    with open(os.path.join(d, "main.scr"), "w") as f:
        f.write('$PORT = 1\nTERMINAL\n')
    t = Tmux(f"cd {d} && ZM_COM1={modem.device} {ZM_RUN} ./main.scr")
    try:
        t.wait_for("CARRIER IS OFF")
        t.keys("A", "T", "D", "T", "1", "Enter")
        time.sleep(2)
        t.keys("Up", "Enter")
        time.sleep(1)
        t.keys("DC", "Enter")
        time.sleep(1)
        t.keys("M-x")
        t.wait_for("EXIT=")
    finally:
        t.close()
        ok, complaints = modem.finish()
        modem.done()
        shutil.rmtree(d, ignore_errors=True)
    check(ok, "modem: " + complaints)


if __name__ == "__main__":
    main({f.__name__: f for f in (busy_then_login_and_hangup, exit_codes_by_carrier,
                                  carrier_words_in_wait, wait_ends_on_time_while_bytes_keep_coming,
                                  keys_during_wait, open_failures, port_choice_and_speeds,
                                  without_a_port_and_countdown, failures_and_typed_keys,
                                  terminal_keys, terminal_vt_replies_and_keys)})
