// The status line of the fetch, on the bottom row of the screen.
#pragma once

#include "news/state.h"

// "Art.: n / remaining Bytes: n Time: seconds ( n/sec)" at row 25, column
// 15, the cursor put back where it was; nothing in the first second. Plain
// output gets the last one on a line of its own at the end of the run.
void status_line(NewsState& s);
