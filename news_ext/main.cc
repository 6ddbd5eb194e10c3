// zm_nntpx [-p...] [SETTINGS FILE]
//
// The extended news client: one session with the news server on the link it
// inherited. Posts the rnews batches spool/n????.out, fetches the articles
// the getfile names, then the groups of zm_nntp.rc through their overview,
// a kill file and the message-id history, into spool/n????.msg (listed in
// spool/active), and quits. Exit code 0, or 255 when the server refused the
// session.
#include <string>
#include <vector>

#include "news_ext/nntpx.h"
#include "platform/channel.h"
#include "platform/netfd.h"

int main(int argc, char** argv) {
  plat::FdChannel channel(plat::inherited_link_fd());
  std::vector<std::string> args(argv + 1, argv + argc);
  nx::Session session(channel, args);
  return session.run();
}
