#!/usr/bin/env python3
"""The kit's main job on a local default: starts an NNTP server (INN) with
demonstration groups, a POP3 server (dovecot) with a mailbox of a few mails
and an SMTP server (aiosmtpd) that keeps what it receives, puts one outgoing
mail and one outgoing article into spool, runs zm_run on demo/session.scr,
packs the SOUP packet, prints what happened and stops the servers it started.

The run directory is demo/run (ZM_DEMO_DIR chooses another); it keeps the
news pointers, so a second run fetches only what is new."""
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402

BIN = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin")
RUN = os.environ.get("ZM_DEMO_DIR", os.path.join(ROOT, "demo", "run"))
GROUPS = ["demo.kit.announce", "demo.kit.talk"]


def inn_running():
    try:
        s = socket.create_connection(("127.0.0.1", 119), timeout=2)
        ok = s.makefile("rb").readline().startswith(b"20")
        s.close()
        return ok
    except OSError:
        return False


def nntp(commands):
    """Sends NNTP commands (text with CR LF) and returns the replies."""
    s = socket.create_connection(("127.0.0.1", 119), timeout=30)
    f = s.makefile("rb")
    f.readline()
    out = []
    for c in commands:
        s.sendall(c)
        out.append(f.readline().decode("latin-1").strip())
    s.close()
    return out


def post(group, subject, body):
    art = (f"From: Demo Poster <poster@example.org>\r\nNewsgroups: {group}\r\n"
           f"Subject: {subject}\r\n\r\n{body}\r\n.\r\n").encode()
    nntp([b"POST\r\n", art])


def group_exists(group):
    return nntp([f"GROUP {group}\r\n".encode()])[0].startswith("211")


def stage_outgoing(stamp):
    spool = os.path.join(RUN, "spool")
    os.makedirs(spool, exist_ok=True)
    with open(os.path.join(spool, "m0000.out"), "w") as f:
        f.write("From: Demo User <demo@example.org>\nTo: Friend Example <friend@example.org>\n"
                f"Subject: Hello from the kit ({stamp})\n\nThis mail waited in spool and went out "
                "with the session.\n")
    with open(os.path.join(spool, "n0000.out"), "w") as f:
        f.write(f"From: Demo User <demo@example.org>\nNewsgroups: {GROUPS[1]}\n"
                f"Subject: Posted by the kit ({stamp})\n\nThis article waited in spool.\n")


def batch_count(path):
    data = open(path, "rb").read()
    n = i = 0
    while i < len(data):
        i += 32 + int(data[i + 9:i + 32].split()[0])
        n += 1
    return n


def inmail_count(path):
    if not os.path.exists(path):
        return 0
    data = open(path, "rb").read()
    n = i = 0
    while i + 4 <= len(data):
        i += 4 + int.from_bytes(data[i:i + 4], "big")
        n += 1
    return n


def main():
    os.makedirs(RUN, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "demo", "session.scr"), os.path.join(RUN, "session.scr"))
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    started_inn = False
    if not inn_running():
        subprocess.run([os.path.join(ROOT, "tools", "inn.sh"), "start"], check=True)
        started_inn = True
    smtpd = Smtpd()
    pop3 = Dovecot(user="demo", password="demo-password")
    try:
        for g in GROUPS:
            if not group_exists(g):
                subprocess.run([os.path.join(ROOT, "tools", "inn.sh"), "newgroup", g], check=True)
                time.sleep(0.5)
                for i in range(1, 4):
                    post(g, f"Welcome to {g}, part {i}", f"Demonstration article {i} of {g}.")
        post(GROUPS[0], f"News of {stamp}", "A new article since the last session.")
        for i in range(1, 4):
            pop3.deliver(f"From: Sender {i} <sender{i}@example.org>\nTo: demo@example.org\n"
                         f"Subject: Demonstration mail {i} ({stamp})\n\nMail number {i}.\n".encode())
        with open(os.path.join(RUN, "servers.cfg"), "w") as f:
            f.write(f"# written by the demonstration: where its servers listen\n"
                    f"news: 127.0.0.1\nsmtp: 127.0.0.1 {smtpd.port}\npop3: 127.0.0.1 {pop3.port}\n")
        stage_outgoing(stamp)
        sent_before = len(smtpd.raw())
        session = subprocess.run([os.path.join(BIN, "zm_run"), os.path.join(RUN, "session.scr")],
                                 cwd=RUN, stdin=subprocess.DEVNULL)
        spool = os.path.join(RUN, "spool")
        areas = open(os.path.join(spool, "areas")).read().splitlines() if os.path.exists(
            os.path.join(spool, "areas")) else []
        fetched = []
        for line in areas:
            prefix, name, kind = line.split("\t")
            path = os.path.join(spool, prefix + ".msg")
            if kind == "un":
                fetched.append((name, batch_count(path) if os.path.exists(path) else 0))
        mails = inmail_count(os.path.join(spool, "inmail.msg"))
        sent = len(smtpd.raw()) - sent_before
        posted = not os.path.exists(os.path.join(spool, "n0000.out"))
        packet = os.path.join(RUN, "soup.zip")
        names = ["areas"] + [l.split("\t")[0] + ".msg" for l in areas
                             if os.path.exists(os.path.join(spool, l.split("\t")[0] + ".msg"))]
        if areas:
            # The reader takes the packet: zipped, and gone from spool.
            with zipfile.ZipFile(packet, "w") as z:
                for n in names:
                    z.write(os.path.join(spool, n), n)
            for n in names:
                os.unlink(os.path.join(spool, n))
        print()
        print(f"zm_run ended with exit code {session.returncode} "
              "(1: normal end, no modem carrier)")
        for name, n in fetched:
            print(f"  news: {n} article(s) fetched from {name}")
        if not fetched:
            print("  news: nothing new")
        print(f"  mail: {mails} fetched, {sent} sent")
        print(f"  article posted: {'yes' if posted else 'no'}")
        print(f"  SOUP packet: {packet if areas else '(none: nothing new)'}")
        print(f"  log: {os.path.join(RUN, 'zm_run.log')}")
        return 0 if session.returncode == 1 else 1
    finally:
        smtpd.stop()
        pop3.stop()
        if started_inn:
            subprocess.run([os.path.join(ROOT, "tools", "inn.sh"), "stop"])


if __name__ == "__main__":
    sys.exit(main())
