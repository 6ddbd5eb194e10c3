// Posting the outgoing articles, the new-groups request and command lines.
// Each returns false on a link failure (the posting: kDataLink); an
// outgoing file that cannot be read to its end is a local failure (kProgram,
// its reason shown), ended before the article's end line so that the
// server posts nothing of it.
#pragma once

#include <string>

#include "client/error_display.h"
#include "news/state.h"

// Posts every spool/n????.out, then deletes the posted files unless
// $KEEP_BUF: is set.
[[nodiscard]] ClientError post_all(NewsState& s);
// Posts one file; `*posted` tells whether the server took it.
[[nodiscard]] ClientError post_article(NewsState& s, const std::string& path, bool* posted);
// NEWGROUPS since the group file's date; new groups are appended to it.
[[nodiscard]] bool ask_new_groups(NewsState& s);
// Runs a command line of the configuration file ("$" removed).
[[nodiscard]] bool run_command_line(NewsState& s, const std::string& text);
