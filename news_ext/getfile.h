// The getfile: articles asked for by message-id, fetched into one batch;
// the file is written back with "#Got: " before the ids fetched.
#pragma once

namespace nx {

struct State;

void fetch_getfile(State& s);

}  // namespace nx
