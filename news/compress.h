// Compression of the session (NNTP's COMPRESS DEFLATE), when zm_nntp.rc asks
// for it with "$compress: 1" and the server offers it.
#pragma once

#include "news/state.h"

// Asks CAPABILITIES; when the server lists COMPRESS with DEFLATE, sends
// COMPRESS DEFLATE and, on 206, switches the link to compression from the
// next byte on. A server that does not offer it, or refuses it, leaves the
// session uncompressed. False only when the link failed.
bool start_compression(NewsState& s);
