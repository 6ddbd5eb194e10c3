// zm_nntp [CONFIGURATION FILE]
//
// One news session over the network link: posts spool/n????.out, asks for
// new groups, fetches the new articles of every group line of zm_nntp.rc
// into rnews batches spool/n????.msg (listed in spool/active), runs the
// command lines, saves the new pointers in zm_nntp.rc after every group and
// quits. The exit code is one of client/exit_code.h: 0 when every step
// succeeded.
#include <string>

#include "client/exit_code.h"
#include "platform/console.h"
#include "client/screen.h"
#include "link/link.h"
#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  plat::DirLock lock;
  if (ExitCode locked = take_directory_lock(lock, "zm_nntp")) return locked;
  NewsState s;
  s.start_ms = plat::monotonic_ms();
  s.last_article_ms = s.start_ms;
  if (argc > 1) {
    s.rc_file = argv[1];
    for (int i = 2; i < argc; ++i) s.rc_file += std::string(" ") + argv[i];
  }
  read_settings(s);
  ClientError e = news_session(s);
  if (e != ClientError::kNone) {
    // A failure of the link's own (corrupt compressed data, say) says why.
    std::string why = link_fault();
    if (!why.empty()) show(why);
    error_display(e);
  }
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  return s.status.code();
}
