// Fetching the new articles of one group into an rnews batch in spool.
#pragma once

#include <string>

#include "news/state.h"

// The next batch file name: one more than the highest spool/n????.msg.
std::string next_batch_name(NewsState& s);

// Fetch one group line (trimmed) by the overview (XOVER, pipelined ARTICLE
// n) or step by step (STAT, then pipelined ARTICLE/NEXT pairs). `*line` gets
// the new pointer when the group got one; both may set the fetch control.
void fetch_by_overview(NewsState& s, std::string* line);
void fetch_by_step(NewsState& s, std::string* line);

// Reads one article text from the link into a new entry of the batch file.
void store_article(NewsState& s, const std::string& batch);

// The run limits and the keyboard, after each article reply.
void check_keys_and_limits(NewsState& s, long* ptr, long first, long last);
