#!/usr/bin/env python3
"""A Hayes modem on a pseudo-terminal, with an access server behind it.

    modem_emu.py SCRIPT [--log FILE] [--lifetime SECONDS]

Owns a pseudo-terminal pair and offers its other end as the serial device:
the first output line is "device PATH" (point ZM_COM1 at PATH). It answers AT
commands in the command state, dials as the script says, plays the access
server's side of the dialogue once connected, and runs until SIGTERM, the
lifetime (default 600 s) or a "close" line. It ends with 0 when every
expectation of the script was met, 1 otherwise.

The modem:
- Command state: bytes are echoed while echo is on (ATE1, the default; ATE0
  off) and collected into a command line that a carriage return ends; the
  commands follow "AT" (either case): Z (reset: echo on, hang up), E0/E1, H
  or H0 (hang up), O (back online while connected), D with T or P and a
  number (dial), and anything else (letters, digits, &X, Sn=v) is accepted.
  Answers are verbose: CR LF, the text, CR LF ("OK", "CONNECT 28800", ...).
- Online: bytes are data for the access server. The escape "+++" with a
  guard time of silence before and after it (default 1 s) takes the modem
  to the command state with the connection kept; ATH then hangs up.
- DTR: the modem sees the device's speed through the pseudo-terminal's
  packet mode (EXTPROC is set in the termios before the device is offered,
  so every termios change of the program is reported); speed 0 is DTR off.
  DTR off hangs up, and while it stays off the modem takes no commands.
  The modem reads the speed as it stands when it looks: changes closer
  together than that are seen as the last of them (hold DTR off or a speed
  a moment, as a real modem needs DTR off for a while too).
- Pacing: with "pace", every byte the modem sends takes ten bit times at
  that speed, by deadlines from the first byte of a burst (no drift).

Script lines (blank lines and lines starting with "#" are skipped):

    pace BPS         send at BPS bits per second from here on (0: at once,
                     the default); also allowed among the online lines
    guard SECONDS    the escape guard time (fractions allowed)
    dial RESULT [after SECONDS]
                     the answer to the next ATD, in order: a result text
                     such as CONNECT 28800, BUSY, NO CARRIER, NO DIALTONE,
                     given after SECONDS (default 0.2); once no dial line is
                     left ATD answers NO CARRIER. The lines that follow a
                     dial CONNECT line, up to the next dial line, are played
                     online after that CONNECT, each once the bytes before
                     it have gone out; after the last one the connection
                     stays up until the program hangs up.

Online lines:

    send TEXT        send TEXT and CR LF
    sendraw BYTES    send BYTES with escapes \\r \\n \\t \\0 \\xNN \\\\
    flood N          send N bytes: byte i is chr(32 + i % 95), no line end
    expect PATTERN   read one line from the program (ended by CR or LF; a
                     LF after a CR ends nothing) and compare it with
                     PATTERN, where * matches any run and ? one character;
                     a line not sent within 30 s fails the script
    skipto PATTERN   read lines until one matches PATTERN
    pause SECONDS    wait
    cut              the carrier is lost: send NO CARRIER, command state
    close            close the line (the program's device reads fail) and end
    relay COMMAND    from here on the line is COMMAND's standard input and
                     output and its error output, a pseudo-terminal in raw mode (so that the
                     command's output is not held back in its buffers;
                     words split as by a shell, no shell run): the
                     program's bytes go to it unchanged and its output comes
                     back at the modem's pace; the escape still works, lines
                     are no longer collected. The command is the far end of
                     the connection (a SLIP end such as slirp-fullbolt): it
                     is ended when the line hangs up or the emulator ends

The log (--log) has one line per event: "C: " a command line, "D: " a data
line from the program, "S: " bytes sent, "dial NUMBER -> RESULT", "carrier
on" / "carrier off", "relay COMMAND" / "relay ended", "escape", "hangup ATH", "hangup DTR", "dtr off" / "dtr
on", "speed N" (the device's speed when the program sets it), "ok line N"
for an expectation met, "line closed".
"""
import argparse
import errno
import fcntl
import fnmatch
import os
import select
import shlex
import subprocess
import signal
import struct
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zm_peer import unescape  # noqa: E402

EXTPROC = 0o200000
TIOCPKT_IOCTL = 0x40
TCGETS2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2), 44 bytes
BOTHER = 0o010000
CBAUD = 0o010017
EXPECT_SECONDS = 30.0

SPEED_CODES = {getattr(termios, "B" + str(s)): s for s in
               (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
                19200, 38400, 57600, 115200, 230400)}


def device_speed(fd):
    """The speed of the pseudo-terminal pair in bits per second (0: DTR off)."""
    buf = bytearray(44)
    fcntl.ioctl(fd, TCGETS2, buf)
    cflag = struct.unpack_from("I", buf, 8)[0]
    code = cflag & CBAUD
    if code == BOTHER:
        return struct.unpack_from("I", buf, 40)[0]
    return SPEED_CODES.get(code, -1)


class Stopped(Exception):
    pass


class Script:
    def __init__(self, path):
        self.settings = []   # (number, word, arg) before the first dial line
        self.dials = []      # [result, delay, [(number, word, arg), ...]]
        with open(path, encoding="latin-1") as f:
            for n, raw in enumerate(f, 1):
                line = raw.rstrip("\r\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                word, _, arg = line.strip().partition(" ")
                if word in ("send", "sendraw"):
                    arg = line.lstrip()[len(word) + 1:]
                if word == "dial":
                    delay = 0.2
                    head, sep, tail = arg.rpartition(" after ")
                    if sep:
                        arg, delay = head, float(tail)
                    self.dials.append([arg.strip(), delay, []])
                elif word in ("pace", "guard") and not self.dials:
                    self.settings.append((n, word, arg))
                elif not self.dials:
                    sys.exit(f"modem: line {n}: {word!r} before any dial line")
                else:
                    self.dials[-1][2].append((n, word, arg))


class Modem:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.failures = []
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        tty.setraw(self.slave)
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= EXTPROC
        attrs[4] = attrs[5] = termios.B38400
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        fcntl.ioctl(self.master, termios.TIOCPKT, struct.pack("i", 1))
        os.set_blocking(self.master, False)
        self.speed = device_speed(self.master)
        self.dtr = self.speed != 0
        self.echo = True
        self.online = False       # data state (else command state)
        self.carrier = False
        self.connect_text = ""
        self.cmd = bytearray()
        self.pace = 0
        self.guard = 1.0
        self.out = bytearray()    # bytes waiting to go out
        self.line_free = 0.0      # when the line has sent the bytes written
        self.dial_index = 0
        self.pending_dial = None  # (time, result)
        self.steps = []
        self.step = 0
        self.wait_until = 0.0
        self.line = bytearray()   # data line being received
        self.lines = []           # complete data lines not yet expected
        self.last_cr = False
        self.last_rx = 0.0
        self.plus = 0
        self.escape_at = None
        self.expect_deadline = None
        self.closed = False
        self.relay = None         # the far end's process while relaying
        self.poller = select.poll()
        for n, word, arg in script.settings:
            self.setting(n, word, arg)

    # ----- log and output
    def note(self, text):
        if self.log:
            self.log.write(text + "\n")
            self.log.flush()

    def send(self, data, echo=False):
        if not data:
            return
        if not echo:
            self.note(f"S: {bytes(data[:200])!r}")
        if not self.out:
            self.line_free = max(self.line_free, time.monotonic())
        self.out += data

    def result(self, text):
        self.send(b"\r\n" + text.encode("latin-1") + b"\r\n")

    def flush_out(self, now):
        """Writes the bytes whose time has come; returns when to come back."""
        if not self.out:
            return None
        count = len(self.out)
        if self.pace:
            byte_time = 10.0 / self.pace
            count = min(count, int((now - self.line_free) / byte_time))
            if count <= 0:
                return self.line_free + byte_time
        try:
            written = os.write(self.master, bytes(self.out[:count]))
        except BlockingIOError:
            return now + 0.01
        except OSError:
            self.out.clear()
            return None
        del self.out[:written]
        if not self.pace:
            return now + 0.01 if self.out else None
        self.line_free += written * byte_time
        return self.line_free + byte_time if self.out else None

    # ----- settings and online lines
    def setting(self, n, word, arg):
        if word == "pace":
            self.pace = int(arg)
        elif word == "guard":
            self.guard = float(arg)

    def end_relay(self):
        if not self.relay:
            return
        proc, self.relay = self.relay, None
        self.poller.unregister(proc.far)
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(proc.far)
        self.note("relay ended")

    def start_relay(self, command):
        self.note(f"relay {command}")
        far, near = os.openpty()
        tty.setraw(near)
        self.relay = subprocess.Popen(shlex.split(command), stdin=near, stdout=near,
                                      stderr=near, start_new_session=True)
        os.close(near)
        self.relay.far = far
        os.set_blocking(far, False)
        self.poller.register(far, select.POLLIN)

    def relay_output(self):
        try:
            chunk = os.read(self.relay.far, 4096)
        except BlockingIOError:
            return
        except OSError:  # EIO: the far end has closed its side
            chunk = b""
        if not chunk:  # the far end has ended: the connection with it
            self.end_relay()
            return
        if not self.out:
            self.line_free = max(self.line_free, time.monotonic())
        self.out += chunk

    def hang_up(self, why):
        self.end_relay()
        if self.carrier:
            self.note(f"hangup {why}")
            self.note("carrier off")
        self.carrier = False
        self.online = False
        self.steps = []
        self.step = 0
        self.expect_deadline = None
        self.plus = 0
        self.escape_at = None
        self.pending_dial = None

    def run_steps(self, now):
        """Plays online lines until one has to wait; returns when to come back."""
        while self.online and self.step < len(self.steps) and not self.out:
            if now < self.wait_until:
                return self.wait_until
            n, word, arg = self.steps[self.step]
            if word in ("expect", "skipto"):
                if self.expect_deadline is None:
                    self.expect_deadline = now + EXPECT_SECONDS
                while self.lines:
                    got = self.lines.pop(0).decode("latin-1")
                    if fnmatch.fnmatchcase(got, arg):
                        self.note(f"ok line {n}")
                        break
                    if word == "expect":
                        self.failures.append(f"line {n}: expected {arg!r}, got {got!r}")
                        break
                else:
                    if now >= self.expect_deadline:
                        self.failures.append(f"line {n}: the program never sent {arg!r}")
                        self.steps = []
                        return None
                    return self.expect_deadline
                self.expect_deadline = None
            elif word == "send":
                self.send(arg.encode("latin-1") + b"\r\n")
            elif word == "sendraw":
                self.send(unescape(arg))
            elif word == "flood":
                self.send(bytes(32 + i % 95 for i in range(int(arg))))
            elif word == "pause":
                self.wait_until = now + float(arg)
            elif word == "pace":
                self.pace = int(arg)
            elif word == "cut":
                self.hang_up("cut")
                self.result("NO CARRIER")
            elif word == "relay":
                self.start_relay(arg)
            elif word == "close":
                self.step += 1
                self.closed = True
                return None
            else:
                self.failures.append(f"line {n}: unknown line {word!r}")
                self.steps = []
                return None
            self.step += 1
        return None

    # ----- the command state
    def command_line(self, text):
        self.note(f"C: {text!r}")
        upper = text.upper()
        at = upper.find("AT")
        if at < 0:
            return
        cmd = upper[at + 2:]
        i = 0
        answer = "OK"
        while i < len(cmd):
            c = cmd[i]
            i += 1
            digits = ""
            while i < len(cmd) and cmd[i].isdigit():
                digits += cmd[i]
                i += 1
            if c == "Z":
                self.echo = True
                self.hang_up("ATZ")
            elif c == "E":
                self.echo = digits != "0"
            elif c == "H":
                if digits in ("", "0"):
                    self.hang_up("ATH")
            elif c == "O":
                if self.carrier:
                    self.online = True
                    answer = self.connect_text
                else:
                    answer = "NO CARRIER"
            elif c == "D":
                self.dial(digits + cmd[i:])
                return
            elif c == "&":
                while i < len(cmd) and (cmd[i].isalpha() or cmd[i].isdigit()):
                    i += 1
            elif c == "S":
                while i < len(cmd) and (cmd[i] in "=?" or cmd[i].isdigit()):
                    i += 1
        self.result(answer)

    def dial(self, number):
        number = number.strip().lstrip("TP").strip()
        if self.dial_index < len(self.script.dials):
            text, delay, steps = self.script.dials[self.dial_index]
            self.dial_index += 1
        else:
            text, delay, steps = "NO CARRIER", 0.2, []
        self.note(f"dial {number} -> {text}")
        self.pending_dial = (time.monotonic() + delay, text, steps)

    def dial_result(self):
        _, text, steps = self.pending_dial
        self.pending_dial = None
        self.result(text)
        if text.startswith("CONNECT"):
            self.carrier = True
            self.online = True
            self.connect_text = text
            self.steps = list(steps)
            self.step = 0
            self.wait_until = 0.0
            self.lines = []
            self.line = bytearray()
            self.last_rx = time.monotonic()
            self.note("carrier on")

    # ----- what the program sends
    def received(self, data, now):
        if not self.dtr:
            return  # a modem takes nothing while DTR is off
        if self.online and self.relay:
            try:
                os.write(self.relay.far, bytes(data))
            except OSError:
                self.end_relay()
        for b in data:
            if self.online:
                self.data_byte(b, now)
            else:
                self.command_byte(b)
            self.last_rx = now

    def command_byte(self, b):
        if self.pending_dial:
            return
        if self.echo:
            self.send(bytes([b]), echo=True)
        if b == 13:
            self.command_line(self.cmd.decode("latin-1"))
            self.cmd = bytearray()
        elif b in (8, 127):
            self.cmd = self.cmd[:-1]
        elif b != 10 and len(self.cmd) < 255:
            self.cmd.append(b)

    def data_byte(self, b, now):
        if b == ord("+"):
            quiet = now - self.last_rx >= self.guard
            if self.plus == 0 and quiet:
                self.plus = 1
            elif 0 < self.plus < 3 and now - self.last_rx < self.guard:
                self.plus += 1
            else:
                self.plus = 0
            self.escape_at = now + self.guard if self.plus == 3 else None
        else:
            self.plus = 0
            self.escape_at = None
        if self.relay:
            return
        if b == 13 or (b == 10 and not self.last_cr):
            self.note(f"D: {bytes(self.line)!r}")
            self.lines.append(bytes(self.line))
            self.line = bytearray()
        elif b != 10:
            self.line.append(b)
        self.last_cr = b == 13

    def take_pending(self):
        """Takes the bytes the program wrote before its last termios change:
        the pseudo-terminal reports the change ahead of them."""
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        while poller.poll(20):
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            if chunk[0] == 0:
                self.received(chunk[1:], time.monotonic())

    def take_waiting(self):
        """Takes what the program left before the end: its last bytes and
        termios change."""
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        for _ in range(64):
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            if chunk[0] == 0:
                self.received(chunk[1:], time.monotonic())
            elif chunk[0] & TIOCPKT_IOCTL:
                self.termios_changed()

    def termios_changed(self):
        if self.dtr and device_speed(self.master) == 0:
            self.take_pending()
        speed = device_speed(self.master)
        if speed == self.speed:
            return
        self.speed = speed
        if speed == 0:
            self.dtr = False
            self.note("dtr off")
            self.hang_up("DTR")
        else:
            self.note(f"speed {speed}")
            if not self.dtr:
                self.dtr = True
                self.note("dtr on")

    # ----- the loop
    def run(self, lifetime):
        def stop(*_):
            raise Stopped()
        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        try:
            self.loop(time.monotonic() + lifetime)
        except Stopped:
            self.take_waiting()
        self.end_relay()
        if self.closed:
            self.note("line closed")
        os.close(self.master)
        os.close(self.slave)

    def loop(self, end):
        poller = self.poller
        poller.register(self.master, select.POLLIN)
        while not self.closed:
            now = time.monotonic()
            if now >= end:
                break
            wakes = [end]
            if self.pending_dial and now >= self.pending_dial[0]:
                self.dial_result()
            if self.pending_dial:
                wakes.append(self.pending_dial[0])
            if self.escape_at is not None and now >= self.escape_at:
                self.escape_at = None
                self.plus = 0
                self.online = False
                self.note("escape")
                self.result("OK")
            if self.escape_at is not None:
                wakes.append(self.escape_at)
            while True:  # lines play on as soon as the bytes before them are out
                step = self.step
                w = self.run_steps(now)
                if w:
                    wakes.append(w)
                had_out = bool(self.out)
                w = self.flush_out(now)
                if w:
                    wakes.append(w)
                if self.out or self.closed or (self.step == step and not had_out):
                    break
            if self.closed:
                break
            timeout = max(0.0, min(wakes) - time.monotonic())
            events = poller.poll(timeout * 1000.0)
            for fd, ev in events:
                if fd != self.master:
                    if self.relay and fd == self.relay.far:
                        self.relay_output()
                    continue
                try:
                    chunk = os.read(self.master, 4096)
                except BlockingIOError:
                    continue
                except OSError as e:
                    if e.errno == errno.EIO:
                        time.sleep(0.05)
                        continue
                    raise
                if not chunk:
                    continue
                if chunk[0] == 0:
                    self.received(chunk[1:], time.monotonic())
                elif chunk[0] & TIOCPKT_IOCTL:
                    self.termios_changed()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("script")
    ap.add_argument("--log")
    ap.add_argument("--lifetime", type=float, default=600.0)
    a = ap.parse_args()
    script = Script(a.script)
    log = open(a.log, "a") if a.log else None
    modem = Modem(script, log)
    print(f"device {modem.path}", flush=True)
    modem.run(a.lifetime)
    for f in modem.failures:
        print("modem: " + f, file=sys.stderr)
    sys.exit(1 if modem.failures else 0)


if __name__ == "__main__":
    main()
