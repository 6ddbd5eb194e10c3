// Fetching the new articles of one group into an rnews batch in spool: by
// the overview (XOVER, then pipelined ARTICLE n) or step by step (STAT, then
// pipelined ARTICLE/NEXT pairs). Each takes a trimmed group line, puts the
// new pointer into `*line` when the group got one, may set the fetch
// control, and returns false on a link failure.
#pragma once

#include <string>

#include "news/state.h"

[[nodiscard]] bool fetch_by_overview(NewsState& s, std::string* line);
[[nodiscard]] bool fetch_by_step(NewsState& s, std::string* line);
