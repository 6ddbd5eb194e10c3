// The run limits and the key menu, checked after every article reply.
#pragma once

#include "news/state.h"

// Ends the fetch (fetch control quit) when more than $msg_max: articles
// were stored or the time limit has passed; otherwise takes a waiting key:
// Escape opens the menu Q(uit), S(kip group), F(irst: *ptr = first - 1),
// L(ast: *ptr = last) or Enter (an article number, or a negative count from
// `last`). Sets the fetch control; a fetch already told to quit stays so.
void check_keys_and_limits(NewsState& s, long* ptr, long first, long last);

// Whether the time limit ($t_max:) has passed while a listing comes in (an
// XOVER listing, a new-groups list): then "TIMELIMIT EXCEEDED!" is shown,
// the fetch told to quit and the session marked to quit without reading
// the rest of the listing, which may never end.
bool listing_out_of_time(NewsState& s);
