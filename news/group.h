// What both ways of fetching a group share: the group and pointer rules,
// the batch entry of one article, and the end of the group (its active line
// and the group line written back).
#pragma once

#include <string>

#include "news/state.h"

struct Group {
  std::string name;
  std::string batch;       // its batch file in spool, "n0007.msg"
  long s = 0, f = 0, l = 0;  // working pointer; first and last article
  bool stored_any = false;   // an entry went into the batch
  long last_stored = 0;      // the article of the last entry
  bool write_failed = false; // the batch could not be written
};

// The next batch file name: one more than the highest spool/n????.msg. On
// failure (no spool, no free number) it says so, sets the fetch control to
// quit and returns false.
bool next_batch_name(NewsState& s, std::string* name);

// GROUP and the pointer rules, for a trimmed group line: `*g` gets the name,
// the batch, and s, f and l. `*taken` is false when the group is left out
// (an empty line, a refusal, no batch name). False on a link failure.
[[nodiscard]] bool start_group(NewsState& s, const std::string& line, Group* g, bool* taken);

// Shows the article reply at column 15: the text behind its code, cut to 60
// characters and ended after its first ">".
void show_article_reply(const std::string& reply);

// Reads the text of article g->s from the link into a new entry of the
// group's batch, written whole once the text has arrived (a text cut short
// by the link keeps every byte that arrived). A failed write leaves the
// batch as it was, says so and sets the fetch control to quit.
void store_article(NewsState& s, Group* g);

// Reads a text up to its end line without storing it, showing the count.
void discard_text(NewsState& s);

// The end of a group: its active line, then `*line` becomes the group name
// and its new pointer. When the batch could not be written the pointer is
// the last article stored (the line stays as it was when there is none);
// when the active line cannot be written the group's batch is removed and
// the line stays as it was, so the next run fetches the group again. Both
// failures end the fetch.
void finish_group(NewsState& s, Group& g, std::string* line);
