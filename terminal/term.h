// zm_term: the terminal on the network link. Typed keys go to the remote
// host, received bytes to the screen; the two VT status queries are answered
// (vt_replies.h); ALT-E and ALT-B switch the link's local echo and binary
// mode, ALT-Q sends the next key as one byte, F1 shows the help, ALT-X ends.
#pragma once

#include <functional>

#include "link/link.h"
#include "terminal/vt_replies.h"

// The start parameter from the command line: the code of its first
// character AND 3 (1, 2 and 3 give themselves, 0 and 4 give 0); 0 when the
// command line is empty.
int term_start_parameter(int argc, char** argv);

// Runs the terminal on `link` until ALT-X (or until no key can come
// any more and the server has closed). `server_echoes` says whether the
// server echoes what it receives: local echo is kept off while it does,
// whatever the start parameter and ALT-E ask for. Returns the exit code: 0.
int term_session(Link& link, int start_parameter, const std::function<bool()>& server_echoes);

// Up, Left, Right, Down, Ins and Del (extended codes 72, 75, 77, 80, 82,
// 83) go out as 0 and the code; true when `code` was one of them.
bool term_send_cursor_key(Link& link, int code);
// ALT-Q: a taller cursor while the next key is waited for; its low eight
// bits go out on `link` as one byte. Returns that byte, or -1 when no key
// can come any more (nothing is sent then).
int term_quote_next_key(Link& link);

// What to do with a received byte `first`: fed to `vt`, and while it opens a
// sequence the next bytes are waited for on `link`. During that wait
// a key is taken and dropped; the key ESC gives up the wait, and then the
// bytes gathered (with one that came in the same try) are shown as they
// came; so are they when the server has closed. A cursor position report
// gives the position the screen layer records.
VtOutput vt_receive(Link& link, VtReplies& vt, int first, bool escapes);
