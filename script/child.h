// Child programs of a run (SHELL, EXEC, OPENTCP, the packet driver's load
// and unload). What a child shows reaches the screen unchanged; while the
// log is active it is also copied into the log as plain lines (see
// screen_lines.h), after a line that names the child: `label`, ": " and
// the command as the script gave it ("EXEC: zm_conv /ms"). The lines go
// into the log as they come, after what the screen showed before.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "script/session.h"

plat::RunStatus run_child_program(Session& s, const std::string& label, const std::string& shown,
                                  const std::string& program, const std::vector<std::string>& args,
                                  int* code);
plat::RunStatus run_child_shell(Session& s, const std::string& label, const std::string& shown,
                                const std::string& command, int* code);
