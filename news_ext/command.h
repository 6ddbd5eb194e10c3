// The "$" command lines of zm_nntp.rc: a command sent to the server, its
// text written to a reply file.
#pragma once

#include <string>

namespace nx {

struct State;

// Whether the "$" line is a setting of the other news client (kept as it
// stands).
bool other_clients_setting(const std::string& line);

// Runs the command line `*line` ("$LIST >groups.txt") and makes it a
// comment ("#$LIST >groups.txt").
void execute_cmd(State& s, std::string* line);

}  // namespace nx
