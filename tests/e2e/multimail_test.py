#!/usr/bin/env python3
"""The packet zm_conv makes opens in multimail with every area and its
message count, and the zipped reply packet multimail writes becomes outgoing
news and mail in spool."""
import os
import shutil
import tempfile

from converter_test import CONV, batch32
from harness import check, expect_equal, main, run
from offline_reader import Reader


def article(group, i):
    return (f"Path: x\nFrom: poster{i}@example.org\nNewsgroups: {group}\n"
            f"Subject: {group} article {i}\nMessage-ID: <{group}.{i}@example.org>\n"
            f"Date: Mon, 21 Dec 2026 10:00:00 +0000\n\nBody of article {i} in {group}.\n").encode()


def packet_opens_and_replies_convert():
    work = tempfile.mkdtemp(prefix="zmmmw-")
    spool = os.path.join(work, "spool")
    os.mkdir(spool)
    with open(os.path.join(spool, "n0001.msg"), "wb") as f:
        f.write(b"".join(batch32(article("misc.test", i)) for i in range(3)))
    with open(os.path.join(spool, "n0002.msg"), "wb") as f:
        f.write(b"".join(batch32(article("alt.kit", i)) for i in range(2)))
    with open(os.path.join(spool, "active"), "wb") as f:
        f.write(b"n0001\tmisc.test\tun\nn0002\talt.kit\tun\n")
    for i in (1, 2):
        with open(os.path.join(spool, f"m000{i}.msg"), "wb") as f:
            f.write(f"From sender{i}@example.org Mon Dec 21 10:00:00 2026\n"
                    f"From: Sender {i} <sender{i}@example.org>\nTo: me@example.org\n"
                    f"Subject: mail {i}\n\nMail body {i}.\n".encode())
    code, out, _ = run([CONV, "/ms"], cwd=work)
    expect_equal((0, "zm_conv /ms: packed 2 mails and 2 news batches (5 articles) into the packet "
                     "(spool/areas)\n"), (code, out))
    reader = Reader()
    try:
        areas = reader.open_packet(spool, ["areas", "inmail.msg", "n0001.msg", "n0002.msg"])
        expect_equal({"mail": (2, 2), "misc.test": (3, 3), "alt.kit": (2, 2)}, areas)
        replies = reader.reply_news_and_mail(down_steps=2)
        names = sorted(os.listdir(replies))
        expect_equal(["R0000000.MSG", "R0000001.MSG", "REPLIES"], names)
        # The reply packet as multimail leaves it, zipped.
        packet = os.path.join(reader.up, "soup.rep")
        code, out, _ = run([CONV, packet, "/sr"], cwd=work)
        expect_equal(f"zm_conv /sr: 2 replies converted into 1 outgoing mail and 1 outgoing news file; "
                     f"{packet} removed\n", out)
        check(not os.path.exists(packet), "the packet is gone once its replies are in spool")
        outgoing = sorted(n for n in os.listdir(spool) if n.endswith(".out"))
        expect_equal(["m0000.out", "n0000.out"], outgoing)
        news = open(os.path.join(spool, "n0000.out"), "rb").read()
        mail = open(os.path.join(spool, "m0000.out"), "rb").read()
        check(b"Newsgroups: alt.kit\n" in news and news.endswith(b"This is my reply text."), news)
        check(b"To: poster0@example.org\n" in mail and b"This is my reply text." in mail, mail)
        expect_equal(["spool"], sorted(os.listdir(work)))
        check("unpack.$$$" not in os.listdir(spool), os.listdir(spool))
    finally:
        reader.close()
        shutil.rmtree(work)


CASES = {"packet_opens_and_replies_convert": packet_opens_and_replies_convert}

if __name__ == "__main__":
    main(CASES)
