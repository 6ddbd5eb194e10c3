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
    "  -S, --check     checks the set-up: connects, TLS, logs in, shows what the\n"
    "                  server offers, quits; nothing is fetched or sent, no lock\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads and rewrites zm_nntp.rc and its group file zm_nntp.grp; posts and deletes\n"
    "spool/n????.out; writes spool/n????.msg, spool/active and the reply files of\n"
    "command lines; holds zm.lck while it runs.\n"
    "TLS lines of zm_nntp.rc: $tls: (starttls, implicit, off), $tls_ca:,\n"
    "$tls_fingerprint: sha256:.., $tls_host:, $tls_verify:. Login lines:\n"
    "$authinfo_user:, $authinfo_pass: or $authinfo_pass_command:,\n"
    "$authinfo_plaintext:.\n"
    "Exit codes: 0 done, 1 link failed, 2 refused, 3 items left, 4 local failure,\n"
    "5 another session works here.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  bool check = false;  // -S: the set-up checked, nothing fetched or sent
  argc = take_flag(argc, argv, argc - 1, "-S", "--check", &check);
  int usage = check_command_line("zm_nntp", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  plat::DirLock lock;
  // A check writes nothing: it needs no lock (and runs beside a session).
  if (!check)
    if (ExitCode locked = take_directory_lock(lock, "zm_nntp")) return locked;
  if (!link_present("zm_nntp", 119)) return kExitLink;
  InheritedLink inherited;
  NewsState s(inherited.link());
  s.check = check;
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
    std::string why = link_fault(s.net.link());
    if (!why.empty()) show(why);
    error_display(e, link_failure_cause(s.net.link()));
  }
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  plat::con_summary("zm_nntp: " + std::to_string(s.articles) + (s.articles == 1 ? " article" : " articles") +
                    " fetched (" + std::to_string(s.bytes) + " bytes); exit code " +
                    std::to_string(s.status.code()));
  return s.status.code();
}
