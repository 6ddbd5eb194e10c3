// The error display of the line-protocol clients, and how a client's session
// ends: normally, or with one of the display's messages.
#pragma once

#include <string>

enum class ClientError {
  kNone = -1,           // the session ended normally
  kProgram = 0,         // "Error in program!"
  kDataLink = 1,        // "Data Link Error!"
  kHelo = 2,            // "Check 'HELO: ...' in zm_tcp.cfg!"
  kUnexpectedReply = 3, // "Unexpected Server response!"
};

// The error display: a line break, the bell on a line of its own, the
// message (after "Data Link Error!" a line with `link_cause`, the link's
// failure cause: link_failure_cause), "Press any key to continue ..." and a countdown from 10 that a
// key cuts short. Returns when it is over; the caller's main then ends the
// program (with exit code 0).
void error_display(ClientError error, const std::string& link_cause = "");

// A local failure (a file, a setting): shows `cause`, one line naming what
// failed and why, and returns kProgram, so that the display's "Error in
// program!" that follows has its reason above it.
ClientError local_failure(const std::string& cause);
// "Cannot write FILE: disk full" for a DOS error code.
std::string file_cause(const char* what, const std::string& file, int dos_error);
