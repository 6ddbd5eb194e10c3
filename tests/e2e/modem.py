"""The modem emulator (tools/modem_emu.py) started for a test or a benchmark."""
import os
import subprocess
import sys

from harness import ROOT, WorkDir

EMULATOR = os.path.join(ROOT, "tools", "modem_emu.py")

# A modem that is busy at the first dial and connects at the second, to an
# access server that asks for a login and a password and prints the address
# on a line of its own (lines 7 and 9 are its expectations).
ACCESS_SERVER = r"""
dial BUSY
dial CONNECT 28800 after 0.5
send
send Welcome to the access server
sendraw login: 
expect alice
sendraw password: 
expect secret
send Your address is
sendraw \n   10.0.0.2\rPPP follows\r\n
"""


def events(log, *prefixes):
    """The lines of a modem log that start with one of the prefixes, in order."""
    return [line for line in log.splitlines() if line.startswith(prefixes)]


class Modem:
    """The emulator playing `script` (a text): `device` is its serial device."""

    def __init__(self, script, lifetime=600):
        self.work = WorkDir(prefix="zmmodem-")
        self.work.write("modem.scr", script)
        self.proc = subprocess.Popen(
            [sys.executable, EMULATOR, self.work.p("modem.scr"), "--log", self.work.p("modem.log"),
             "--lifetime", str(lifetime)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.device = self.proc.stdout.readline().split()[1]

    def finish(self, timeout=30):
        """Ends the emulator (unless its script did); returns (ok, complaints)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            _, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return self.proc.returncode == 0, err

    def log(self):
        return self.work.read("modem.log").decode("latin-1")

    def done(self):
        self.work.done()
