// The frame of a run: screen and log output, the failure reaction, the
// Break path, the statement loop and the end of the run.
//
// The Break path does not end the process. `fatal` shows its messages,
// writes the Break line, closes every file and sets `Session::broken`; from
// then on every loop of the interpreter ends, each caller returns at once,
// and `end_run` gives the Break's exit code to the runner's `main`.
#pragma once

#include <string>

#include "script/session.h"

// Screen output with the ";" (no line end) and "<" (cursor back) endings,
// copied to the log stream.
void show_message(Session& s, const std::string& text);
// Each character as it is, copied to the log stream.
void show_raw(Session& s, const std::string& text);
// True when a file of that name exists; else shows "'name' not found in
// DIRECTORY!" (the full path of the directory it was looked for in) and
// takes the Break path (false).
bool require_file(Session& s, const std::string& name);
// The AUTOQUIT reaction; true when the run is to stop.
bool on_failure(Session& s);
// The Break path: messages, the Break line, every file closed, and
// `s.broken` set. `diag` tells where the error was raised. A second call
// does nothing. The caller returns at once.
void fatal(Session& s, int diag = 0);
// Before a child program writes to the screen.
void child_screen_placement(Session& s);
// Runs an open script file as a new level until it ends (END, the stop
// flag, the end of the file or the Break path). The caller closes the file.
void run_script(Session& s, Level& level);
// The end of the run after the first level: the QUIT line (unless the Break
// path ran), files and log closed, the start directory made current again.
// Returns the run's exit code.
int end_run(Session& s);
// The date (DDMONYY) and the time of day (HH:MM:SS) of one reading of the
// clock, by the rules of $TODAY and $TIME: a time stamp of the log and a
// $TIME read in the same second agree, and a stamp never pairs one day's
// date with the next day's time.
struct ClockStamp {
  std::string date, time;
};
ClockStamp clock_stamp();
