// zm_nntpx [-p...] [SETTINGS FILE]
//
// The extended news client: one session with the news server on the link it
// inherited. Posts the rnews batches spool/n????.out, fetches the articles
// the getfile names, then the groups of zm_nntp.rc through their overview,
// a kill file and the message-id history, into spool/n????.msg (listed in
// spool/active), and quits. Exit code 0, 255 when the server refused the
// session, or 5 when another session holds the directory's lock.
#include <string>
#include <vector>

#include <cstdio>

#include "news_ext/nntpx.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "platform/netfd.h"

int main(int argc, char** argv) {
  // One session a directory (run from a zm_run script it works under the
  // runner's lock).
  plat::DirLock lock;
  std::string holder;
  plat::DirLock::Result r = lock.take("zm_nntpx", &holder);
  if (r != plat::DirLock::Result::kTaken) {
    plat::con_puts(plat::lock_message(r, holder) + "\n");
    plat::con_flush();
    return r == plat::DirLock::Result::kHeld ? plat::kLockedExitCode : 255;
  }
  plat::FdChannel channel(plat::inherited_link_fd());
  std::vector<std::string> args(argv + 1, argv + argc);
  nx::Session session(channel, args);
  return session.run();
}
