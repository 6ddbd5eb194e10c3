// zm_nntp [CONFIGURATION FILE]
//
// One news session over the network link: posts spool/n????.out, asks for
// new groups, fetches the new articles of every group line of zm_nntp.rc
// into rnews batches spool/n????.msg (listed in spool/active), runs the
// command lines, saves the new pointers in zm_nntp.rc after every group and
// quits. The exit code is one of client/exit_code.h: 0 when every step
// succeeded.
#include <string>

#include "platform/command_line.h"
#include "client/exit_code.h"
#include "platform/link_env.h"
#include "platform/console.h"
#include "client/screen.h"
#include "link/inherited_link.h"
#include "news/config.h"
#include "news/session.h"
#include "platform/clock.h"

namespace {

const char kUsage[] =
    "Usage: zm_nntp [FILE]\n"
    "Fetches and posts news in one NNTP session over the network link that\n"
    "tcpport hands over: tcpport SERVER 119 zm_nntp [FILE], or OPENTCP in a script.\n"
    "  FILE            the news configuration file instead of zm_nntp.rc (the\n"
    "                  whole command line is its name)\n"
    "  --help, -h, /?  shows this text\n"
    "Reads and rewrites zm_nntp.rc and its group file zm_nntp.grp; posts and deletes\n"
    "spool/n????.out; writes spool/n????.msg, spool/active and the reply files of\n"
    "command lines; holds zm.lck while it runs.\n"
    "Exit codes: 0 done, 1 link failed, 2 refused, 3 items left, 4 local failure,\n"
    "5 another session works here.\n";

}  // namespace

int main(int argc, char** argv) {
  int usage = check_command_line("zm_nntp", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  plat::DirLock lock;
  if (ExitCode locked = take_directory_lock(lock, "zm_nntp")) return locked;
  if (!link_present("zm_nntp", 119)) return kExitLink;
  InheritedLink inherited;
  NewsState s(inherited.link());
  s.start_ms = plat::monotonic_ms();
  s.last_article_ms = s.start_ms;
  if (argc > 1) {
    s.rc_file = argv[1];
    for (int i = 2; i < argc; ++i) s.rc_file += std::string(" ") + argv[i];
  }
  read_settings(s);
  ClientError e = news_session(s);
  if (e != ClientError::kNone) error_display(s.net.link(), e);
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  return s.status.code();
}
