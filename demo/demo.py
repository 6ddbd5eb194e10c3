#!/usr/bin/env python3
"""The kit's whole offline cycle on a local default. Starts an NNTP server
(INN) with demonstration groups, a POP3 server (dovecot) with a mailbox of a
few mails and an SMTP server (aiosmtpd) that keeps what it receives, then:

1. takes back the replies the reader wrote since the last run
   (zm_conv replies/NAME.rep /sr: they become outgoing files in spool);
2. puts one outgoing mail and one outgoing article into spool and runs
   zm_run on demo/session.scr, which sends what waits in spool, fetches
   news and mail and makes the SOUP packet (zm_conv /ms);
3. zips the packet into packets/DDHHMMSS.zip, where the reader's .mmailrc looks for it,
   and clears the packet files from spool (zip -m), so that the next /ms
   makes a new packet;
4. stands in for the reader: answers the newest article another wrote in
   the first news group with a follow-up and a mail to its author, and writes the reply
   packet into replies/ as multimail writes it (--read leaves that to you:
   HOME=RUN/reader mm);

prints what happened and stops the servers it started. The run directory is
demo/run (ZM_DEMO_DIR chooses another); it keeps the news pointers and the
news server's own files (news-server/: tools/private_inn.py, a free port
each run), so a second run fetches only what is new, and sends the replies
of the first. No server of the machine is used or changed."""
import email
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402
import private_inn  # noqa: E402

BIN = os.path.join(os.environ.get("ZM_BUILD", os.path.join(ROOT, "build")), "bin")
RUN = os.path.abspath(os.environ.get("ZM_DEMO_DIR", os.path.join(ROOT, "demo", "run")))
GROUPS = ["demo.kit.announce", "demo.kit.talk"]
SPOOL = os.path.join(RUN, "spool")
PACKETS = os.path.join(RUN, "packets")
REPLIES = os.path.join(RUN, "replies")
READER = os.path.join(RUN, "reader")
NEWS_SERVER = os.path.join(RUN, "news-server")


def nntp(commands):
    """Sends NNTP commands (text with CR LF) and returns the replies."""
    s = socket.create_connection(("127.0.0.1", private_inn.port_of(NEWS_SERVER)), timeout=30)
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


def free_name(prefix):
    """The first outgoing name not taken in spool (the reader's replies may
    have taken some)."""
    for i in range(10000):
        name = os.path.join(SPOOL, f"{prefix}{i:04d}.out")
        if not os.path.exists(name):
            return name
    raise SystemExit("no free outgoing name in spool")


def stage_outgoing(stamp):
    with open(free_name("m"), "w") as f:
        f.write("From: Demo User <demo@example.org>\nTo: Friend Example <friend@example.org>\n"
                f"Subject: Hello from the kit ({stamp})\n\nThis mail waited in spool and went out "
                "with the session.\n")
    article = free_name("n")
    with open(article, "w") as f:
        f.write(f"From: Demo User <demo@example.org>\nNewsgroups: {GROUPS[1]}\n"
                f"Subject: Posted by the kit ({stamp})\n\nThis article waited in spool.\n")
    return article


def shell(command, cwd):
    """Runs a step of the cycle as a user would type it, showing it."""
    print(f"$ {command}")
    sys.stdout.flush()
    return subprocess.run(command, shell=True, cwd=cwd).returncode


def write_mmailrc():
    """The reader's settings: where it finds packets and where it writes
    replies (the other lines as multimail writes them)."""
    os.makedirs(os.path.join(READER, "mmail"), exist_ok=True)
    with open(os.path.join(READER, ".mmailrc"), "w") as f:
        f.write(f"""Version: 0.52
UserName: Demo User
InetAddr: demo@example.org
mmHomeDir: {READER}/mmail
PacketDir: {PACKETS}
ReplyDir: {REPLIES}
zipUncompressCommand: unzip -joLq
zipCompressCommand: zip -jkq
AreaMode: All
""")


def take_back_replies():
    """Step 1: every reply packet the reader left becomes outgoing files."""
    done = []
    for name in sorted(os.listdir(REPLIES)):
        if name.lower().endswith(".rep"):
            shell(f"{BIN}/zm_conv replies/{name} /sr", RUN)
            done.append(name)
    return done


def pack_for_reader():
    """Step 3: the packet zipped into packets/, its files cleared from spool
    once the zip is written (zip -m; -MM: every file areas names must be
    there, else nothing is moved)."""
    if not os.path.exists(os.path.join(SPOOL, "areas")):
        return None, True
    # Named by day and time, eight characters: multimail names the reply
    # packet after the first eight characters of the packet's name. A
    # packet never goes into another one.
    while os.path.exists(os.path.join(PACKETS, time.strftime("%d%H%M%S") + ".zip")):
        time.sleep(0.2)
    code = shell("zip -jmq -MM ../packets/$(date +%d%H%M%S).zip areas $(cut -f1 areas | sed 's/$/.msg/')",
                 SPOOL)
    made = sorted((os.path.getmtime(os.path.join(PACKETS, n)), n) for n in os.listdir(PACKETS))
    return (os.path.join(PACKETS, made[-1][1]), True) if code == 0 and made else (None, False)


def soup_items(packet):
    """The articles and mails of a zipped packet: {area: [header dict]}."""
    items = {}
    with zipfile.ZipFile(packet) as z:
        for line in z.read("areas").decode("latin-1").splitlines():
            prefix, area, kind = line.split("\t")[:3]
            data = z.read(prefix + ".msg")
            i, texts = 0, []
            while i < len(data):
                if kind == "bn":
                    n = int.from_bytes(data[i:i + 4], "big")
                    texts.append(data[i + 4:i + 4 + n])
                    i += 4 + n
                else:
                    end = data.index(b"\n", i)
                    n = int(data[i + 9:end].split()[0])
                    texts.append(data[end + 1:end + 1 + n])
                    i = end + 1 + n
            items[area] = [headers(t) for t in texts]
    return items


def headers(text):
    h = {}
    for line in text.decode("latin-1").split("\n\n", 1)[0].split("\n"):
        if ":" in line and not line.startswith((" ", "\t")):
            k, v = line.split(":", 1)
            h.setdefault(k.lower(), v.strip())
    return h


def write_reply(packet):
    """Step 4, standing in for the reader: the reply packet as multimail
    writes it, a zip named after the packet (its first eight characters)
    holding REPLIES (one line per
    reply: name, kind, type; Bn binary news, bn binary mail) and one
    R*.MSG per reply, each a 4-byte length (most significant byte first)
    and the message."""
    items = soup_items(packet)
    # The newest article someone else wrote, in the first group that has one.
    for group in [a for a in items if a != "mail"]:
        others = [a for a in items[group] if "demo@example.org" not in a.get("from", "")]
        if others:
            art = others[-1]
            break
    else:
        return None
    subject = art.get("subject", "")
    subject = subject if subject.startswith("Re: ") else "Re: " + subject
    author = art.get("from", "")
    address = author[author.find("<") + 1:author.find(">")] if "<" in author else author
    text = ("\nThe reader's answer, written offline.\n").encode()
    follow = (f"From: Demo User <demo@example.org>\nSubject: {subject}\nNewsgroups: {group}\n"
              f"References: {art.get('message-id', '')}\n").encode() + text
    mail = f"From: Demo User <demo@example.org>\nTo: {address}\nSubject: {subject}\n".encode() + text
    rep = os.path.join(REPLIES, os.path.splitext(os.path.basename(packet))[0][:8] + ".rep")
    with zipfile.ZipFile(rep, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("REPLIES", "R0000000\tnews\tBn\nR0000001\tmail\tbn\n")
        z.writestr("R0000000.MSG", struct.pack(">I", len(follow)) + follow)
        z.writestr("R0000001.MSG", struct.pack(">I", len(mail)) + mail)
    return rep, subject, group, address


def main():
    read_yourself = "--read" in sys.argv[1:]
    for d in (RUN, SPOOL, PACKETS, REPLIES):
        os.makedirs(d, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "demo", "session.scr"), os.path.join(RUN, "session.scr"))
    write_mmailrc()
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    print(f"Demonstration run of {stamp} in {RUN}")
    taken = take_back_replies()
    news_port = private_inn.start(NEWS_SERVER)
    smtpd = pop3 = None
    try:
        smtpd = Smtpd()
        pop3 = Dovecot(user="demo", password="demo-password")
        for g in GROUPS:
            if not group_exists(g):
                private_inn.newgroup(NEWS_SERVER, g)
                time.sleep(0.5)
                for i in range(1, 4):
                    post(g, f"Welcome to {g}, part {i}", f"Demonstration article {i} of {g}.")
        post(GROUPS[0], f"News of {stamp}", "A new article since the last session.")
        for i in range(1, 4):
            pop3.deliver(f"From: Sender {i} <sender{i}@example.org>\nTo: demo@example.org\n"
                         f"Subject: Demonstration mail {i} ({stamp})\n\nMail number {i}.\n".encode())
        with open(os.path.join(RUN, "servers.cfg"), "w") as f:
            f.write(f"# written by the demonstration: where its servers listen\n"
                    f"news: 127.0.0.1 {news_port}\nsmtp: 127.0.0.1 {smtpd.port}\npop3: 127.0.0.1 {pop3.port}\n")
        staged = stage_outgoing(stamp)
        print(f"$ {BIN}/zm_run session.scr")
        sys.stdout.flush()
        session = subprocess.run([os.path.join(BIN, "zm_run"), os.path.join(RUN, "session.scr")],
                                 cwd=RUN, stdin=subprocess.DEVNULL)
        sent = [email.message_from_bytes(m) for m in smtpd.raw()]
        posted = not os.path.exists(staged)
        packet, packed = pack_for_reader()
        reply = None if read_yourself or not packet else write_reply(packet)
        items = soup_items(packet) if packet else {}
        print()
        print(f"zm_run ended with exit code {session.returncode} "
              "(1: normal end, no modem carrier)")
        for name in taken:
            print(f"  replies taken back: replies/{name}")
        for area, arts in items.items():
            if area != "mail":
                print(f"  news: {len(arts)} article(s) fetched from {area}")
        if not [a for a in items if a != "mail"]:
            print("  news: nothing new")
        print(f"  mail: {len(items.get('mail', []))} fetched, {len(sent)} sent")
        for m in sent:
            print(f"  sent: {m.get('Subject')} (to {m.get('To')})")
        print(f"  article posted: {'yes' if posted else 'no'}")
        print(f"  SOUP packet: {packet if packet else '(none: nothing new)'}")
        if reply:
            rep, subject, group, address = reply
            print(f"  the reader's reply: {rep} (a follow-up \"{subject}\" to {group} and a mail to "
                  f"{address}); the next run sends it")
        elif packet:
            print(f"  read it: HOME={READER} mm (replies go to {REPLIES}; the next run sends them)")
        print(f"  log: {os.path.join(RUN, 'zm_run.log')}")
        return 0 if session.returncode == 1 and packed else 1
    finally:
        for server in (smtpd, pop3):
            if server:
                server.stop()
        private_inn.stop(NEWS_SERVER)


if __name__ == "__main__":
    sys.exit(main())
