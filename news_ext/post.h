// Posting of the outgoing rnews batches spool/n????.out.
#pragma once

#include <string>

namespace nx {

struct State;

// Posts every outgoing batch in spool.
void post_outgoing(State& s);
// Posts the entries of the batch `path`: the file is deleted when all went
// through (unless keepbuf), else keeps the entries not posted. The last
// reply code (200 when the file held no entry).
int post_batch(State& s, const std::string& path);

}  // namespace nx
