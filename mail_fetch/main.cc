// zm_inbox [CONFIGURATION FILE]
//
// Fetches every message of the POP3 mailbox at the other end of the network
// link into spool/m????.msg (deleting it on the server once its file is
// complete, unless "keepMail:" is set), or writes a listing of the mailbox
// ("ListOnly:"). Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is one of client/exit_code.h: 0 when every
// message was fetched.
#include "platform/command_line.h"
#include "client/exit_code.h"
#include "platform/link_env.h"
#include "link/inherited_link.h"
#include "platform/console.h"
#include "mail_fetch/fetcher.h"
#include "spool/config.h"

namespace {

const char kUsage[] =
    "Usage: zm_inbox [FILE]\n"
    "Fetches the mailbox by POP3 over the network link that tcpport hands over:\n"
    "tcpport SERVER 110 zm_inbox [FILE], or OPENTCP in a script.\n"
    "  FILE            the settings file instead of zm_tcp.cfg (the whole command\n"
    "                  line is its name)\n"
    "  -S, --check     checks the set-up: connects, TLS, logs in, shows what the\n"
    "                  server offers, quits; nothing is fetched or sent, no lock\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads zm_tcp.cfg; writes each mail as spool/m????.msg (through\n"
    "spool/m????.msg.$$$), the ids of stored mail in zm_inbox.ids, or the listing\n"
    "file of ListOnly:; holds zm.lck while it runs.\n"
    "TLS keys: tls: (starttls, implicit, off), tls_ca:, tls_fingerprint: sha256:..,\n"
    "tls_host:, tls_verify:. Login keys: user:, pop_login:, pass: or pass_command:,\n"
    "pop_auth: (auto, SCRAM-SHA-256, PLAIN, LOGIN, OAUTHBEARER, XOAUTH2; empty:\n"
    "USER/PASS), oauth_token_command:, pop_auth_plaintext:.\n"
    "Exit codes: 0 done, 1 link failed, 2 refused, 3 items left, 4 local failure,\n"
    "5 another session works here.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  bool check = false;  // -S: the set-up checked, nothing fetched or sent
  argc = take_flag(argc, argv, argc - 1, "-S", "--check", &check);
  int usage = check_command_line("zm_inbox", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  plat::DirLock lock;
  // A check writes nothing: it needs no lock (and runs beside a session).
  if (!check)
    if (ExitCode locked = take_directory_lock(lock, "zm_inbox")) return locked;
  if (!link_present("zm_inbox", 110)) return kExitLink;
  InheritedLink inherited;
  Pop3State s(inherited.link());
  s.check = check;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = pop3_session(s);
  s.file.close();
  if (e != ClientError::kNone) error_display(e, link_failure_cause(inherited.link()));
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  plat::con_summary("zm_inbox: " + std::to_string(s.stored) + (s.stored == 1 ? " mail" : " mails") +
                    " fetched into spool; exit code " + std::to_string(s.status.code()));
  return s.status.code();
}
