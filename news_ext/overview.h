// The overview of a group (GROUP, then XOVER through the overview filter)
// and the "%" lines of zm_nntp.rc: the kill file and its settings,
// "overview" and "newgroups".
#pragma once

#include <string>

#include "news_ext/store.h"

namespace nx {

struct State;

// The highest article number a reply may give (32 bits).
constexpr long kMaxArticle = 2147483647L;

// The numbers of a GROUP reply "211 n f l": the count, the first and the
// last article; each 0 when the reply does not give it. A word that is not
// a number from 0 to kMaxArticle ends the reading there.
void group_numbers(const std::string& reply, long* n, long* f, long* l);

// Selects `group` and reads its overview from `pointer` on (a negative
// pointer counts back from the last article) into `path` in `mode` (into
// `batch` when given). False when the group, the overview or the store
// failed, or nothing is new.
bool get_overview(State& s, const std::string& path, const std::string& group, long pointer,
                  Mode mode, BatchWriter* batch = nullptr);

// Runs the "%" line `*line` and puts the line as it is to be kept there.
void percent_command(State& s, std::string* line);

}  // namespace nx
