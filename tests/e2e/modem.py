"""The modem emulator (tools/modem_emu.py) started for a test or a benchmark."""
import os
import subprocess
import sys

from harness import ROOT, WorkDir

EMULATOR = os.path.join(ROOT, "tools", "modem_emu.py")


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
