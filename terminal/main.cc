// zm_term [MODE DIGIT]
//
// An interactive terminal to the remote host at the other end of the network
// link. The first character of the command line, AND 3, is the start
// parameter: 0 (none) switches local echo on, 1 to 3 are handed to the mode
// control once. ALT-X ends it; F1 lists the keys. The exit code is 0.
#include "link/link.h"
#include "link/tcp_channel.h"
#include "link/telnet_channel.h"
#include "platform/netfd.h"
#include "terminal/term.h"

int main(int argc, char** argv) {
  int start = term_start_parameter(argc, argv);
  TcpChannel connection(plat::inherited_link_fd());
  TelnetChannel channel(connection);
  Link link(channel, plat::inherited_link_modes());
  link_use(&link);
  int code = term_session(start, [&channel] { return channel.server_echoes(); });
  link_use(nullptr);
  return code;
}
