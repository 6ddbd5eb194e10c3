#!/usr/bin/env python3
"""The packet driver end to end: zm_run dials the modem emulator, logs in to
an access server whose SLIP end is slirp, brings the line up with OPENSLIP
(cslipper over a TUN interface in a network namespace of the test's own)
and runs the news, mail and mailbox clients through it against INN,
aiosmtpd and dovecot on slirp's side; CLOSESLIP and the clean-up at the end
unload the driver."""
import os
import shutil
import subprocess
import sys
import tempfile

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
sendraw login: 
expect alice
sendraw password: 
expect secret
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
WAIT 10 "login:"
SEND "alice{13}"
WAIT 10 "password:"
SEND "secret{13}"
WAIT 10 "address is"
ADDR = $INPUT 5
PRINT "address [" + ADDR + "]"
MAKEFILE "cslipper.cfg" "ip=" + ADDR "peer=10.0.2.2"
PRINT "driver " + $ISPKTDRVR
OPENSLIP
PRINT "driver " + $ISPKTDRVR
"""


def session(script, files, ns):
    """Runs `script` as main.scr in the namespace; returns (code, screen, dir,
    registrations directory, modem log)."""
    modem = Modem(ACCESS)
    d = tempfile.mkdtemp(prefix="zmslip-")
    reg = tempfile.mkdtemp(prefix="zmpktdrv-")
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
    return code, out.replace("\r\n", "\n"), d, reg, log


def no_driver_left(ns, reg):
    check("sl0" not in ns.links(), "no SLIP interface is left:\n" + ns.links())
    left = subprocess.run([os.path.join(BIN, "termin"), "60"], env=dict(os.environ, ZM_PKTDRV_DIR=reg),
                          capture_output=True, text=True)
    expect_equal(1, left.returncode, "no driver registered at 60: " + left.stdout)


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
PRINT "routes checked"
OPENTCP "{FAR}" "zm_nntp"
PRINT "news " + $ERRORLEVEL
OPENTCP "{FAR} {smtp.port}" "zm_smtp"
PRINT "mail " + $ERRORLEVEL
OPENTCP "{FAR} {pop.port}" "zm_inbox"
PRINT "inbox " + $ERRORLEVEL
CLOSESLIP
PRINT "driver " + $ISPKTDRVR
HANGUP
"""
    d = reg = None
    try:
        code, out, d, reg, log = session(script, files, ns)
        check("address [10.0.2.15]\ndriver 0\n" in out, out)
        check("cslipper: packet driver at 0x60: sl0 10.0.2.15 peer 10.0.2.2" in out, out)
        for line in ("news 0", "mail 0", "inbox 0", "Removing Packetdriver ...",
                     os.path.join(BIN, "termin.com") + " 0x60", "driver 0\n\nHanging up in line"):
            check(line in out, f"screen lacks {line!r}:\n{out}")
        check(out.count("driver 1") == 1, out)
        expect_equal(1, code, "exit code:\n" + out)
        spool = sorted(os.listdir(os.path.join(d, "spool")))
        fetched = [n for n in spool if n.startswith("n") and n.endswith(".msg")]
        check(fetched, f"no news batch in {spool}")
        with open(os.path.join(d, "spool", fetched[0]), "rb") as f:
            check(b"Fetched through SLIP." in f.read(), "the article is in the batch")
        check("m0001.out" not in spool, f"the sent mail is gone from the spool: {spool}")
        msgs = smtp.messages()
        expect_equal(["sent over SLIP"], [m["Subject"] for m in msgs])
        mails = [n for n in spool if n.startswith("m") and n.endswith(".msg")]
        expect_equal(1, len(mails), f"one fetched mail in {spool}")
        check("relay ended" in log and "hangup DTR" in log, log)
        no_driver_left(ns, reg)
    finally:
        smtp.stop()
        pop.stop()
        ns.remove()
        for p in (d, reg):
            if p:
                shutil.rmtree(p, ignore_errors=True)


def fatal_error_after_openslip_unloads():
    ns = Namespace()
    d = reg = None
    try:
        code, out, d, reg, log = session(LOGIN + "PRINT NOSUCH(1)\n", {}, ns)
        check("driver 1" in out, out)
        removing = out.find("Removing Packetdriver ...")
        brk = out.find('Break in "./MAIN.SCR" Line')
        check(0 <= removing < brk, "the driver is unloaded before the Break message:\n" + out)
        check(code in (2, 3), f"exit code {code}:\n{out}")
        no_driver_left(ns, reg)
    finally:
        ns.remove()
        for p in (d, reg):
            if p:
                shutil.rmtree(p, ignore_errors=True)


if __name__ == "__main__":
    main({f.__name__: f for f in (whole_session_through_slirp, fatal_error_after_openslip_unloads)})
