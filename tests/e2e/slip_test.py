#!/usr/bin/env python3
"""The packet driver end to end: zm_run dials the modem emulator, logs in to
an access server whose SLIP end is slirp, brings the line up with OPENSLIP
(cslipper over a TUN interface in a network namespace of the test's own)
and runs the news, mail and mailbox clients through it against INN,
aiosmtpd and dovecot on slirp's side; CLOSESLIP and the clean-up at the end
unload the driver."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import BIN, ROOT, check, expect_equal, main, run
from modem import Modem
import inn
from slip import Namespace

sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402

ZM_RUN = os.path.join(BIN, "zm_run")
SLIRP = "slirp-fullbolt"
# slirp's name for its host's loopback: every server is reached there, by
# address (its name-server address is never used).
FAR = "10.0.2.2"

# The access server: a login dialogue, then slirp on the line.
ACCESS = f"""
dial CONNECT 28800 after 0.3
send
send Welcome to the access server
sendraw Username: 
expect slipper
sendraw Password: 
expect pw
relay {SLIRP}
"""

LOGIN = r"""
$PORT = 1
$BAUD = 28800
$VEC = 60
ECHO OFF
LOG = ON
SEND "ATZ{13}"
WAIT 5 "OK"
SEND "ATDT5551234{13}"
WAIT 10 "CONNECT"
WAIT 10 "Username:"
SEND "slipper{13}"
WAIT 10 "Password:"
SEND "pw{13}"
WAIT 10 "address is"
ADDR = $INPUT 5
PRINT "address [" + ADDR + "]"
MAKEFILE "cslipper.cfg" "ip=" + ADDR "peer=10.0.2.2"
PRINT "driver " + $ISPKTDRVR
OPENSLIP
PRINT "driver " + $ISPKTDRVR
"""


def session(script, files, ns, d, reg):
    """Runs `script` as main.scr in directory `d` in the namespace, with the
    registrations in `reg`; returns (code, screen, modem log)."""
    modem = Modem(ACCESS)
    for name, text in dict(files, **{"main.scr": script}).items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
    if os.path.exists(os.path.join(d, "zm_tcp.cfg")):
        os.chmod(os.path.join(d, "zm_tcp.cfg"), 0o600)
    env = dict(os.environ, ZM_COM1=modem.device, ZM_PKTDRV_DIR=reg)
    try:
        code, out, err = run(ns.prefix() + [ZM_RUN, "./main.scr"], cwd=d, env=env, timeout=100)
        out += err
    finally:
        ok, complaints = modem.finish()
        log = modem.log()
        modem.done()
    check(ok, "modem: " + complaints)
    return code, out.replace("\r\n", "\n"), log


def no_driver_left(ns, reg):
    check("sl0" not in ns.links(), "no SLIP interface is left:\n" + ns.links())
    left = subprocess.run([os.path.join(BIN, "termin"), "60"], env=dict(os.environ, ZM_PKTDRV_DIR=reg),
                          capture_output=True, text=True)
    expect_equal(1, left.returncode, "no driver registered at 60: " + left.stdout)


def clean_up(ns, dirs):
    """Unloads a driver that a failed run may have left, then removes the
    namespace and the directories."""
    reg = dirs[1]
    if os.path.isdir(reg):
        subprocess.run([os.path.join(BIN, "termin"), "60"], env=dict(os.environ, ZM_PKTDRV_DIR=reg),
                       capture_output=True)
    ns.remove()
    for p in dirs:
        shutil.rmtree(p, ignore_errors=True)


def whole_session_through_slirp():
    group = inn.unique("slip")
    inn.newgroup(group)
    news = inn.Nntp()
    news.post(group, "over the line", "Fetched through SLIP.\n")
    smtp, pop, ns = Smtpd(), Dovecot(), Namespace()
    pop.deliver(b"From: carol@example.org\nSubject: waiting mail\n\nIn the box.\n")
    files = {
        "zm_nntp.rc": f"$time_out: 20\r\n$xover: 1\r\n{group} 0\r\n",
        "zm_nntp.grp": "new_groups:\r\n",
        "zm_tcp.cfg": f"user: {pop.USER}\npass: {pop.PASSWORD}\npop_server: example.org\n"
                      "HELO: pc.example.org\ntimeout: 20\n",
        "spool/m0001.out": "To: bob@example.org\nSubject: sent over SLIP\n\nHello Bob.\n",
    }
    script = LOGIN + f"""
SHELL "ip route > routes.txt; ip -o link > links.txt"
OPENTCP "{FAR} {inn.port()}" "zm_nntp"
PRINT "news " + $ERRORLEVEL
OPENTCP "{FAR} {smtp.port}" "zm_smtp"
PRINT "mail " + $ERRORLEVEL
OPENTCP "{FAR} {pop.port}" "zm_inbox"
PRINT "inbox " + $ERRORLEVEL
CLOSESLIP
PRINT "driver " + $ISPKTDRVR
HANGUP
"""
    d, reg = tempfile.mkdtemp(prefix="zmslip-"), tempfile.mkdtemp(prefix="zmpktdrv-")
    try:
        code, out, log = session(script, files, ns, d, reg)
        check("address [10.0.2.15]\ndriver 0\n" in out, out)
        check("cslipper: packet driver at 0x60: sl0 10.0.2.15 peer 10.0.2.2" in out, out)
        for line in ("news 0", "mail 0", "inbox 0", "Removing Packetdriver ...",
                     os.path.join(BIN, "termin.com") + " 0x60", "driver 0\n\nHanging up in line"):
            check(line in out, f"screen lacks {line!r}:\n{out}")
        check(out.count("driver 1") == 1, out)
        # After CLOSESLIP the end of the run finds nothing to unload.
        check(out.count("Removing Packetdriver ...") == 1, out)
        expect_equal(1, code, "exit code:\n" + out)
        spool = sorted(os.listdir(os.path.join(d, "spool")))
        fetched = [n for n in spool if n.startswith("n") and n.endswith(".msg")]
        check(fetched, f"no news batch in {spool}")
        with open(os.path.join(d, "spool", fetched[0]), "rb") as f:
            check(b"Fetched through SLIP." in f.read(), "the article is in the batch")
        # While the line was up: its interface, one route (to the far end's
        # address) and none out of the namespace.
        with open(os.path.join(d, "routes.txt")) as f:
            expect_equal(["10.0.2.2 dev sl0 proto kernel scope link src 10.0.2.15"],
                         [l.strip() for l in f.read().splitlines()], "routes")
        with open(os.path.join(d, "links.txt")) as f:
            expect_equal(["lo", "sl0"], [l.split(":")[1].strip() for l in f.read().splitlines()])
        check("m0001.out" not in spool, f"the sent mail is gone from the spool: {spool}")
        msgs = smtp.messages()
        expect_equal(["sent over SLIP"], [m["Subject"] for m in msgs])
        mails = [n for n in spool if n.startswith("m") and n.endswith(".msg")]
        expect_equal(1, len(mails), f"one fetched mail in {spool}")
        check("relay ended" in log and "hangup DTR" in log, log)
        no_driver_left(ns, reg)
        # The session log: the driver's and the unloader's lines after the
        # lines naming them (the driver stayed resident; the run went on).
        # (Each line of a child begins with the time of day.)
        with open(os.path.join(d, "zm_run.log"), "rb") as f:
            lines = [re.sub(r"^\d\d:\d\d:\d\d ", "", l) for l in f.read().decode("latin-1").split("\r\n")]
        load = next(i for i, l in enumerate(lines)
                    if re.fullmatch(r"OPENSLIP: \S*cslipper\.exe port=3F8 irq=4 .*vec=60", l))
        check(lines[load + 1].startswith("cslipper: packet driver at 0x60: sl0 10.0.2.15"), lines[load + 1])
        unload = lines.index(f"CLOSESLIP: {BIN}/termin.com 0x60")
        expect_equal("termin: packet driver at 0x60 unloaded", lines[unload + 1])
        check(load < unload, "\n".join(lines))
    finally:
        smtp.stop()
        pop.stop()
        clean_up(ns, (d, reg))


def fatal_error_after_openslip_unloads():
    ns = Namespace()
    d, reg = tempfile.mkdtemp(prefix="zmslip-"), tempfile.mkdtemp(prefix="zmpktdrv-")
    try:
        code, out, _ = session(LOGIN + "PRINT NOSUCH(1)\n", {}, ns, d, reg)
        check("driver 1" in out, out)
        removing = out.find("Removing Packetdriver ...")
        brk = out.find('Break in "./main.scr" Line')
        check(0 <= removing < brk, "the driver is unloaded before the Break message:\n" + out)
        with open(os.path.join(d, "zm_run.log"), "rb") as f:
            log = f.read().decode("latin-1")
        check(re.search(r"\r\nBreak in Line .*\r\n(.*\r\n)*\d\d:\d\d:\d\d UNLOAD: \S*termin\.com 0x60\r\n"
                        r"\d\d:\d\d:\d\d termin: packet driver at 0x60 unloaded\r\n", log), log)
        expect_equal(3, code, "exit code (the Break path hung up):\n" + out)
        no_driver_left(ns, reg)
    finally:
        clean_up(ns, (d, reg))


class FakeDrivers:
    """zm_run copied into a directory of its own ($EXEDIR) beside stand-ins
    for the driver and the unloader that write their command lines to a
    file; a pseudo-terminal as port 1; a registrations directory."""

    def __init__(self):
        self.exedir = tempfile.mkdtemp(prefix="zmexe-")
        self.work = tempfile.mkdtemp(prefix="zmcfg-")
        self.reg = tempfile.mkdtemp(prefix="zmpktdrv-")
        self.calls = os.path.join(self.work, "calls")
        shutil.copy2(ZM_RUN, self.exedir)
        for name in ("cslipper", "termin", "mydrv"):
            path = os.path.join(self.exedir, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "$0 $*" >> "$ZM_CALLS"\n')
            os.chmod(path, 0o755)
        # A driver that stays resident: a sleeping process registered under
        # the vec= of its command line.
        path = os.path.join(self.exedir, "resdrv")
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "$0 $*" >> "$ZM_CALLS"\n'
                    'for a in "$@"; do case $a in vec=*) vec=${a#vec=};; esac; done\n'
                    'sleep 60 </dev/null >/dev/null 2>&1 &\n'
                    'started=$(sed "s/.*) //" /proc/$!/stat | cut -d" " -f20)\n'
                    'echo "$! $started resdrv" > "$ZM_PKTDRV_DIR/vec$(echo $vec | tr A-F a-f)"\n')
        os.chmod(path, 0o755)
        self.master, slave = os.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        self.sleepers = []

    def register(self, vec, live=True):
        """A registration under `vec` of a live process (or of one that has
        ended: a stale one)."""
        p = subprocess.Popen(["sleep", "60" if live else "0"])
        if live:
            self.sleepers.append(p)
        with open(f"/proc/{p.pid}/stat") as f:
            started = f.read().rsplit(")", 1)[1].split()[19]
        if not live:
            p.wait()
        with open(os.path.join(self.reg, f"vec{vec:02x}"), "w") as f:
            f.write(f"{p.pid} {started} stand-in\n")
        return p.pid

    def run(self, script, in_exedir=False):
        d = self.exedir if in_exedir else self.work
        with open(os.path.join(d, "main.scr"), "w") as f:
            f.write(script)
        if os.path.exists(self.calls):
            os.unlink(self.calls)
        env = dict(os.environ, ZM_COM1=self.device, ZM_PKTDRV_DIR=self.reg, ZM_CALLS=self.calls)
        code, out, err = run([os.path.join(self.exedir, "zm_run"), os.path.join(d, "main.scr")],
                             env=env, timeout=60)
        calls = open(self.calls).read().splitlines() if os.path.exists(self.calls) else []
        return code, out.replace("\r\n", "\n") + err, calls

    def end_residents(self):
        """Ends the processes the resident stand-in left (the stand-in
        unloader unloads nothing) and removes their registrations."""
        for name in os.listdir(self.reg):
            with open(os.path.join(self.reg, name)) as f:
                words = f.read().split()
            if words[2:] != ["resdrv"]:
                continue
            try:
                with open(f"/proc/{words[0]}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[19] == words[1]:
                        os.kill(int(words[0]), signal.SIGKILL)
            except (FileNotFoundError, ProcessLookupError):
                pass
            os.unlink(os.path.join(self.reg, name))

    def done(self):
        self.end_residents()
        for p in self.sleepers:
            p.kill()
            p.wait()
        os.close(self.master)
        for d in (self.exedir, self.work, self.reg):
            shutil.rmtree(d, ignore_errors=True)


PORT = "$PORT = 1\n$IRQ = 4\n"


def command_lines_and_messages():
    f = FakeDrivers()
    e = f.exedir + "/"
    # (what, script, run in $EXEDIR, exit code, screen lines, command lines run)
    cases = [
        ("after OPENCOM: no baud", PORT + "$BAUD = 38400\n$VEC = 60\nOPENCOM\nOPENSLIP\n", False, 1,
         [], [e + "cslipper port=3F8 irq=4 vec=60"]),
        ("never opened: baud", PORT + "$BAUD = 38400\n$VEC = 60\nOPENSLIP\n", False, 1,
         [], [e + "cslipper port=3F8 irq=4 baud=38400 vec=60"]),
        ("never opened, no $BAUD", PORT + "$VEC = 60\nOPENSLIP\n", False, 1,
         [], [e + "cslipper port=3F8 irq=4 vec=60"]),
        ("a driver named, .exe added", PORT + '$VEC = 7F\nOPENSLIP "mydrv"\n', False, 1,
         [], [e + "mydrv port=3F8 irq=4 vec=7F"]),
        ("script in the program directory", PORT + "$VEC = 60\nOPENSLIP\n", True, 1,
         [], ["./cslipper port=3F8 irq=4 vec=60"]),
        ("$VEC below 60", PORT + "$VEC = 5F\nOPENSLIP\n", False, 3,
         ["Cant Load packetdriver. port=3F8 irq=4vec=5F"], []),
        ("IRQ 1", "$PORT = 1\n$IRQ = 1\n$VEC = 60\nOPENSLIP\n", False, 3,
         ["Cant Load packetdriver. port=3F8 irq=1vec=60"], []),
        ("no port", "$VEC = 60\nOPENSLIP\n", False, 3, ["Cant Load packetdriver. port= irq=vec=60"], []),
        ("shell characters in a value stay in its argument",
         PORT + '$VEC = "60;touch pwned"\nOPENSLIP\n', False, 1,
         [], [e + "cslipper port=3F8 irq=4 vec=60;touch pwned"]),
        ("CLOSESLIP without a driver number", "CLOSESLIP\nPRINT \"on\"\n", False, 1,
         ["Warning: no Packetdriver", "on"], []),
        ("CLOSESLIP", "$VEC = 60\nCLOSESLIP\n", False, 1,
         ["Removing Packetdriver ...", e + "termin.com 0x60"], [e + "termin 0x60"]),
    ]
    failed = []
    try:
        for what, script, in_exedir, want_code, want_lines, want_calls in cases:
            code, out, calls = f.run(script, in_exedir)
            lines = out.splitlines()
            missing = [l for l in want_lines if l not in lines]
            if code != want_code or missing or calls != want_calls:
                failed.append(f"{what}: code {code}, calls {calls}, screen {out!r}")
        check(not failed, "\n".join(failed))
        check(not os.path.exists(os.path.join(f.work, "pwned")), "no command ran from a value")
    finally:
        f.done()


def driver_test_and_vectors():
    f = FakeDrivers()
    try:
        pid = f.register(0x60)
        f.register(0x62, live=False)
        code, out, calls = f.run("$VEC = 60\nPRINT $ISPKTDRVR\n$VEC = 61\nPRINT $ISPKTDRVR\n"
                                 "$VEC = 62\nPRINT $ISPKTDRVR\n$VEC = 5F\nPRINT $ISPKTDRVR\n"
                                 "SHOWINT &H60\nSHOWINT 60\nSHOWINT \"&H\" + \"61\"\n")
        expect_equal(f"1\n0\n0\n-1\nINT &H60 {pid >> 16:X}:{pid & 0xFFFF:X}\nINT 60 0:0\n"
                     "INT &H61 0:0\n", out)
        expect_equal([], calls)
        # The unloader finds no driver behind a stale registration.
        r = subprocess.run([os.path.join(BIN, "termin"), "0x62"], capture_output=True, text=True,
                           env=dict(os.environ, ZM_PKTDRV_DIR=f.reg))
        expect_equal((1, "termin: no packet driver at 0x62\n"), (r.returncode, r.stdout))
        # A registrations directory that others may write into holds none.
        os.chmod(f.reg, 0o777)
        code, out, calls = f.run("$VEC = 60\nPRINT $ISPKTDRVR\n")
        expect_equal("0\n", out)
        os.chmod(f.reg, 0o700)
        # A driver found running is not loaded again, and the end unloads it.
        code, out, calls = f.run(PORT + "$VEC = 60\nOPENSLIP\nPRINT \"next\"\n")
        expect_equal("Warning: Packetdriver is already running!\nnext\nRemoving Packetdriver ...\n"
                     f"{f.exedir}/termin.com 0x60\n", out)
        expect_equal([f"{f.exedir}/termin 0x60"], calls)
        expect_equal(1, code)
    finally:
        f.done()


def a_loaded_driver_is_unloaded_whatever_vec_holds():
    f = FakeDrivers()
    e = f.exedir + "/"
    load = PORT + '$VEC = 60\nOPENSLIP "resdrv"\n'
    # (what, script, exit code, command lines run)
    cases = [
        ("$VEC moved on, then a fatal error", load + "$VEC = 61\nPRINT NOSUCH(1)\n", 3,
         [e + "resdrv port=3F8 irq=4 vec=60", e + "termin 0x60"]),
        ("$VEC emptied, then the end", load + '$VEC = ""\n', 1,
         [e + "resdrv port=3F8 irq=4 vec=60", e + "termin 0x60"]),
        ("$VEC below 60 at the end", load + "$VEC = 5F\n", 1,
         [e + "resdrv port=3F8 irq=4 vec=60", e + "termin 0x60"]),
        ("$VEC unchanged: unloaded once", load + "PRINT NOSUCH(1)\n", 3,
         [e + "resdrv port=3F8 irq=4 vec=60", e + "termin 0x60"]),
    ]
    failed = []
    try:
        for what, script, want_code, want_calls in cases:
            code, out, calls = f.run(script)
            if code != want_code or calls != want_calls:
                failed.append(f"{what}: code {code}, calls {calls}, screen {out!r}")
            f.end_residents()
        check(not failed, "\n".join(failed))
    finally:
        f.done()


def start_driver(prefix, cwd, device, reg, cfg):
    """Runs `cslipper port=3F8 irq=4 vec=60` after `prefix` in `cwd` with
    `cfg` as its cslipper.cfg, `device` as port 1 and the registrations in
    `reg`; returns its environment and its result."""
    with open(os.path.join(cwd, "cslipper.cfg"), "w") as f:
        f.write(cfg)
    env = dict(os.environ, ZM_COM1=device, ZM_PKTDRV_DIR=reg)
    return env, subprocess.run(prefix + [os.path.join(BIN, "cslipper"), "port=3F8", "irq=4", "vec=60"],
                               cwd=cwd, env=env, capture_output=True, text=True, timeout=30)


def a_driver_on_a_full_line_unloads_cleanly():
    # Nobody reads the line: the driver's writes to it fill the device. The
    # stop must still reach it, so that it ends by itself (its registration
    # removed, not left by a SIGKILL), and termin says "unloaded" only once
    # its process and its interface are gone.
    ns = Namespace()
    w = tempfile.mkdtemp(prefix="zmfull-")
    reg = tempfile.mkdtemp(prefix="zmpktdrv-")
    master, slave = os.openpty()
    try:
        env, r = start_driver(ns.prefix(), w, os.ttyname(slave), reg, "ip=10.0.9.1\npeer=10.0.9.2\n")
        expect_equal(0, r.returncode, r.stderr)
        with open(os.path.join(reg, "vec60")) as f:
            pid = int(f.read().split()[0])
        # Far more than the line holds, to the far end through sl0.
        for _ in range(3):
            ns.run("python3", "-c",
                   "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                   "for i in range(400):\n    s.sendto(b'x' * 1000, ('10.0.9.2', 9))\n")
            time.sleep(0.2)
        r = subprocess.run([os.path.join(BIN, "termin"), "60"], env=env, capture_output=True,
                           text=True, timeout=30)
        expect_equal((0, "termin: packet driver at 0x60 unloaded\n"), (r.returncode, r.stdout))
        check(not os.path.exists(os.path.join(reg, "vec60")),
              "the driver ended by itself and removed its registration")
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            state = "gone"
        check(state in ("gone", "Z"), f"the driver's process has ended: {state}")
        check("sl0" not in ns.links(), "its interface is gone:\n" + ns.links())
    finally:
        if os.path.exists(os.path.join(reg, "vec60")):
            subprocess.run([os.path.join(BIN, "termin"), "60"], capture_output=True,
                           env=dict(os.environ, ZM_PKTDRV_DIR=reg))
        os.close(master)
        os.close(slave)
        ns.remove()
        for d in (w, reg):
            shutil.rmtree(d, ignore_errors=True)


def driver_without_the_right_says_so():
    w = tempfile.mkdtemp(prefix="zmnoright-")
    master, slave = os.openpty()
    try:
        _, r = start_driver(["setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin"], w,
                            os.ttyname(slave), w, "ip=10.0.2.15\npeer=10.0.2.2\n")
        expect_equal("cslipper: creating a TUN interface needs root or CAP_NET_ADMIN\n", r.stderr)
        expect_equal(3, r.returncode)
        check(not os.path.exists(os.path.join(w, "vec60")), "nothing registered")
    finally:
        os.close(master)
        os.close(slave)
        shutil.rmtree(w, ignore_errors=True)


if __name__ == "__main__":
    main({f.__name__: f for f in (whole_session_through_slirp, fatal_error_after_openslip_unloads,
                                  command_lines_and_messages, driver_test_and_vectors,
                                  a_loaded_driver_is_unloaded_whatever_vec_holds,
                                  a_driver_on_a_full_line_unloads_cleanly,
                                  driver_without_the_right_says_so)})
