// The command and reply helpers every exchange with the server goes
// through. Neither ends the run: after a failure the caller goes on with an
// empty reply, whose code reads as 0.
#pragma once

#include <string>

namespace nx {

struct State;

// Sends `text` and a line feed: 0, or the link's status word (logged when
// the link timed out).
int send_cmd(State& s, const std::string& text);
// Reads one reply line into `*reply` (empty on a failure): its length, or
// the link's status word (logged when the link timed out).
int get_cmd(State& s, std::string* reply);

}  // namespace nx
