// The link a program inherited from the redirector: the connection named by
// ZM_LINK_FD (none: every read finds it closed), its telnet side over it, and
// the link over that in the start modes of ZM_LINK_MODE. `main` makes it and
// hands link() to the program's state.
#pragma once

#include <string>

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
  // A terminal of `type`, `cols` by `rows` characters, uses the link: the
  // telnet side offers them (telnet_channel.h).
  void offer_terminal(const std::string& type, int cols, int rows) {
    telnet_.offer_terminal(type, cols, rows);
  }
  // Whether the server echoes what it receives (telnet_channel.h).
  bool server_echoes() const { return telnet_.server_echoes(); }

 private:
  TcpChannel connection_;
  TelnetChannel telnet_;
  Link link_;
};
