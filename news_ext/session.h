// One run of the extended news client, from the greeting to the quit, and
// the settings it reads on the way.
#pragma once

#include <string>

#include "news_ext/state.h"

namespace nx {

// The exit code of a run the server refused (greeting neither 200 nor 201).
constexpr int kExitRefused = 255;

// The whole run: settings, log, greeting, posting (after 200), the
// getfile, zm_nntp.rc, the quit. The exit code: 0, or kExitRefused.
int run(State& s);
// Closes the log and the history, sends QUIT and waits a little for the
// server to go (a key ends the wait).
void quit(State& s);

// Reads the settings of the file `file` into the run: with `frame_keys` the
// log file's name alone (read from zm_tcp.cfg before the greeting), else
// every other key but the timeout. A file that cannot be read is logged
// once a key and leaves the defaults.
void read_settings_from(State& s, const std::string& file, bool frame_keys);
// Reads the "timeout" key of the run's settings file and sets the link's
// timeout from it.
void read_timeout(State& s);

}  // namespace nx
