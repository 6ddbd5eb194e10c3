// zm_clock's one pass: the settings, the wait for the four bytes of the time
// server, the conversion, setting the clock and the screen line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/link.h"

// Sets the clock to `unix_seconds`; false with a reason when it was not set.
using ClockSetter = std::function<bool(int64_t unix_seconds, std::string* why)>;

// The environment variable that keeps zm_clock from setting the clock: when
// it is set and not "0", everything runs but the clock stays as it is.
constexpr const char* kClockDryRunVariable = "ZM_CLOCK_DRY_RUN";

// Reads "timeout:", "LANGUAGE:" and "TZ:" from `config_file`, shows
// "Getting time from Server.....", waits on `link` for the four
// bytes and, once they are there and not all zero, sets the clock through
// `set_clock` and ends the line with the local date and time. A key, the
// timeout, or the server closing the connection ends the wait with the line
// left as it is and the reason on the next. Returns the exit code: 0 the
// clock was set (or kept by the dry run), 1 no time came (the link), 2 the
// server sent four zero bytes, 4 the clock could not be set.
int clock_session(Link& link, const std::string& config_file, const ClockSetter& set_clock);

// The setter of the program: the system clock, unless the dry-run variable
// is set.
bool set_clock_unless_dry_run(int64_t unix_seconds, std::string* why);
