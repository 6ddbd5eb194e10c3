// A child whose screen output passes through this program: on a pseudo-
// terminal when standard output is a terminal, through a pipe otherwise.
// Used by process.cc alone.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace plat {

// Starts `path` with `argv` and the environment, relays what it shows to
// standard output unchanged and hands the same bytes to `copy`; on a
// pseudo-terminal the keys of a terminal on standard input go to the child
// and the terminal's size follows the real one. Returns once the child has
// ended and what it wrote before is relayed, even when a process it left
// behind still holds the output open. On kRan `*status` is its wait status.
RunStatus relay_child(const std::string& path, const std::vector<std::string>& argv,
                      const ChildCopy& copy, int* status);
// Whether the latest relay passed a Ctrl-C to its child.
bool ctrl_c_typed_for_child();

}  // namespace plat
