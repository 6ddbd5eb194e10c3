// Posting the outgoing articles, the new-groups request and command lines.
#pragma once

#include <string>

#include "news/state.h"

// Posts every spool/n????.out, then deletes the posted files unless
// $KEEP_BUF: is set.
void post_all(NewsState& s);
// Posts one file; true when the server took it.
bool post_article(NewsState& s, const std::string& path);
// NEWGROUPS since the group file's date; new groups are appended to it.
void ask_new_groups(NewsState& s);
// Runs a command line of the configuration file ("$" removed).
void run_command_line(NewsState& s, const std::string& text);
