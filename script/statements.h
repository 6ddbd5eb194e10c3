// The statements of the script language: blocks and loops, other scripts,
// the log, the screen and the keyboard, sums, files and child programs.
//
// Each body runs the line in the session's word list (word 0 is its
// keyword). A runner gathers the ones it has, under their keywords, into
// its Dialect; the argument forms, messages and sizes come from there.
#pragma once

#include <string>

#include "script/session.h"

// IF cond; ELSE and ELSEIF (reached at the end of a block that ran: skip
// to its ENDIF); ENDIF; END [IF]; EXIT [IF|DO].
void st_if(Session& s);
void st_else(Session& s);
void st_endif(Session& s);
void st_end(Session& s);
void st_exit(Session& s);
// DO [count] ... WHILE [cond].
void st_do(Session& s);
void st_while(Session& s);
// JUMP file: the running level goes on in another file; CALL file: runs it
// as a nested level and comes back.
void st_jump(Session& s);
void st_call(Session& s);
void st_autoquit(Session& s);
// LOG = ON|name (opens the log), LOG = 0|1 (suspends or resumes the copy of
// the screen), LOG text (one line).
void st_log(Session& s);
void st_print(Session& s);
// RING n: n bursts of the bell, two seconds apart, a key ends them.
void st_ring(Session& s);
void st_maxwait(Session& s);
// The index of a setting's value (MAXWAIT, COUNTDOWN, AUTOQUIT): behind the
// "=" after the keyword, which the dialect may require (else the value may
// follow the keyword at once). 0 after the Break path for a missing "=".
size_t setting_index(Session& s);
// ADD var value (see add_values).
void st_add(Session& s);
void st_setenv(Session& s);
void st_shell(Session& s);
void st_exec(Session& s);
// MODIFY file key value: the value right behind the first key in the file,
// through a temporary file and a rename.
void st_modify(Session& s);
void st_makefile(Session& s);
void st_appendfile(Session& s);

// Runs a program with its arguments (the text after the first blank, split
// at blanks); returns its DOS return code. A program that cannot be started
// takes the Break path (0). `label` names the child in the log (child.h).
long exec_program(Session& s, const std::string& text, const std::string& label);
