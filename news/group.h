// What both ways of fetching a group share: the group and pointer rules,
// the batch entry of one article, and the end of the group (its batch named
// and listed in active, the group line written back).
#pragma once

#include <string>

#include "news/state.h"
#include "spool/batch.h"

struct Group {
  std::string name;
  std::string batch;         // its batch file in spool, "n0007.msg"
  long s = 0, f = 0, l = 0;  // working pointer; first and last article
  // The pointer the group line gets: the last article stored whole or
  // passed over on purpose (too long, no longer on the server, a pointer
  // typed in the menu); `moved` when there is one.
  long saved = 0;
  bool moved = false;
  long whole = 0;            // entries stored this run
  BatchWriter writer;        // the batch in progress
  bool write_failed = false; // the batch could not be written
};

// The next batch file name: one more than the highest spool/n????.msg and
// than the highest batch spool/active names. On failure (no spool, no free
// number) it says so, sets the fetch control to quit and returns false.
bool next_batch_name(NewsState& s, std::string* name);

// GROUP and the pointer rules, for a trimmed group line: `*g` gets the name,
// the batch, and s, f and l. `*taken` is false when the group is left out
// (an empty line, a refusal, no batch name). False on a link failure.
[[nodiscard]] bool start_group(NewsState& s, const std::string& line, Group* g, bool* taken);

// Shows the article reply at column 15: the text behind its code, cut to 60
// characters and ended after its first ">".
void show_article_reply(const std::string& reply);

// A reply that makes no sense: shown with a bell and "Mist, der Server
// spinnt!", and noted for the exit code.
void server_confused(NewsState& s, const std::string& reply);

// Moves the pointer to `article`, stored whole or passed over on purpose.
void pointer_to(Group* g, long article);

enum class Stored {
  kWhole,       // the entry is in the batch
  kWriteFailed, // the disk failed: said, the fetch told to quit
  kLinkFailed,  // the text was cut short (a cut, a stall, Ctrl-C)
};
// Reads the text of article `article` from the link into a new entry of
// the group's batch, streamed as it arrives. An entry the disk could not
// take, or whose text was cut short, is cut off again: the batch holds
// whole entries only, and the pointer moves only with a whole one.
Stored store_article(NewsState& s, Group* g, long article);

// The texts still due when a group ends early, read and dropped. A
// terminal shows a line per article ("Discarding Articles...", its ordinal,
// its byte count at column 1); plain output one line for the whole drain,
// when it is over: the number of articles and their bytes.
class Drain {
 public:
  explicit Drain(NewsState& s) : s_(s) {}
  // The next article of the drain.
  void article();
  // Reads its text up to the end line. False when the link failed.
  bool text();
  // Its line is over.
  void article_end();
  // The drain is over.
  void finish();

 private:
  NewsState& s_;
  long articles_ = 0;
  long bytes_ = 0;
};

// The end of a group, also one ended by a link failure: `*line` becomes the
// group name and its new pointer when it moved; when the batch holds
// entries it gets its name and its active line, and the configuration file
// its new pointer, as one step that a killed run completes at the start of
// the next one (through the record kGroupEnd). When that step fails, the
// batch is dropped and the line stays as it was, so the next run fetches
// the group again; that ends the fetch.
void finish_group(NewsState& s, Group& g, std::string* line);

// The record of a group's end in progress: the configuration file's name,
// the active line, and the file's new content.
constexpr const char* kGroupEnd = "spool/news.job";
// Completes the end of a group that a killed run left (kGroupEnd), then
// drops what is left of a batch in progress. False (said) when it cannot be
// completed: the fetch must not start.
bool complete_unfinished_group(NewsState& s);
