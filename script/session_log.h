// The session log of a run: the file LOG opens (Session::log), the log
// stream that copies what the screen shows, and lines written straight into
// it. Nothing is written while no log is active (Session::log_state).
#pragma once

#include <string>

#include "script/session.h"

// The log's copy of the screen: a byte into the log stream (written out
// once it holds more than the dialect's threshold), and the stream written
// out now. Nothing while the log is off or suspended.
void log_stream_byte(Session& s, char c);
void log_flush_stream(Session& s);
// A line straight into the log (when one is open, suspended or not), ended
// by CR LF; nothing after the Break path.
void log_line(Session& s, const std::string& line);
