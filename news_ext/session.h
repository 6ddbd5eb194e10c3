// One run of the extended news client, from the greeting to the quit, and
// the command and reply helpers every exchange goes through.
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

// Sends `text` and a line feed: 0, or the link's status word (logged when
// the link timed out).
int send_cmd(State& s, const std::string& text);
// Reads one reply line into `*reply` (empty on a failure): its length, or
// the link's status word (logged when the link timed out).
int get_cmd(State& s, std::string* reply);

}  // namespace nx
