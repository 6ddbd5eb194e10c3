#!/usr/bin/env python3
"""The session log of zm_run: what its children show (the mail clients
behind tcpport against aiosmtpd and dovecot, the converter, a shell
command) reaches the screen and lands in the log as plain lines after a
line naming the child, piped and on a pseudo-terminal; a child that leaves
a process holding its output does not hold up the run; names as written;
$TIME and the log's time stamps from one clock."""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

from harness import BIN, ROOT, Peer, WorkDir, check, expect_equal, fake_clock, main, run
sys.path.insert(0, os.path.join(ROOT, "tools"))
from local_servers import Dovecot, Smtpd  # noqa: E402

ZM_RUN = os.path.join(BIN, "zm_run")
NAMING = re.compile(r"^(SHELL|EXEC|OPENTCP|OPENSLIP|CLOSESLIP|UNLOAD): ")


def on_pty(cmd, cwd, env=None, rows=40, cols=120, keys=(), timeout=120):
    """Runs `cmd` on a pseudo-terminal of rows x cols, answering cursor
    position requests as a terminal would; `keys`: (after seconds, bytes),
    where the bytes may be a new size (rows, cols) of the terminal instead.
    Returns (exit code, every byte the terminal received)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(cmd[0], cmd, env or os.environ)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    out, start, keys = b"", time.monotonic(), list(keys)
    while True:
        if time.monotonic() - start > timeout:
            os.kill(pid, signal.SIGKILL)
            raise AssertionError(f"{cmd} did not end on the terminal:\n{out!r}")
        if keys and time.monotonic() - start >= keys[0][0]:
            key = keys.pop(0)[1]
            if isinstance(key, tuple):
                rows, cols = key
                fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            else:
                os.write(fd, key)
        r, _, _ = select.select([fd], [], [], 0.2)
        if not r:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
        for _ in range(data.count(b"\x1b[6n")):
            os.write(fd, f"\x1b[{rows};1R".encode())
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), out


def session(w, script, mode, env=None, keys=()):
    """Runs main.scr of `w` piped or on a pseudo-terminal; (exit code,
    screen bytes, log text, what a pipe run wrote to standard error)."""
    w.write("main.scr", script)
    if mode == "pipe":
        code, out, err = run([ZM_RUN, w.p("main.scr")], cwd=w.path, env=env, stdin_chunks=keys,
                             timeout=120)
        screen = out.encode("latin-1")
    else:
        code, screen = on_pty([ZM_RUN, w.p("main.scr")], w.path, env=env, keys=keys)
        err = ""
    log = w.read("zm_run.log").decode("latin-1") if os.path.exists(w.p("zm_run.log")) else ""
    return code, screen, log, err


STAMP = re.compile(r"\d\d:\d\d:\d\d ")


def log_lines(log, plain_only=True, stamps=None):
    """The lines of the log, each without the time stamp that the lines of
    the children carry (`stamps`, when given, gets whether each had one);
    `plain_only`: none holds a control byte."""
    check(log.endswith("\r\n"), f"the log ends with CR LF:\n{log!r}")
    body = log[:-2].split("\r\n")
    for line in body if plain_only else ():
        check(not re.search(r"[\x00-\x08\x0b-\x1f\x7f]", line),
              f"a control byte in the log line {line!r}")
    if stamps is not None:
        stamps[:] = [bool(STAMP.match(line)) for line in body]
    return [line[9:] if STAMP.match(line) else line for line in body]


def segments(lines, own=()):
    """(naming line, the lines after it up to the next naming line or a
    line of zm_run's own, one of `own`), for each child."""
    out, open_ = [], False
    for line in lines:
        if NAMING.match(line):
            out.append((line, []))
            open_ = True
        elif line in own:
            open_ = False
        elif open_:
            out[-1][1].append(line)
    return out


def plain(screen):
    """The screen bytes without escape sequences and control bytes, for a
    look at what the terminal received."""
    text = re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[78]", b"", screen)
    return text.decode("latin-1")


MAIL_OUT = ("From: joe@example.org\nTo: ann@example.org\nSubject: log test\n\n"
            "a line of the mail\n")
MAIL_IN = b"From: carl@example.org\nSubject: for joe\n\nhello joe\n"


def clients_in_order(mode):
    smtp, pop = Smtpd(), Dovecot()
    w = WorkDir("zmlog-")
    try:
        w.write("zm_tcp.cfg", f"user: {Dovecot.USER}@example.org\npass: {Dovecot.PASSWORD}\n"
                              "HELO: pc.example.org\ntimeout: 20\n")
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
        w.write("spool/m0000.out", MAIL_OUT)
        pop.deliver(MAIL_IN)
        w.write("spool/areas", "kept from the last packet\n")  # zm_conv refuses to pack over it
        conv = os.path.join(BIN, "zm_conv")
        shell = "printf 'count 1\\rcount 2\\rcount 3\\n\\a\\033[1mbold\\033[0m\\n'; echo to stderr >&2"
        code, screen, log, err = session(w, (
            "LOG = ON\n"
            'PRINT "session starts"\n'
            f'OPENTCP "127.0.0.1 {smtp.port}" "zm_smtp"\n'
            'PRINT "smtp " + $ERRORLEVEL\n'
            f'OPENTCP "127.0.0.1 {pop.port}" "zm_inbox"\n'
            'PRINT "pop3 " + $ERRORLEVEL\n'
            f'EXEC "{conv} /ms"\n'
            f'SHELL "{shell}"\n'
            'PRINT "session ends"\n'), mode)
        expect_equal(1, code, f"exit code; screen:\n{screen!r}")
        check(len(smtp.messages()) == 1 and pop.stored() == 0, "the mail went out and came in")
        stamped = []
        lines = log_lines(log, stamps=stamped)
        check(lines[0].startswith("LOGON: ") and lines[-1].startswith("QUIT: "), log)
        tcpport = [f"{BIN}/tcpport.exe 127.0.0.1 {smtp.port} {BIN}/zm_smtp.exe",
                   f"{BIN}/tcpport.exe 127.0.0.1 {pop.port} {BIN}/zm_inbox.exe"]
        names = ["OPENTCP: " + tcpport[0], "OPENTCP: " + tcpport[1], f"EXEC: {conv} /ms",
                 "SHELL: " + shell]
        # zm_run's own lines and the naming lines, in the order of the
        # script; the command OPENTCP shows is on the screen, and in the log
        # once, in its naming line.
        own = ["session starts", "smtp 0", "pop3 0", "session ends"]
        expect_equal(["session starts", names[0], "smtp 0", names[1], "pop3 0", names[2], names[3],
                      "session ends"],
                     [l for l in lines if l in own or l in names], log)
        check(tcpport[0] not in lines and tcpport[1] not in lines, log)
        check(tcpport[0] in plain(screen), "the command is on the screen")
        seg = segments(lines, own)
        expect_equal(names, [n for n, _ in seg], log)
        # Every line of a child, its naming line too, carries the time of
        # day; zm_run's own lines and LOGON, QUIT do not.
        for line, has in zip(lines, stamped):
            child = line in names or any(line in body for _, body in seg)
            if line in own or line.startswith(("LOGON: ", "QUIT: ")):
                check(not has, f"{line!r} is zm_run's own: no stamp")
            elif child:
                check(has, f"{line!r} of a child has no stamp:\n{log}")
        smtp_lines, pop_lines, conv_lines, shell_lines = (body for _, body in seg)
        check(any(re.match(r"Deleting: +m0000\.out$", l) for l in smtp_lines) and "Quit..." in smtp_lines,
              "\n".join(smtp_lines))
        check("From: carl@example.org" in pop_lines and any(l.startswith("QUIT...") for l in pop_lines),
              "\n".join(pop_lines))
        check(not any(Dovecot.PASSWORD in l for l in lines), "no password in the log")
        check("AREAS exists already!" in conv_lines, "\n".join(conv_lines))
        # A counter rewritten in place as it finally reads, no bell or
        # colour; the error output is the child's too.
        expect_equal(["count 3", "bold", "to stderr"], shell_lines)
        # What the log holds of each child reached the screen, in order.
        text, at = plain(screen), 0
        for name, body in seg:
            for line in body:
                if not line.strip():
                    continue
                if mode == "pipe" and line == "to stderr":
                    check(line in err, f"piped, the error output stays on standard error: {err!r}")
                    continue
                found = text.find(line.split()[-1], at)
                check(found >= 0, f"{line!r} of {name} is not on the screen after offset {at}:\n"
                                  f"{text[at:]!r}")
                at = found
        if mode == "pipe":
            check(b"\x1b" not in screen.replace(b"\x1b[1mbold\x1b[0m", b""),
                  f"piped: no escape byte of zm_run's own:\n{screen!r}")
    finally:
        smtp.stop()
        pop.stop()
        w.done()


def clients_in_order_piped():
    clients_in_order("pipe")


def clients_in_order_on_a_terminal():
    clients_in_order("pty")


def resident_child_does_not_hold_the_run():
    # The shell ends at once; the process it left keeps the child's output
    # open. The run goes on and ends; the process is still there.
    for mode in ("pipe", "pty"):
        w = WorkDir("zmres-")
        try:
            code, screen, log, err = session(w, (
                "LOG = ON\n"
                "SHELL \"sleep 100 & echo $! > resident.pid; echo started\"\n"
                'PRINT "after"\n'), mode)
            expect_equal(1, code, mode)
            pid = int(w.read("resident.pid"))
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                raise AssertionError(f"{mode}: the resident process was ended with the child")
            os.kill(pid, signal.SIGTERM)
            lines = log_lines(log)
            expect_equal(["SHELL: sleep 100 & echo $! > resident.pid; echo started", "started",
                          "after"], lines[1:-1], mode)
        finally:
            w.done()


def exit_codes_and_ctrl_c():
    # (mode, command, keys, $ERRORLEVEL): the child's code as without a log;
    # Ctrl-C typed on the terminal reaches the child, and ends the session
    # (None: through the Break path, below).
    cases = [
        ("pipe", "./exit7.sh", (), "7"),
        ("pty", "./exit7.sh", (), "7"),
        ("pty", "/bin/sleep 60", [(1.5, b"\x03")], None),
        # Ctrl-Z: no shell would go on with a stopped child; it goes on.
        ("pty", "/bin/sleep 3", [(1.5, b"\x1a")], "0"),
    ]
    for mode, command, keys, want in cases:
        w = WorkDir("zmcode-")
        w.write("exit7.sh", "#!/bin/sh\necho ending with 7\nexit 7\n")
        os.chmod(w.p("exit7.sh"), 0o755)
        try:
            code, screen, log, err = session(w, f'LOG = ON\nEXEC "{command}"\nPRINT "CODE " + $ERRORLEVEL\n',
                                        mode, keys=keys)
            if want is None:
                check(code == 3 and "CODE" not in log and
                      f"EXEC {command}: stopped by Ctrl-C; the session ends\r\n" in log and
                      "\r\nBreak in Line  2 at " in log, f"{mode} {command}: {code} {log!r}")
            else:
                check(f"CODE {want}\r\n" in log, f"{mode} {command}: {log!r}")
            check(f"EXEC: {command}\r\n" in log, log)
        finally:
            w.done()


def ctrl_c_without_a_log():
    """Without a log too, Ctrl-C typed on the terminal for a child ends the
    session through the Break path."""
    w = WorkDir("zmctrlc-")
    try:
        w.write("main.scr", 'EXEC "/bin/sleep 60"\nPRINT "went on"\n')
        code, screen = on_pty([ZM_RUN, w.p("main.scr")], w.path, keys=[(1.5, b"\x03")])
        text = plain(screen)
        check(code == 3 and "went on" not in text and
              "EXEC /bin/sleep 60: stopped by Ctrl-C; the session ends" in text, f"{code}: {text!r}")
    finally:
        w.done()


def ctrl_c_in_a_client_ends_the_session():
    """Ctrl-C typed while a client waits: the client ends ("stopped by
    Ctrl-C") and the session ends through the Break path after it, the log
    closed; the next client does not run."""
    peer = Peer("send +OK ready\nexpect CAPA\nsend -ERR\nexpect USER joe\nstall\n")
    w = WorkDir("zmctrlc-")
    try:
        w.write("zm_tcp.cfg", "user: joe\npass: x\ntimeout: 60\n")
        os.chmod(w.p("zm_tcp.cfg"), 0o600)
        code, screen, log, _ = session(w, (
            "LOG = ON\nAUTOQUIT OFF\n"
            f'OPENTCP "127.0.0.1 {peer.port}" "zm_inbox"\n'
            'PRINT "next client"\n'), "pty", keys=[(2.0, b"\x03")])
        lines = log_lines(log, plain_only=False)
        check(code == 3 and "next client" not in lines and "The link failed: stopped by Ctrl-C" in lines,
              f"{code}: {log!r}")
        check(any(l.startswith("Break in Line  3 at ") for l in lines), log)
    finally:
        peer.proc.kill()
        w.done()


def terminal_size_follows():
    # The child's terminal has the size of zm_run's and follows its changes:
    # the size is changed before the key that lets the child go on is typed.
    w = WorkDir("zmsize-")
    try:
        code, screen, log, _ = session(w, 'LOG = ON\nSHELL "stty size; read x; stty size"\n', "pty",
                                       keys=[(1.0, (30, 100)), (1.5, b"\r")])
        lines = log_lines(log)
        check("40 120" in lines and "30 100" in lines, log)
        check(lines.index("40 120") < lines.index("30 100"), log)
    finally:
        w.done()


def remote_runner_children():
    # zm_tnrun's log takes its children's lines the same way.
    w = WorkDir("zmtnlog-")
    try:
        w.write("t.scr", 'LOG = ON\nSHELL "printf \'a\\rb\\n\'"\nEXEC "/bin/echo exec line"\n')
        code, out, _ = run([os.path.join(BIN, "zm_tnrun"), "t.scr"], cwd=w.path, timeout=60)
        lines = log_lines(w.read("zm_tnrun.log").decode("latin-1"))
        expect_equal(["SHELL: printf 'a\\rb\\n'", "b", "EXEC: /bin/echo exec line", "exec line"],
                     lines[1:-1])
    finally:
        w.done()


def no_copy_while_the_log_is_off():
    # Before LOG = ON and while it is suspended the child runs as always and
    # nothing of it reaches the log.
    w = WorkDir("zmoff-")
    try:
        code, screen, log, err = session(w, (
            'SHELL "echo before the log"\n'
            "LOG = ON\nLOG = 0\n"
            'SHELL "echo suspended"\n'
            "LOG = 1\n"
            'SHELL "echo logged"\n'), "pipe")
        text = screen.decode("latin-1")
        check("before the log" in text and "suspended" in text and "logged" in text, text)
        expect_equal(["SHELL: echo logged", "logged"], log_lines(log)[1:-1])
    finally:
        w.done()


def names_as_written():
    # The script's name in the Break message, and where a missing file was
    # looked for, as the user wrote them (no capitals of our own).
    d = os.path.realpath(tempfile.mkdtemp(prefix="zmNames-"))
    try:
        os.mkdir(os.path.join(d, "Net"))
        with open(os.path.join(d, "Net", "Dial.scr"), "w") as f:
            f.write('PRINT "in dial"\nCALL "Sub/Missing.scr"\n')
        with open(os.path.join(d, "Net", "Vars.scr"), "w") as f:
            f.write('I = 2\nPRINT nosuch(I)\n')
        cases = [
            ([os.path.join(d, "Net", "Dial.scr")],
             f"in dial\n'Sub/Missing.scr' not found in {d}/Net/Sub!\n"
             f'Break in "{os.path.join(d, "Net", "Dial.scr")}" Line 2/ 1\n'),
            ([os.path.join(d, "Net", "Vars.scr")],
             "'nosuch(2)' not found!\n\n"
             f'Break in "{os.path.join(d, "Net", "Vars.scr")}" Line 2/ 15\n'),
            ([os.path.join(d, "Net", "Other.scr")],
             f"'Other.scr' not found in {d}/Net!\n"
             f'Break in "{os.path.join(d, "Net", "Other.scr")}" Line 0/ 1\n'),
        ]
        for args, want in cases:
            code, out, _ = run([ZM_RUN, *args], cwd=d, timeout=60)
            expect_equal((3, want), (code, out.replace("\r\n", "\n")), args)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def one_clock():
    # The clock stands at 17:20:17.70: $TIME and the stamps of the log show
    # the same second (not the next one).
    w = WorkDir("zmclock-")
    try:
        env = dict(os.environ, FAKETIME_DONT_FAKE_MONOTONIC="1")
        w.write("main.scr", 'LOG = ON\nPRINT "now " + $TIME\nLOG "logged " + $TIME\nPRINT B(1)\n')
        code, out, _ = run([ZM_RUN, w.p("main.scr")], cwd=w.path,
                           env=fake_clock("2026-12-22 17:20:17.70", env), timeout=60)
        check("now 17:20:17\n" in out, out)
        log = w.read("zm_run.log").decode("latin-1")
        lines = log_lines(log, plain_only=False)  # the Break's bell is zm_run's own
        for want in ("LOGON: 22DEC26 17:20:17", "now 17:20:17", "logged 17:20:17",
                     "Break in Line  4 at 22DEC26 17:20:17"):
            check(want in lines, f"{want!r} in the log:\n{log}")
        os.remove(w.p("zm_run.log"))
        w.write("main.scr", 'LOG = ON\nPRINT "now " + $TIME\n')
        run([ZM_RUN, w.p("main.scr")], cwd=w.path, env=fake_clock("2026-12-22 23:59:59.90", env),
            timeout=60)
        expect_equal("LOGON: 22DEC26 23:59:59\r\nnow 23:59:59\r\nQUIT: 22DEC26 23:59:59\r\n",
                     w.read("zm_run.log").decode("latin-1"))
    finally:
        w.done()


if __name__ == "__main__":
    main({f.__name__: f for f in (clients_in_order_piped, clients_in_order_on_a_terminal,
                                  resident_child_does_not_hold_the_run, exit_codes_and_ctrl_c,
                                  no_copy_while_the_log_is_off, names_as_written, one_clock,
                                  terminal_size_follows, remote_runner_children,
                                  ctrl_c_in_a_client_ends_the_session, ctrl_c_without_a_log)})
