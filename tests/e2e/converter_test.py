#!/usr/bin/env python3
"""zm_conv on small fixtures: the three conversions, the packet for the
offline reader ("ms") and its replies ("sr")."""
import os
import shutil
import stat
import struct
import tempfile
import zipfile
import zlib

from harness import BIN, check, expect_equal, main, run

CONV = os.path.join(BIN, "zm_conv")


class Dir:
    """A working directory with a spool directory, for one case."""

    def __init__(self, spool=True):
        self.path = tempfile.mkdtemp(prefix="zmconv-")
        if spool:
            os.mkdir(self.p("spool"))

    def p(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.p(name)) or self.path, exist_ok=True)
        with open(self.p(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

    def read(self, name):
        with open(self.p(name), "rb") as f:
            return f.read()

    def files(self, sub="spool"):
        return sorted(os.listdir(self.p(sub)))

    def conv(self, *args):
        """Runs zm_conv; returns its messages. The one summary line a run
        that works ends with is kept in self.summary (None: no summary), its
        exit code in self.code (exit_codes checks which)."""
        code, out, err = run([CONV, *args], cwd=self.path)
        check(code in (0, 3, 4), f"exit code {code}")
        self.code = code
        lines = out.splitlines(keepends=True)
        summaries = [l for l in lines if l.startswith("zm_conv /")]
        check(len(summaries) <= 1 and (not summaries or lines[-1] == summaries[0]), out)
        self.summary = summaries[0].rstrip("\n") if summaries else None
        return "".join(lines[:-1]) if summaries else out

    def done(self):
        shutil.rmtree(self.path)


def batch32(article):
    head = f"#! rnews {len(article)}".ljust(31) + "\n"
    assert len(head) == 32
    return head.encode() + article


def batch20(article):
    return f"#! rnews {len(article):010d}\n".encode() + article


def record(data):
    return struct.pack(">I", len(data)) + data


A1 = b"From: a@b\nSubject: one\n\nbody one\n"
A2 = b"From: c@d\nSubject: two\n\n#! not a header inside\n..dots\n"


def usage_text():
    d = Dir()
    for args in [[], ["file"], ["file", "/xx"], ["/bn"], ["file/"]]:
        out = d.conv(*args)
        check(d.summary is None, f"{args}: the usage text has no summary")
        lines = out.splitlines()
        check(len(lines) == 7, f"{args}: {out}")
        expect_equal("Usage: zm_conv <sourcefile/dir> /option", lines[0])
        check(lines[1].startswith("option=  un = ") and lines[2].startswith("         bn = ")
              and lines[3].startswith("         bm = "), out)
        expect_equal(["         ms = make soup files", "         sr = send soup replies",
                      "         the filenames may contain ??? as wildcards"], lines[4:])
    d.done()


def unix_batches_both_header_forms():
    d = Dir()
    # A header may end in CR LF too.
    crlf = f"#! rnews {len(A1)}\r\n".encode() + A1
    d.write("in/news.bat", batch32(A1) + batch20(A2) + crlf)
    out = d.conv("in/news.bat", "/UN")
    expect_equal("", out)
    expect_equal(["n0000.out", "n0001.out", "n0002.out"], d.files())
    expect_equal(A1, d.read("spool/n0000.out"))
    expect_equal(A2, d.read("spool/n0001.out"))
    expect_equal(A1, d.read("spool/n0002.out"))
    check(not os.path.exists(d.p("in/news.bat")), "source deleted")
    d.done()


def unix_mail_and_non_header_line():
    d = Dir()
    mail = b"From: x@y\nTo: z@w\n\n#! rnews 5\nhello\n"
    d.write("m.txt", mail)
    # A line after a batch entry that is no header: the entry's length is
    # wrong, so the entry and the rest are kept (not sent as a mail as well).
    broken = batch32(A1) + b"garbage line\n"
    d.write("b.txt", broken)
    out = d.conv("?.txt", "/um")
    check(f"b.txt: the batch entry at byte 0 ({len(A1)} bytes) is not followed by a batch header "
          f"at byte {32 + len(A1)}; {len(broken)} bytes kept in b.txt" in out, out)
    expect_equal(["m0000.out"], d.files())
    expect_equal(mail, d.read("spool/m0000.out"))
    expect_equal(broken, d.read("b.txt"))
    d.done()


def binary_records_and_zero_length():
    d = Dir()
    d.write("r.bin", record(b"one") + record(b"") + record(b"three"))
    # An empty record makes no empty outgoing file; it is reported.
    out = d.conv("r.bin", "/bm")
    expect_equal("r.bin: the record at byte 7 is empty; no file written\n", out)
    expect_equal(["m0000.out", "m0001.out"], d.files())
    expect_equal([b"one", b"three"], [d.read(f"spool/{f}") for f in d.files()])
    check(not os.path.exists(d.p("r.bin")), "source deleted")
    # An empty file counts as free in the next run and is overwritten.
    d.write("spool/m0002.out", b"")
    d.write("s.bin", record(b"news"))
    d.conv("S.BIN", "/BN")
    d.write("t.bin", record(b"mail"))
    d.conv("t.bin", "/BM")
    expect_equal(b"mail", d.read("spool/m0002.out"))
    expect_equal(b"news", d.read("spool/n0000.out"))
    d.done()


def damaged_item_keeps_its_bytes():
    d = Dir()
    tail = struct.pack(">I", 1000) + b"only a few bytes"
    d.write("r.bin", record(b"good") + tail)
    out = d.conv("r.bin", "/bm")
    check("kept in r.bin" in out, out)
    expect_equal(["m0000.out"], d.files())
    expect_equal(tail, d.read("r.bin"))
    d.write("n.bat", batch32(A1) + b"#! rnews 999\nshort\n")
    d.conv("n.bat", "/un")
    expect_equal(b"#! rnews 999\nshort\n", d.read("n.bat"))
    # The count is read whole up to the largest 32-bit length.
    d.write("big.bat", b"#! rnews 2147483647\nshort\n")
    out = d.conv("big.bat", "/un")
    check("needs 2147483647 bytes" in out, out)
    d.done()


def missing_source_and_missing_spool():
    d = Dir()
    expect_equal("nothing*.x: no file matches\nInputfile not found!\n", d.conv("nothing*.x", "/bn"))
    expect_equal("nodir/x*.bin: the directory nodir does not exist\nInputfile not found!\n",
                 d.conv("nodir/x*.bin", "/bn"))
    d.done()
    d = Dir(spool=False)
    d.write("r.bin", record(b"a") + record(b"b"))
    out = d.conv("r.bin", "/bm")
    check("spool is missing" in out, out)
    check(os.path.exists(d.p("r.bin")), "source kept when spool is missing")
    d.done()


def make_packet_two_mails():
    d = Dir()
    m1 = b"From a@b Mon\n" + b"x" * (100 - 13)
    m2 = b"From c@d Tue\n" + b"y" * (50 - 13)
    d.write("spool/m0001.msg", m1)
    d.write("spool/m0002.msg", m2)
    d.write("spool/m0003.msg", b"FROM SHOUTING\n")
    d.write("spool/m0004.msg", b"")
    d.write("spool/mbox01.msg", b"From other pattern\n")
    d.write("spool/areas", b"")  # empty: does not block
    d.write("spool/active", b"n0001\tmisc.test\tun\n")
    d.write("spool/n0001.msg", batch32(A1))
    d.conv("/ms")
    expect_equal(b"\0\0\0\x64" + m1 + b"\0\0\0\x32" + m2, d.read("spool/inmail.msg"))
    expect_equal(b"inmail\tmail\tbn\nn0001\tmisc.test\tun\n", d.read("spool/areas"))
    expect_equal(["areas", "inmail.msg", "m0003.msg", "m0004.msg", "mbox01.msg", "n0001.msg"], d.files())
    # A packet not taken yet blocks the next one.
    d.write("spool/m0005.msg", b"From e@f\n")
    expect_equal("spool/areas holds 34 bytes: the packet made before has not been taken yet\n"
                 "AREAS exists already!\n", d.conv("/MS"))
    check(os.path.exists(d.p("spool/m0005.msg")), "nothing changed")
    d.done()


def make_packet_only_active_or_nothing():
    d = Dir()
    d.conv("/ms")
    expect_equal([], d.files())
    d.write("spool/active", b"n0001\tmisc.a\tun\nn0002\tmisc.b\tun\n")
    d.write("spool/n0001.msg", batch32(A1))
    d.write("spool/n0002.msg", batch32(A1))
    d.conv("/ms")
    expect_equal(b"n0001\tmisc.a\tun\nn0002\tmisc.b\tun\n", d.read("spool/areas"))
    expect_equal(["areas", "n0001.msg", "n0002.msg"], d.files())
    d.done()


def send_replies_types_and_names():
    d = Dir()
    d.write("REPLIES", "R0000001\tmail\tbn\nR0000002\tnews\tBn\nR0000003\tnews\tun\n"
                       "R0000004\tnews\tX\nR0000005\tmail\tb\nab\tnews\tB")
    d.write("R0000001.MSG", record(b"To: Alice Example <alice@example.org>\n\nhi\n"))
    d.write("R0000002.MSG", record(b"Newsgroups: misc.test\n\nnews"))
    d.write("R0000003.MSG", batch20(A1))
    d.write("R0000004.MSG", b"unknown kind")
    out = d.conv("/sr")  # the current directory
    check("R0000005.msg not found!" in out, out)
    check('unknown type "X"' in out and "R0000004.msg is kept" in out, out)
    expect_equal(["m0000.out", "n0000.out", "n0001.out"], d.files())
    expect_equal(b"Newsgroups: misc.test\n\nnews", d.read("spool/n0000.out"))
    expect_equal(A1, d.read("spool/n0001.out"))
    # The unconverted reply stays, with its line; everything else is gone.
    expect_equal(["R0000004.MSG", "REPLIES", "spool"], sorted(os.listdir(d.path)))
    expect_equal(b"R0000004\tnews\tX\n", d.read("REPLIES"))
    d.done()


def send_replies_bad_lines():
    d = Dir()
    os.mkdir(d.p("rep"))
    d.write("rep/replies", "r1\tmail\tbn\nx\tmail\tbn\nr2\tmail\tbn\n")
    d.write("rep/r1.msg", record(b"one"))
    d.write("rep/r2.msg", record(b"two"))
    out = d.conv("rep", "/sr")
    expect_equal('rep/replies line 2: the prefix "x" is shorter than two characters\n'
                 "REPLIES is corrupt!\n", out)
    expect_equal(["m0000.out"], d.files())
    # The bad line and the rest stay listed; the converted reply does not.
    expect_equal(b"x\tmail\tbn\nr2\tmail\tbn\n", d.read("rep/replies"))
    check(os.path.exists(d.p("rep/r2.msg")), "rest untouched")
    d.write("rep/replies", "r3\tmail\tbn\nnotab\n")
    d.write("rep/r3.msg", record(b"three"))
    expect_equal("rep/replies line 2: no tab after the prefix\nREPLIES is corrupt!\n",
                 d.conv("rep", "/sr"))
    expect_equal(b"notab\n", d.read("rep/replies"))
    # A name that leads outside the reply directory is refused.
    d.write("secret.msg", record(b"not a reply"))
    d.write("rep/replies", "../secret\tmail\tbn\n")
    out = d.conv(d.p("rep"), "/SR")
    check("outside the reply directory" in out, out)
    check(os.path.exists(d.p("secret.msg")), "file outside kept")
    expect_equal("replies: no such file\nREPLIES missing!\n", Dir().conv("/sr"))
    expect_equal("nodir/replies: the directory nodir/ does not exist\nREPLIES missing!\n",
                 Dir().conv("nodir", "/sr"))
    d.done()


def replies_lines_read_whole():
    """An empty line, a line of 300 bytes and a last line without a line
    end are reply lines like any other: every reply is converted."""
    d = Dir()
    long_prefix = "R" * 200
    long_line = long_prefix + "\t" + "m" * 96 + "\tbn"
    assert len(long_line) == 300
    # The long line first: all of it is one reply.
    d.write("replies", long_line + "\r\nr1\tmail\tbn\n\nr3\tnews\tB")
    d.write("r1.msg", record(b"one"))
    d.write(long_prefix + ".msg", record(b"two"))
    d.write("r3.msg", record(b"three"))
    expect_equal("", d.conv("/sr"))
    expect_equal(["m0000.out", "m0001.out", "n0000.out"], d.files())
    expect_equal([b"two", b"one", b"three"], [d.read(f"spool/{f}") for f in d.files()])
    expect_equal(["spool"], sorted(os.listdir(d.path)))
    # A reply that cannot be converted stays listed, also as the last line
    # without a line end.
    d.write("replies", "r4\tmail\tbn\n\nr5\tmail\tzz")
    d.write("r4.msg", record(b"four"))
    d.write("r5.msg", b"kept")
    out = d.conv("/sr")
    check('unknown type "zz"' in out, out)
    expect_equal(b"r5\tmail\tzz\n", d.read("replies"))
    expect_equal(b"four", d.read("spool/m0002.out"))
    d.done()


def damaged_batches_are_kept():
    """A batch whose counts do not match its articles is reported and kept
    whole from the damaged entry on: nothing is converted twice, nothing
    becomes a mail."""
    art = b"From: a@b\nSubject: s\n\nbody\n"
    good = batch32(A1)
    cases = [
        ("count too small", f"#! rnews {len(art) - 6}\n".encode() + art,
         "is not followed by a batch header"),
        ("negative count", b"#! rnews -3\n" + art, "holds no article length"),
        ("no count", b"#! rnews\n" + art, "holds no article length"),
        ("line feed after the last article", f"#! rnews {len(art)}\n".encode() + art + b"\n",
         "is not followed by a batch header"),
        ("header line over 256 bytes", f"#! rnews {len(art)}".encode() + b" " * 300 + b"\n" + art,
         "is longer than 255 characters"),
        ("header without line end", b"#! rnews 12", "has no line end"),
    ]
    for what, damaged, reason in cases:
        for before in (b"", good):
            d = Dir()
            d.write("b.bat", before + damaged)
            out = d.conv("b.bat", "/un")
            check(reason in out and f"{len(damaged)} bytes kept in b.bat" in out, f"{what}: {out}")
            # The good entry before it is converted once; no mail is made.
            expect_equal(["n0000.out"] if before else [], d.files())
            expect_equal(damaged, d.read("b.bat"))
            # A second run converts nothing more.
            d.conv("b.bat", "/un")
            expect_equal(["n0000.out"] if before else [], d.files())
            d.done()
    # A zero count: reported, no empty file, the rest converts.
    d = Dir()
    d.write("z.bat", b"#! rnews 0\n" + good)
    expect_equal("z.bat: the batch entry at byte 0 is empty; no file written\n", d.conv("z.bat", "/un"))
    expect_equal(A1, d.read("spool/n0000.out"))
    d.done()


def reply_names_hold_no_nul():
    """A NUL in a replies prefix names no file: the line is reported and
    kept, and `replies` itself is never converted."""
    d = Dir()
    replies = b"replies\0\tmail\tu\nr1\0x\tmail\tbn\nC:r2\tmail\tbn\nr3\tmail\tbn\n"
    d.write("replies", replies)
    d.write("r1.msg", record(b"one"))
    d.write("r2.msg", record(b"two"))
    d.write("r3.msg", record(b"three"))
    out = d.conv("/sr")
    check('REPLIES line "replies^@": the name holds a NUL character; skipped' in out, out)
    check('REPLIES line "r1^@x": the name holds a NUL character; skipped' in out, out)
    check('REPLIES line "C:r2": the name leads outside the reply directory; skipped' in out, out)
    expect_equal(["m0000.out"], d.files())
    expect_equal(b"three", d.read("spool/m0000.out"))
    expect_equal(replies[:replies.index(b"r3\t")], d.read("replies"))
    check(os.path.exists(d.p("r1.msg")) and os.path.exists(d.p("r2.msg")), "kept")
    d.done()


def summary_lines():
    """Every run that works ends with one line: what it packed or converted,
    what it kept and why."""
    def ms_packet(d):
        d.write("spool/m0001.msg", b"From a@b\n\none\n")
        d.write("spool/m0002.msg", b"From c@d\n\ntwo\n")
        d.write("spool/m0003.msg", b"Received: x\n\nno separator\n")
        d.write("spool/n0001.msg", batch32(A1) + batch20(A2) + batch32(A1))
        d.write("spool/n0002.msg", batch32(A2))
        d.write("spool/active", b"n0001\tmisc.a\tun\nn0002\tmisc.b\tun\n")

    def ms_blocked(d):
        d.write("spool/areas", b"inmail\tmail\tbn\n")
        d.write("spool/m0001.msg", b"From a@b\n\none\n")

    def conversions(d):
        d.write("a.bin", record(b"one") + record(b"two"))
        d.write("b.bin", record(b"three") + struct.pack(">I", 99) + b"short")

    def replies(d):
        d.write("rep/replies", "r1\tmail\tbn\nr2\tnews\tB\nr3\tnews\tzz\nr4\tmail\tb\n")
        d.write("rep/r1.msg", record(b"mail"))
        d.write("rep/r2.msg", record(b"news one") + record(b"news two"))
        d.write("rep/r3.msg", b"kept")

    cases = [
        ("ms packs", ms_packet, ["/ms"],
         'zm_conv /ms: packed 2 mails and 2 news batches (4 articles) into the packet (spool/areas); kept '
         '1 mail file in spool that does not begin with "From" (spool/m0003.msg)'),
        ("ms blocked", ms_blocked, ["/MS"],
         "zm_conv /ms: nothing packed: AREAS exists already; zip the packet for the reader, then clear its "
         "files (spool/areas, spool/inmail.msg and the batches areas names) before the next /ms"),
        ("ms news only, a batch missing", lambda d: (
            d.write("spool/n0001.msg", batch32(A1)),
            d.write("spool/active", b"n0001\tmisc.a\tun\nn0009\tmisc.b\tun\n")), ["/ms"],
         "zm_conv /ms: packed no mail and 1 news batch (1 article) into the packet (spool/areas); left out "
         "spool/n0009.msg, missing or not a whole batch (its line stays in spool/active)"),
        ("ms leaves a torn batch out", lambda d: (
            d.write("spool/n0001.msg", batch32(A1)),
            d.write("spool/n0002.msg", b"#! rnews 0000000005\nabcd\n" + b" " * 19 + b"\nSubject: half"),
            d.write("spool/active", b"n0001\tmisc.a\tun\nn0002\tmisc.b\tun\n")), ["/ms"],
         "zm_conv /ms: packed no mail and 1 news batch (1 article) into the packet (spool/areas); left out "
         "spool/n0002.msg, missing or not a whole batch (its line stays in spool/active)"),
        ("ms after areas alone was cleared", lambda d: (
            d.write("spool/inmail.msg", record(b"From a@b\n\nold\n")),
            d.write("spool/m0001.msg", b"From c@d\n\nnew\n")), ["/ms"],
         "zm_conv /ms: packed 1 mail and no news batch into the packet (spool/areas); spool/inmail.msg "
         "already held the mail of an earlier packet, which this packet holds again (clear it with areas)"),
        ("ms with an old mail file alone", lambda d: d.write("spool/inmail.msg", record(b"From a@b\n\nold\n")),
         ["/ms"],
         'zm_conv /ms: nothing to pack: no mail file beginning with "From" and no news in spool/active; '
         "spool/inmail.msg of an earlier packet stays, and no area names it (clear it with areas)"),
        ("ms empty", lambda d: None, ["/ms"],
         'zm_conv /ms: nothing to pack: no mail file beginning with "From" and no news in spool/active'),
        ("bm", conversions, ["?.bin", "/bm"],
         "zm_conv /bm: 1 file converted into 3 outgoing mails; kept 1 file holding a damaged item "
         "(the rest from it on)"),
        ("un nothing", lambda d: None, ["x*.bat", "/un"],
         "zm_conv /un: nothing converted: x*.bat: no file matches"),
        ("sr", replies, ["rep", "/sr"],
         "zm_conv /sr: 2 replies converted into 1 outgoing mail and 2 outgoing news files; kept 1 reply "
         "of an unknown type; 1 listed reply not found"),
        ("sr missing", lambda d: None, ["rep", "/sr"],
         "zm_conv /sr: nothing converted: no replies in rep/"),
    ]
    for what, setup, args, want in cases:
        d = Dir()
        setup(d)
        d.conv(*args)
        expect_equal(want, d.summary, what)
        if what == "ms leaves a torn batch out":
            expect_equal(b"n0001\tmisc.a\tun\n", d.read("spool/areas"), "only the whole batch announced")
            expect_equal(b"n0002\tmisc.b\tun\n", d.read("spool/active"), "the torn one stays listed")
        d.done()


def reply_zip(entries, method=zipfile.ZIP_DEFLATED):
    """A zip as the offline reader writes its reply packet: (name, bytes)
    pairs, or ZipInfo and bytes."""
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def zip_names(d, name):
    with zipfile.ZipFile(d.p(name)) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def zipped_reply_packet():
    """zm_conv FILE /sr takes the zipped packet: its replies become outgoing
    files and the packet goes; what cannot be converted stays in the packet,
    written anew, and a second run converts nothing twice."""
    d = Dir()
    d.write("up/soup.rep", reply_zip([("REPLIES", b"R0000000\tnews\tBn\nR0000001\tmail\tbn\n"),
                                      ("R0000000.MSG", record(b"Newsgroups: misc.test\n\nnews")),
                                      ("R0000001.MSG", record(b"To: a@b\n\nmail"))]))
    out = d.conv("up/soup.rep", "/SR")
    expect_equal("", out)
    expect_equal("zm_conv /sr: 2 replies converted into 1 outgoing mail and 1 outgoing news file; "
                 "up/soup.rep removed", d.summary)
    expect_equal(["m0000.out", "n0000.out"], d.files())
    expect_equal(b"To: a@b\n\nmail", d.read("spool/m0000.out"))
    expect_equal([], d.files("up"))
    # Kept: a reply of an unknown type, the rest of a damaged one, a file no
    # line names; the lines before the bad one are converted.
    rest = struct.pack(">I", 500) + b"cut short"
    d.write("up/soup.rep", reply_zip([
        ("REPLIES", b"R1\tmail\tbn\nR2\tnews\tzz\nR3\tnews\tB\nR4\tmail\tbn\n"),
        ("R1.MSG", record(b"one")), ("R2.MSG", b"unknown kind"), ("R3.MSG", record(b"three") + rest),
        ("NOTES.TXT", b"not a reply")]))
    out = d.conv("up/soup.rep", "/sr")
    check('unknown type "zz"; up/soup.rep(R2.MSG) is kept' in out, out)
    check("up/soup.rep(R3.MSG): the item at byte 9 needs 500 bytes" in out, out)
    check("up/soup.rep(R4.msg) not found!" in out, out)
    expect_equal("zm_conv /sr: 1 reply converted into 1 outgoing mail and 1 outgoing news file; kept the "
                 "rest of 1 reply from a damaged item on, 1 reply of an unknown type; 1 listed reply not "
                 "found; up/soup.rep now holds what is left (4 files)", d.summary)
    expect_equal({"REPLIES": b"R2\tnews\tzz\nR3\tnews\tB\n", "R2.MSG": b"unknown kind", "R3.MSG": rest,
                  "NOTES.TXT": b"not a reply"}, zip_names(d, "up/soup.rep"))
    expect_equal(["m0000.out", "m0001.out", "n0000.out", "n0001.out"], d.files())
    before = d.read("up/soup.rep")
    d.conv("up/soup.rep", "/sr")
    check(d.summary.endswith("; up/soup.rep is kept as it was"), d.summary)
    expect_equal(before, d.read("up/soup.rep"))
    expect_equal(["m0000.out", "m0001.out", "n0000.out", "n0001.out"], d.files())
    d.done()


def bomb(size, lie=None):
    """A zip of one entry R0.MSG of `size` zero bytes; with `lie`, its
    headers declare that many bytes instead."""
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = b"\0" * (1 << 20)
    body = b"".join(comp.compress(chunk) for _ in range(size >> 20)) + comp.flush()
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(chunk, crc)
    declared = size if lie is None else lie
    name = b"R0.MSG"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(body), declared,
                        len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(body),
                          declared, len(name), 0, 0, 0, 0, 0, 0) + name
    replies = b"R0\tmail\tbn\n"
    rname = b"REPLIES"
    rlocal_at = len(local) + len(body)
    rlocal = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(replies), len(replies),
                         len(replies), len(rname), 0) + rname
    rcentral = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, zlib.crc32(replies),
                           len(replies), len(replies), len(rname), 0, 0, 0, 0, 0, rlocal_at) + rname
    cd_at = rlocal_at + len(rlocal) + len(replies)
    cd = central + rcentral
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), cd_at, 0)
    return local + body + rlocal + replies + cd + end


def encrypted(data):
    """The zip `data` with every entry marked encrypted (general purpose
    flag bit 0 in its local and central headers)."""
    data = bytearray(data)
    for sig, at in ((b"PK\3\4", 6), (b"PK\1\2", 8)):
        i = data.find(sig)
        while i >= 0:
            data[i + at] |= 1
            i = data.find(sig, i + 4)
    return bytes(data)


def unsafe_packets_change_nothing():
    """A packet that would write outside its directory, fill the disk or is
    no reply packet is refused whole, with the reason: spool, the packet and
    the files around it stay as they were."""
    import io
    link = zipfile.ZipInfo("R0.MSG")
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    many = reply_zip([("REPLIES", b"R0\tmail\tbn\n")] + [(f"F{i}", b"") for i in range(10001)],
                     zipfile.ZIP_STORED)
    cases = [
        ("parent", reply_zip([("REPLIES", b"x\n"), ("../evil.msg", b"x")]),
         'the entry "../evil.msg" holds a directory part; nothing unpacked'),
        ("absolute", reply_zip([("REPLIES", b"x\n"), ("/tmp/evil.msg", b"x")]),
         'the entry "/tmp/evil.msg" holds a directory part; nothing unpacked'),
        ("backslash", reply_zip([("REPLIES", b"x\n"), ("..\\evil.msg", b"x")]),
         'the entry "..\\evil.msg" holds a directory part; nothing unpacked'),
        ("drive", reply_zip([("REPLIES", b"x\n"), ("C:evil.msg", b"x")]),
         'the entry "C:evil.msg" holds a drive; nothing unpacked'),
        ("dot dot", reply_zip([("REPLIES", b"x\n"), ("..", b"x")]),
         'the entry ".." names a directory; nothing unpacked'),
        ("link", reply_zip([("REPLIES", b"R0\tmail\tbn\n"), (link, b"/etc/passwd")]),
         'the entry "R0.MSG" is a symbolic link; nothing unpacked'),
        ("encrypted", encrypted(reply_zip([("REPLIES", b"R0\tmail\tbn\n")], zipfile.ZIP_STORED)),
         'the entry "REPLIES" is encrypted; nothing unpacked'),
        ("twice", reply_zip([("REPLIES", b"R0\tmail\tbn\n"), ("replies", b"")]),
         'the name "replies" stands twice in it; nothing unpacked'),
        ("bomb", bomb(300 << 20),
         "it would unpack to more than 256 MB, far more than replies take (a damaged or hostile packet); "
         "nothing unpacked"),
        ("bomb declaring little", bomb(300 << 20, lie=100),
         'the entry "R0.MSG" holds more than the 100 bytes it declares (a damaged or hostile packet); '
         "nothing unpacked"),
        ("many entries", many,
         "it holds 10002 entries, more than the 10000 a reply packet may hold; nothing unpacked"),
        ("not a zip", b"R0\tmail\tbn\n",
         "it is not a zip archive that can be read (not a zip archive)\nREPLIES missing!"),
        ("no REPLIES", reply_zip([("R0.MSG", record(b"x"))]), "it holds no REPLIES\nREPLIES missing!"),
    ]
    for what, packet, reason in cases:
        d = Dir()
        d.write("up/soup.rep", packet)
        d.write("up/R0.MSG", record(b"beside the packet"))
        out = d.conv("up/soup.rep", "/sr")
        check(out.startswith("up/soup.rep: ") and reason in out, f"{what}: {out}")
        expect_equal("zm_conv /sr: nothing converted: up/soup.rep is kept as it was", d.summary, what)
        expect_equal(packet, d.read("up/soup.rep"), what)
        expect_equal([], d.files(), what)
        expect_equal(["R0.MSG", "soup.rep"], d.files("up"), what)
        check(not os.path.exists(d.p("evil.msg")) and not os.path.exists("/tmp/evil.msg"), what)
        d.done()


def reply_packets_by_pattern():
    """zm_conv 'replies/*.rep' /sr takes every reply packet the pattern
    names, oldest first (not by name: day-and-time names do not sort across
    a month's end), one line for each; a pattern that names none is nothing
    to do."""
    d = Dir()
    d.write("replies/31235959.rep", reply_zip([("REPLIES", b"R0\tmail\tbn\n"),
                                               ("R0.MSG", record(b"To: a@b\n\nolder"))]))
    d.write("replies/01000000.rep", reply_zip([("REPLIES", b"R0\tmail\tbn\n"),
                                               ("R0.MSG", record(b"To: a@b\n\nnewer"))]))
    os.utime(d.p("replies/31235959.rep"), (1000000000, 1000000000))
    out = d.conv("replies/*.rep", "/sr")
    expect_equal(0, d.code)
    expect_equal("replies/31235959.rep: 1 reply converted into 1 outgoing mail; replies/31235959.rep removed\n"
                 "replies/01000000.rep: 1 reply converted into 1 outgoing mail; replies/01000000.rep removed\n",
                 out)
    expect_equal("zm_conv /sr: 2 reply packets taken (all converted)", d.summary)
    expect_equal(b"To: a@b\n\nolder", d.read("spool/m0000.out"))
    expect_equal(b"To: a@b\n\nnewer", d.read("spool/m0001.out"))
    d.conv("replies/*.rep", "/sr")
    expect_equal((0, "zm_conv /sr: nothing converted: no file matches replies/*.rep"), (d.code, d.summary))
    d.done()


def exit_codes():
    """The kit's exit codes: 0 done (nothing to do too), 3 something kept for
    the next run, 4 a local failure; never 0 for a failure."""
    rest = struct.pack(">I", 500) + b"cut short"
    # (what, files, arguments, spool made, exit code)
    cases = [
        ("two mails packed", {"spool/m0001.msg": "From a\n\nx\n"}, ["/ms"], True, 0),
        ("nothing to pack", {}, ["/ms"], True, 0),
        ("a packet not taken yet", {"spool/areas": "inmail\tmail\tbn\n"}, ["/ms"], True, 3),
        ("no spool for /ms", {}, ["/ms"], False, 4),
        ("a damaged record kept", {"in.bm": record(b"ok") + rest}, ["in.bm", "/bm"], True, 3),
        ("a name that does not exist", {}, ["nosuch.bm", "/bm"], True, 4),
        ("a pattern that matches nothing", {}, ["*.bm", "/bm"], True, 0),
        ("no spool for outgoing files", {"in.bm": record(b"ok")}, ["in.bm", "/bm"], False, 4),
        ("an unknown reply type", {"r/replies": "R0\tmail\tzz\n", "r/R0.msg": "x"}, ["r", "/sr"],
         True, 3),
        ("no replies", {}, ["r", "/sr"], True, 4),
        ("replies converted", {"r/replies": "R0\tmail\tbn\n", "r/R0.msg": record(b"x")}, ["r", "/sr"],
         True, 0),
    ]
    failed = []
    for what, files, args, spool, want in cases:
        d = Dir(spool=spool)
        for name, data in files.items():
            d.write(name, data)
        code, out, _ = run([CONV, *args], cwd=d.path)
        if code != want:
            failed.append(f"{what}: exit code {code}, not {want}: {out!r}")
        d.done()
    # A full disk in the middle of /ms (/dev/full stands for it): the packet
    # is not made, and says so.
    d = Dir()
    d.write("spool/m0001.msg", "From a\n\n" + "x" * 100000)
    os.symlink("/dev/full", d.p("spool/inmail.msg.$$$"))
    code, out, _ = run([CONV, "/ms"], cwd=d.path)
    if code != 4 or "Cannot write spool/inmail.msg" not in out:
        failed.append(f"/ms on a full disk: exit code {code}: {out!r}")
    expect_equal(["m0001.msg"], d.files())
    d.done()
    check(not failed, "\n".join(failed))


def spool_listing():
    """zm_conv /ls: what waits to be sent and what was fetched, with no
    network and no lock; the spool is left as it was."""
    d = Dir()
    d.write("spool/m0000.out", "To: ann@example.org\nSubject: Re: hello\n\nbody\n")
    d.write("spool/m0001.out", "")  # an empty file counts as free
    d.write("spool/n0000.out", "#! rnews 40\nNewsgroups: misc.test\r\nSubject: Re: hi\r\n\r\nbody\n")
    a1, a2 = b"Subject: a\nFrom: x\n\none\n", b"Subject: b\nFrom: y\n\ntwo two\n"
    d.write("spool/n0001.msg", batch32(a1) + batch32(a2))
    d.write("spool/active", "n0001\tmisc.test\tun\n")
    d.write("spool/m0001.msg", "From carl\nFrom: carl@example.org\nSubject: for joe\n\nhi\n")
    d.write("zm.lck", "1 zm_run\n")  # a session at work: the look needs no lock
    before = {n: d.read("spool/" + n) for n in d.files()}
    out = d.conv("/ls")
    expect_equal(0, d.code)
    expect_equal("Waiting to be sent:\n"
                 "  spool/m0000.out  45 bytes  To: ann@example.org  Subject: Re: hello\n"
                 "  spool/n0000.out  59 bytes  Newsgroups: misc.test  Subject: Re: hi\n"
                 "Fetched:\n"
                 f"  news misc.test  spool/n0001.msg  2 articles  {64 + len(a1) + len(a2)} bytes\n"
                 "  mail spool/m0001.msg  54 bytes  From: carl@example.org  Subject: for joe\n", out)
    expect_equal("zm_conv /ls: 1 mail and 1 article wait to be sent; 1 news batch (2 articles) and 1 mail "
                 "fetched", d.summary)
    expect_equal(before, {n: d.read("spool/" + n) for n in d.files()}, "the spool as it was")
    d.done()


CASES = {f.__name__: f for f in [
    usage_text, unix_batches_both_header_forms, unix_mail_and_non_header_line,
    binary_records_and_zero_length, damaged_item_keeps_its_bytes,
    missing_source_and_missing_spool, make_packet_two_mails, make_packet_only_active_or_nothing,
    send_replies_types_and_names, send_replies_bad_lines, replies_lines_read_whole,
    damaged_batches_are_kept, reply_names_hold_no_nul, summary_lines, zipped_reply_packet,
    unsafe_packets_change_nothing, reply_packets_by_pattern, exit_codes, spool_listing]}

if __name__ == "__main__":
    main(CASES)
