// zm_term: the terminal on the network link. Typed keys go to the remote
// host, received bytes to the screen through the VT core (vt_terminal.h),
// which answers the host's queries; ALT-E and ALT-B switch the link's local
// echo and binary mode, ALT-Q sends the next key as one byte, F1 shows the
// help, ALT-X ends.
#pragma once

#include <functional>

#include "link/link.h"
#include "terminal/vt_terminal.h"

// The start parameter from the command line: the code of its first
// character AND 3 (1, 2 and 3 give themselves, 0 and 4 give 0); 0 when the
// command line is empty.
int term_start_parameter(int argc, char** argv);

// Runs the terminal on `link` until ALT-X (or until no key can come
// any more and the server has closed). `server_echoes` says whether the
// server echoes what it receives: local echo is kept off while it does,
// whatever the start parameter and ALT-E ask for. Returns the exit code: 0.
int term_session(Link& link, int start_parameter, const std::function<bool()>& server_echoes);

// ALT-Q: a taller cursor while the next key is waited for, which is then
// handed to `send` (zm_term and zm_tnrun send its low eight bits as one
// byte). Returns the key, or -1 when no key can come any more (`send` is
// not called then).
int term_quote_next_key(const std::function<void(int key)>& send);

// A network link as the host side of a terminal.
class LinkHost : public HostLine {
 public:
  // Over `link`, which must outlive it.
  explicit LinkHost(Link& link) : link_(link) {}
  int get() override;
  bool gone() override;
  void wait() override;

 private:
  Link& link_;
};

// The size of the screen followed by `vt` and told to the host on `link`
// when it differs from what the host was told last (the telnet window size:
// also a change made before the terminal started).
void term_follow_window(Link& link, VtTerminal& vt);
