// The fetch of one group line of zm_nntp.rc: the overview article, then the
// articles of the fetch list with ARTICLE requests sent ahead, and the
// keyboard menu between articles.
#pragma once

#include <cstddef>
#include <string>

#include "news_ext/state.h"

namespace nx {

// Fetches the group of the group line `*line` and puts the line with its
// new pointer there.
void fetch_group(State& s, std::string* line);

// The keyboard menu after an article; Enter may move `*next`, the entry
// requested next. The key state it leaves.
KeyState check_keys(State& s, size_t* next);

}  // namespace nx
