// The news client's configuration file (zm_nntp.rc), its group file, and
// the walk through the configuration file that drives a session.
#pragma once

#include <string>

#include "news/state.h"

// The group file that belongs to a configuration file: its name up to the
// first "." of its last part, then ".grp" (".gr" when the name itself ends in
// ".grp" from that dot on).
std::string group_file_name(const std::string& rc_file);

// Start-up: writes the default configuration file and the group file when
// they are missing or empty, reads the since value and the start-up keys.
void read_settings(NewsState& s);

// The session's walk through the configuration file: the new-groups
// request, settings, command lines and group lines in file order, then the
// rewrite of the file with the new pointers, in one step. False on a link
// failure (the file is then left as it was).
[[nodiscard]] bool process_configuration(NewsState& s);
