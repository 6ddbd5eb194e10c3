// The walk through zm_nntp.rc: group lines fetched, "%" and "$" lines run,
// every line written back as it then stands.
#pragma once

namespace nx {

struct State;

void process_newsrc(State& s);

}  // namespace nx
