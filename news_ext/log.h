// The log of the extended news client: every message goes to the screen
// and, while the log file is open, to the log file as well.
#pragma once

#include <string>

#include "platform/clock.h"

namespace nx {

struct State;

// Writes the message of `fmt` to the screen and the log file. A message
// ended by a lone carriage return is a running count ("Sent: 26/321\r"): a
// terminal redraws it in place; a pipe and the log file, which hold plain
// lines, keep only the last value of a run of counts, written as a line of
// its own before the next message (or when the log closes).
void log_line(State& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Opens the log file of the settings for appending, when one is named, and
// marks the start of the run in it (64 "-"); the run goes on without a log
// when it cannot be opened.
void open_log(State& s);
// Closes the log file; a pending count is written first.
void close_log(State& s);
// A running count at column 1 of the line, on the screen only.
void show_running(long n);
// A status word as four hexadecimal digits.
std::string hex4(int status);
// The time as the start line shows it: "Fri Dec 25 16:08:43 2026".
std::string date_text(const plat::LocalTime& t);

}  // namespace nx
