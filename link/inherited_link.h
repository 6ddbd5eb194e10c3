// The link a program inherited from the redirector: the connection named by
// ZM_LINK_FD (none: every read finds it closed), its telnet side over it, and
// the link over that in the start modes of ZM_LINK_MODE. `main` makes it and
// hands link() to the program's state.
#pragma once

#include "link/link.h"
#include "link/tcp_channel.h"
#include "link/telnet_channel.h"

class InheritedLink {
 public:
  InheritedLink();
  InheritedLink(const InheritedLink&) = delete;
  InheritedLink& operator=(const InheritedLink&) = delete;

  Link& link() { return link_; }
  // Whether there is a connection at all.
  bool connected() const { return connection_.fd() >= 0; }
  // Whether the server echoes what it receives (telnet_channel.h).
  bool server_echoes() const { return telnet_.server_echoes(); }

 private:
  TcpChannel connection_;
  TelnetChannel telnet_;
  Link link_;
};
