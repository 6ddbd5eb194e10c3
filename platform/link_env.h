// What the redirector tells a client about its connection, besides the
// descriptor and the modes: whether TLS runs from the first byte ("1"), and
// the host name connected to (the name the server's certificate must carry).
// And the test every client makes first: whether it has a connection at all.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/netfd.h"

constexpr const char* kLinkTlsVariable = "ZM_LINK_TLS";
constexpr const char* kLinkHostVariable = "ZM_LINK_HOST";

// Whether the client was handed a network link: ZM_LINK_FD names an open
// descriptor. Without one nothing can come of the session, so the client
// says so in one line on the screen ("No network link: zm_nntp runs behind
// tcpport (tcpport SERVER 119 zm_nntp) or OPENTCP in a zm_run script") and
// ends at once with its link-failure code, before it reads or writes a
// file. `port` is the client's usual port (23, the terminal's, has a host
// at the other end rather than a server); `opentcp` whether zm_run's
// OPENTCP knows the client.
inline bool link_present(const char* program, int port, bool opentcp = true) {
  if (plat::inherited_link_fd() >= 0) return true;
  std::string line = std::string("No network link: ") + program + " runs behind tcpport (tcpport " +
                     (port == 23 ? "HOST " : "SERVER ") + std::to_string(port) + " " + program + ")";
  if (opentcp) line += " or OPENTCP in a zm_run script";
  plat::ConLoud loud;  // an error: shown when quiet too
  plat::con_puts(line + "\n");
  plat::con_flush();
  return false;
}
