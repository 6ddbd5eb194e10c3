#!/usr/bin/env python3
"""zm_run on real script files: what it shows, writes and exits with."""
import os
import shutil
import stat
import tempfile

from harness import BIN, check, expect_equal, fake_clock, main, run

ZM_RUN = os.path.join(BIN, "zm_run")


def session(script, files=None, keys=(), faketime=None, args=None):
    """Runs `script` (the text of main.scr) in a fresh directory; returns
    (exit code, screen, directory)."""
    d = tempfile.mkdtemp(prefix="zmrun-")
    for name, text in (files or {}).items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(text.encode("latin-1") if isinstance(text, str) else text)
    with open(os.path.join(d, "main.scr"), "wb") as f:
        f.write(script.encode("latin-1"))
    cmd = [ZM_RUN, *(args if args is not None else ["./main.scr"])]
    env = None
    if faketime:
        # A fixed date and time; the monotonic clock (the ticks) stays real.
        env = fake_clock(faketime, dict(os.environ, FAKETIME_DONT_FAKE_MONOTONIC="1"))
    code, out, _ = run(cmd, stdin_chunks=keys, cwd=d, env=env, timeout=60)
    return code, out.replace("\r\n", "\n"), d


def read(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read().decode("latin-1")


# (name, script, expected screen, expected exit code)
SCREEN_CASES = [
    ("variables and literals", 'X = 5\nPRINT X\nPRINT "X"\n', "5\nX\n", 1),
    ("text comparison", 'IF "10" < "9"\nPRINT "yes"\nENDIF\n', "yes\n", 1),
    ("contains, any case", '$0 = "CONNECT 9600"\nIF $0 | "connect"\nPRINT "in"\nENDIF\n', "in\n", 1),
    ("left to right joiners", 'IF "a" = "b" OR "a" = "a" AND "b" = "c"\nPRINT "wrong"\nELSE\nPRINT "ok"\nENDIF\n',
     "ok\n", 1),
    ("text pieces", 'PRINT $RIGHT "ABCDEF" 3\nPRINT $LEFT "ABCDEF" 3\nPRINT $INSTRING "ABCDEF" "CD"\n',
     "CDEF\nABC\n3\n", 1),
    ("arrays", 'I = 2\nA(I) = "x"\nPRINT A(2)\n', "x\n", 1),
    ("code lists and braces", 'PRINT "A{66,67}{{z"\nPRINT Q{72}\n', "ABC{z\nQH\n", 1),
    ("comments and quoted hash", 'PRINT "a#b" # not this\n', "a#b\n", 1),
    ("semicolon keeps the line", 'PRINT "one;"\nPRINT "two"\n', "onetwo\n", 1),
    ("last line without line feed", 'PRINT "ran"\nPRINT "not run"', "ran\n", 1),
    ("160-byte line", 'PRINT "' + "x" * 170 + '"\nPRINT "next"\n',
     # too long to run: passed over whole, its tail does not run, and said so
     "Line 1 is longer than 159 bytes: passed over, not run\nnext\n", 1),
    ("EXIT with a code", 'PRINT "a"\nEXIT 7\nPRINT "b"\n', "a\n", 7),
    ("EXIT with a variable's code", 'RC = "3"\nEXIT RC\n', "", 3),
    ("EXIT alone keeps the designed code", 'EXIT\n', "", 1),
    ("EXIT with no number", 'EXIT "x"\n',
     'EXIT x: the exit code must be a number from 0 to 255\n\nBreak in "./main.scr" Line 1/ 26\n', 3),
    ("a quote left open", 'PRINT "a\n',
     'Line 1: a quoted text has no closing quote: PRINT "a\n\nBreak in "./main.scr" Line 1/ 13\n', 3),
    ("IF/ELSEIF skipping with nesting",
     'IF "a" = "b"\nIF "x" = "x"\nPRINT "no1"\nEND IF\nPRINT "no2"\nELSEIF "q" = "r"\nPRINT "elseif runs"\n'
     'ELSE\nPRINT "no3"\nENDIF\nIF "a" = "a"\nPRINT "true"\nELSEIF "a" = "a"\nPRINT "no4"\nENDIF\n',
     "elseif runs\ntrue\n", 1),
    ("ENDIF without IF", 'PRINT "x"\nENDIF\n', 'x\nMissing IF\n\nBreak in "./main.scr" Line 2/ 21\n', 3),
    ("DO/WHILE counts and $0",
     'AUTOQUIT OFF\nN = 0\nDO 3\nADD N 1\nWHILE N < "2"\nPRINT N $0\nDO 3\nWHILE\nPRINT "[" + $0 + "]"\n',
     "2\n OK\n[]\n", 1),
    ("EXIT DO past nested loops",
     'AUTOQUIT OFF\nDO 2\nDO 2\nPRINT "inner"\nEXIT DO\nDO 5\nPRINT "never"\nWHILE\nWHILE\nPRINT "outer"\nWHILE\n',
     "inner\nouter\ninner\nouter\n", 1),
    ("ADD of times and numbers",
     'T = "23:59:30"\nADD T "00:01:00"\nPRINT T\nN = 5\nADD N 2.5\nPRINT N\nM = 3\nS = 4\nADD S M\n'
     'PRINT S\nADD NEW 2\nPRINT NEW\n', "00:00:30\n7.5\n7\n2\n", 1),
    ("an unknown name is a literal, an unknown element fails", 'PRINT NOSUCH\nPRINT B(1)\n',
     "NOSUCH\n'B(1)' not found!\n\nBreak in \"./main.scr\" Line 2/ 15\n", 3),
    ("blank and comment lines count",
     '# a comment\n\n   # indented comment\nPRINT "x"\n\nPRINT B(1)\n',
     "x\n'B(1)' not found!\n\nBreak in \"./main.scr\" Line 6/ 15\n", 3),
    ("syntax error", 'FOO BAR\n', 'Syntax Error! "FOO" in line 1 is no statement, and no "=" follows it\n'
     'Break in "./main.scr" Line 1/ 17\n', 3),
    ("OPENSLIP without a port stops cleanly", 'PRINT "a"\nOPENSLIP\n',
     'a\nCant Load packetdriver. port= irq=vec=0\n\n'
     'Break in "./main.scr" Line 2/ 80\n', 3),
    ("missing JUMP target", 'JUMP "nothere.scr"\n', "'nothere.scr' not found in {dir}!\nBreak in \"./main.scr\" Line 1/ 1\n", 3),
    ("EXEC of a missing program", 'EXEC "./nothere.exe"\n', 'File not found\n\nBreak in "./main.scr" Line 1/ 30\n', 3),
]


def screen_cases():
    failed = []
    for name, script, want, want_code in SCREEN_CASES:
        code, out, d = session(script)
        want = want.replace("{dir}", os.path.realpath(d))
        if (out, code) != (want, want_code):
            failed.append(f"{name}: code {code}, screen {out!r}, want {want_code} {want!r}")
        shutil.rmtree(d)
    check(not failed, "\n".join(failed))


# Bad scripts: each ends through the Break path with exit code 3.
FATAL_CASES = [
    ('IF "a" = "b"\nPRINT "x"\n', "Missing ENDIF"),
    ('EXIT DO\n', "Missing DO"),
    ('DO 2\nEXIT DO\nPRINT "x"\n', "Missing WHILE"),
    ('PRINT "A{65"\n', 'Break in'),
    ('PRINT "{300}"\n', 'Break in'),
    ('A)1( = 2\n', 'Break in'),
    ('IF "a" "b"\nENDIF\n', 'Break in'),
    ('PRINT $LEFT "abc" -1\n', 'Break in'),
    ('PRINT $ENTRY "missing.cfg" "key:"\n', "'missing.cfg' not found in {dir}!"),
    ('WHILE\n', 'Break in'),
    ('AUTOQUIT "fail.scr"\nDO 1\nWHILE\nPRINT "not reached"\n', "'fail.scr' not found in {dir}!"),
]


def bad_scripts_end_through_break():
    failed = []
    for script, want in FATAL_CASES:
        code, out, d = session(script)
        want = want.replace("{dir}", os.path.realpath(d))
        if code != 3 or want not in out or "Break in \"./main.scr\" Line" not in out:
            failed.append(f"{script!r}: code {code}, screen {out!r}")
        shutil.rmtree(d)
    check(not failed, "\n".join(failed))
    # A file is written only once all its items are known: an error in
    # the middle leaves no torn file.
    code, out, d = session('MAKEFILE "f.txt" "first" B(1)\n')
    expect_equal(3, code)
    check(not os.path.exists(os.path.join(d, "f.txt")), "a torn f.txt was left")
    shutil.rmtree(d)


def the_78th_variable():
    script = "".join(f"V{i} = {i}\n" for i in range(78)) + 'PRINT "unreached"\n'
    code, out, d = session(script)
    expect_equal(3, code)
    check("Too Many variables!" in out and 'Line 78/' in out, out)
    shutil.rmtree(d)


def exit_inside_call_and_end():
    code, out, d = session('CALL "sub.scr"\nPRINT "back"\nCALL "stop.scr"\nPRINT "never"\n',
                           files={"sub.scr": 'PRINT "in sub"\nEND\nPRINT "no"\n',
                                  "stop.scr": 'EXIT\nPRINT "no"\n'})
    expect_equal(("in sub\nback\n", 1), (out, code))
    shutil.rmtree(d)


def log_suspended_and_break_line():
    script = ('LOG = ON\nPRINT "shown and logged"\nLOG "a text line"\nLOG = 0\n'
              'PRINT "not logged"\nLOG "still written"\nPRINT B(1)\n')
    code, out, d = session(script, faketime="2026-12-21 10:20:30")
    expect_equal(3, code)
    log = read(d, "zm_run.log").split("\r\n")
    expect_equal("LOGON: 21DEC26 10:20:30", log[0][:23])
    check("a text line" in log and "still written" in log, log)
    text = "\n".join(log)
    check("shown and logged" in text and "not logged" not in text, text)
    brk = [l for l in log if l.startswith("Break in Line")][0]
    check(brk.startswith("Break in Line  7 at 21DEC26") and brk.endswith("10:20:30"), brk)
    expect_equal(28, len(brk) - 8, "padded to the next 14-character zone")
    shutil.rmtree(d)


def files_modify_makefile():
    script = ('MAKEFILE "out.txt" "A;" "B" ";;" "C"\nAPPENDFILE "out.txt" "D"\n'
              'MODIFY "cfg.txt" "user:" "new@example.org"\nMODIFY "cfg.txt" "absent:" "x"\n'
              'PRINT $ENTRY "cfg.txt" "timeout:"\n')
    code, out, d = session(script, files={"cfg.txt": "# settings\nuser: old.longer.value@example.org # me\ntimeout: 30 # sec\n"})
    expect_equal(1, code)
    expect_equal("AB\r\n;\r\nC\r\nD\r\n", read(d, "out.txt"))
    # The value goes right behind the key; the rest of the old value becomes
    # blanks and the comment stays.
    expect_equal("# settings\r\nuser:new@example.org               # me\r\ntimeout: 30 # sec\r\n",
                 read(d, "cfg.txt"))
    check("Warning: 'absent:' not found in cfg.txt" in out and out.endswith("30\n"), out)
    shutil.rmtree(d)


def inkey_timeout_keeps_value():
    script = ('MAXWAIT 1\nNAME = "kept"\nNAME = $INKEY "Your name;"\nPRINT "[" + NAME + "]"\n'
              'N2 = "old"\nN2 = $INKEY "Again;"\nPRINT "[" + N2 + "]"\n')
    code, out, d = session(script, keys=[(1.6, b"joe\n")])
    expect_equal(("Your name[kept]\nAgain" "joe\n[joe]\n", 1), (out, code))
    shutil.rmtree(d)


def dates_across_month_and_year_ends():
    cases = [
        ("2026-12-31 23:59:30", 'PRINT $DATE + 1\nPRINT $TODAY\nPRINT $TIME + 45\n', "270101\n31DEC26\n00:00:15\n"),
        ("2028-03-01 00:00:30", 'PRINT $DATE - 1\nPRINT $TODAY - 1\nPRINT $TIME - 60\n', "280229\n29FEB28\n23:59:30\n"),
        ("2026-01-31 12:00:00", 'D = 40\nPRINT $DATE + D\nPRINT $TODAY - 40\n', "260201\n31DEC25\n"),
    ]
    for when, script, want in cases:
        code, out, d = session(script, faketime=when)
        expect_equal(want, out, when)
        shutil.rmtree(d)


def opentcp_rules_and_exec():
    d = tempfile.mkdtemp(prefix="zmrunbin-")
    # A stand-in redirector that shows what it was started with.
    fake = os.path.join(d, "tcpport")
    with open(fake, "w") as f:
        f.write('#!/bin/sh\necho "tcpport got: $*"\nexit 7\n')
    os.chmod(fake, 0o755)
    shutil.copy(ZM_RUN, os.path.join(d, "zm_run"))
    script = ('OPENTCP "127.0.0.1" "zm_nntp"\nPRINT $ERRORLEVEL\n'
              'OPENTCP "news.example.org 2119" "nntp.exe -x arg"\n'
              'OPENTCP "tls:news.example.org" "zm_inbox"\n'
              'OPENTCP "TLS:mail.example.org 587" "zm_smtp"\n'
              'OPENTCP "127.0.0.1" "ZM_NNTP"\n')
    work = tempfile.mkdtemp(prefix="zmrunwork-")
    with open(os.path.join(work, "main.scr"), "w") as f:
        f.write(script)
    code, out, _ = run([os.path.join(d, "zm_run"), os.path.join(work, "main.scr")], cwd=work)
    out = out.replace("\r\n", "\n")
    expect_equal(3, code)
    check(f"{d}/tcpport.exe 127.0.0.1 119 {d}/zm_nntp.exe\n" in out, out)
    check("tcpport got: 127.0.0.1 119 " + d + "/zm_nntp.exe\n7\n" in out, out)
    check(f"tcpport got: news.example.org 2119 {d}/zm_nntp.exe -x arg" in out, out)
    # A "tls:" address without a port takes the client's TLS port.
    check(f"tcpport got: tls:news.example.org 995 {d}/zm_inbox.exe\n" in out, out)
    check(f"tcpport got: TLS:mail.example.org 587 {d}/zm_smtp.exe\n" in out, out)
    check("No such application: ZM_NNTP" in out, out)
    code, out, w2 = session('OPENTCP "" "zm_smtp"\n')
    check("IP missing:" in out and code == 3, out)
    for x in (d, work, w2):
        shutil.rmtree(x)


def exec_return_codes():
    d = tempfile.mkdtemp(prefix="zmrunexec-")
    with open(os.path.join(d, "rc.sh"), "w") as f:
        f.write("#!/bin/sh\nexit $1\n")
    os.chmod(os.path.join(d, "rc.sh"), 0o755)
    with open(os.path.join(d, "main.scr"), "w") as f:
        f.write('EXEC "./rc.sh 4"\nPRINT $ERRORLEVEL\nSHELL "exit 9"\nPRINT $ERRORLEVEL\n'
                'SETENV "ZM_X" = "from script"\nSHELL "echo $ZM_X"\n')
    code, out, _ = run([ZM_RUN, os.path.join(d, "main.scr")], cwd="/")
    expect_equal(("4\n4\nfrom script\n", 1), (out.replace("\r\n", "\n"), code))
    check(os.path.isdir(os.path.join(d, "spool")), "spool made in the script's directory")
    shutil.rmtree(d)


def directory_argument_and_default_script():
    d = tempfile.mkdtemp(prefix="zmrundir-")
    with open(os.path.join(d, "zm_run.cfg"), "w") as f:
        f.write('PRINT $CFGDIR\n')
    code, out, _ = run([ZM_RUN, d + "\\"], cwd="/")
    expect_equal((d + "/\n", 1), (out.replace("\r\n", "\n"), code))
    shutil.rmtree(d)


CASES = {f.__name__: f for f in [
    screen_cases, bad_scripts_end_through_break, the_78th_variable, exit_inside_call_and_end, log_suspended_and_break_line,
    files_modify_makefile, inkey_timeout_keeps_value, dates_across_month_and_year_ends,
    opentcp_rules_and_exec, exec_return_codes, directory_argument_and_default_script]}

if __name__ == "__main__":
    main(CASES)
