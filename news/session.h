// One news session, from the greeting to QUIT.
#pragma once

#include "client/error_display.h"
#include "news/state.h"

// Reads the greeting; with 200 posts the outgoing articles, with 200 or 201
// processes the configuration file; then QUIT. kNone, or kDataLink when the
// link failed (the configuration file is then left as it was; what was
// stored in spool stays).
ClientError news_session(NewsState& s);
