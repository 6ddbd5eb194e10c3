// zm_tnrun [SCRIPT]
//
// Runs a script (zm_tnrun.cfg in the current directory by default) against
// the remote host at the other end of the network link that tcpport hands
// over: SEND writes to the link, WAIT and $INPUT read from it, TERMINAL
// hands it to the user. The exit code is 0 on every way out.
#include <string>

#include "link/link.h"
#include "link/tcp_channel.h"
#include "link/telnet_channel.h"
#include "platform/netfd.h"
#include "remote_runner/remote.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  int fd = plat::inherited_link_fd();
  link_line().connected = fd >= 0;
  TcpChannel connection(fd);
  TelnetChannel channel(connection);
  Link link(channel, plat::inherited_link_modes());
  link_use(&link);
  int code = run_remote(line);
  link_use(nullptr);
  return code;
}
