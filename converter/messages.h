// The converter's screen lines: one message line, and a DOS error code in
// the words its messages use.
#pragma once

#include <string>

// Shows one message line and flushes the screen.
void say(const std::string& line);
// The exit codes of a run, by the kit's table: 0 it did what it was asked,
// 3 something is kept for the next run (a damaged item, a reply of an
// unknown type, a packet not taken yet), 4 a local failure (a file that
// cannot be read or written, no spool).
constexpr int kConvKept = 3;
constexpr int kConvFailed = 4;
// Shows a message line (shown when quiet too) and notes its outcome for
// the exit code.
void say_kept(const std::string& line);
void say_failed(const std::string& line);
void note_outcome(int code);
// The worst outcome noted in this run (0 when none).
int run_outcome();
// A DOS error code in words ("disk full", "read error", "DOS error 87").
std::string describe_error(int dos_error);
