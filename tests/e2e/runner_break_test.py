#!/usr/bin/env python3
"""zm_run: a Break deep inside the run (a CALLed script, a failure script, a
key read) ends the whole run at once, with the same screen, log and exit code
as a Break in the first script."""
import os
import shutil

from harness import check, expect_equal, main
from runner_test import read, session

WHEN = "2026-12-21 10:20:30"


def break_in_a_called_script():
    code, out, d = session('LOG = ON\nPRINT "top"\nCALL "sub.scr"\nPRINT "after"\n',
                           files={"sub.scr": 'PRINT "in sub"\nPRINT B(1)\nPRINT "no"\n'},
                           faketime=WHEN)
    brk = 'Break in "sub.scr" Line 2/ 15'
    expect_equal((3, f"top\nin sub\n'B(1)' not found!\n\n{brk}\n"), (code, out))
    expect_equal("LOGON: 21DEC26 10:20:30\r\ntop\r\nin sub\r\n'B(1)' not found!\r\n"
                 "Break in Line  2 at 21DEC26 10:20:30\r\n\x07\r\n" + brk + "\r\n",
                 read(d, "zm_run.log"))
    shutil.rmtree(d)


def break_in_the_failure_script():
    # The failure script runs after a loop ran out; its Break ends the run
    # before the line after the loop.
    code, out, d = session('AUTOQUIT "f.scr"\nDO 1\nWHILE\nPRINT "not reached"\n',
                           files={"f.scr": 'PRINT "fail"\nMAKEFILE "o.txt" "kept" Q(2)\nPRINT "no"\n'})
    expect_equal((3, "fail\n'Q(2)' not found!\n\nBreak in \"./main.scr\" Line 2/ 15\n"), (code, out))
    check(not os.path.exists(os.path.join(d, "o.txt")), "a torn o.txt was left")
    shutil.rmtree(d)


def break_while_reading_keys():
    # ESC at $INKEY runs the failure reaction, whose script is missing: the
    # Break comes in the middle of the assignment, which never completes.
    code, out, d = session('AUTOQUIT "gone.scr"\nX = $INKEY "Name;"\nPRINT "not reached"\n',
                           keys=[(0.2, b"ab\x1b")])
    expect_equal((3, f"Nameab'gone.scr' not found in {os.path.realpath(d)}!\n"
                     "Break in \"./main.scr\" Line 2/ 1\n"), (code, out))
    shutil.rmtree(d)


CASES = {f.__name__: f for f in [break_in_a_called_script, break_in_the_failure_script,
                                 break_while_reading_keys]}

if __name__ == "__main__":
    main(CASES)
