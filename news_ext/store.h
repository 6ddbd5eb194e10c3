// The text store of the extended news client: a reply's text (ended by
// ".") into a file, as an rnews entry written whole or not at all, or
// appended as it comes; and the batch files it writes into.
#pragma once

#include <string>

class BatchWriter;

namespace nx {

struct State;

// kRaw: the text appended as it comes (overview lists, new groups);
// kEntry: one rnews entry; kOverview: the overview article, an entry whose
// lines also pass the overview filter into the fetch list.
enum class Mode { kRaw, kEntry, kOverview };

// Reads the text of the reply that just came into `path` (with `batch`: as
// an entry of that batch in progress, `path` then naming it in messages);
// `expected` the bytes the overview announced (0: not known). True once
// the entry is whole on the disk; false after a failed read
// (s.link_failed) or write, the file then as it was. The text is read to
// its end in any case.
bool get_article(State& s, const std::string& path, long expected, Mode mode,
                 BatchWriter* batch = nullptr);

struct Step;

// Ends the batch in progress `batch` of a group or the getfile with `step`
// (step.h), its batch and active line left out when it holds no entry.
// False (logged) when it could not be written: nothing of it counts, and
// the files it names are as before.
bool commit_batch(State& s, BatchWriter* batch, Step step);

// The next batch file "spool/n????.msg" of the run: past every one in
// spool, every one spool/active names and every one this run handed out. False (logged) when the four
// digits are used up.
bool next_file(State& s, std::string* path);

// Cuts off the entry a run left half written at the end of a batch.
void drop_cut_entries(State& s);

}  // namespace nx
