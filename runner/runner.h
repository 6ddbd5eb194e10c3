// The session runner zm_run: its dialect of the script language and its
// start-up.
#pragma once

#include <string>

#include "script/dialect.h"

// The dialect of zm_run: its keywords, $-words and rules.
const Dialect& runner_dialect();
// OPENTCP: a network client through the redirector, by the client table.
void st_opentcp(Session& s);
// Start-up, the whole run and its end; returns the exit code for `main`.
int run_session(const std::string& command_line);
