// zm_smtp [CONFIGURATION FILE]
//
// Delivers every spool/m????.out to the SMTP server at the other end of the
// network link, deleting each file as the server accepts it (unless
// "keepBuf:" is set), says QUIT and ends. Settings come from zm_tcp.cfg or
// the file named on the command line. The exit code is one of client/
// exit_code.h: 0 when every file was delivered.
#include "platform/command_line.h"
#include "client/exit_code.h"
#include "platform/link_env.h"
#include "link/inherited_link.h"
#include "platform/console.h"
#include "mail_send/sender.h"
#include "spool/config.h"

namespace {

const char kUsage[] =
    "Usage: zm_smtp [FILE]\n"
    "Sends the outgoing mail by SMTP over the network link that tcpport hands\n"
    "over: tcpport SERVER 25 zm_smtp [FILE], or OPENTCP in a script.\n"
    "  FILE            the settings file instead of zm_tcp.cfg (the whole command\n"
    "                  line is its name)\n"
    "  -S, --check     checks the set-up: connects, TLS, logs in, shows what the\n"
    "                  server offers, quits; nothing is fetched or sent, no lock\n"
    "  -q, --quiet     only errors and one summary line\n"
    "  --version       shows the version\n"
    "  --help, -h, /?  shows this text\n"
    "Reads zm_tcp.cfg; sends spool/m????.out and deletes each one the server\n"
    "accepts (unless keepBuf: is set); holds zm.lck while it runs.\n"
    "TLS keys: tls: (starttls, implicit, off), tls_ca:, tls_fingerprint: sha256:..,\n"
    "tls_host:, tls_verify:. Login keys: user: (the sender), smtp_auth: (auto,\n"
    "SCRAM-SHA-256, PLAIN, LOGIN, OAUTHBEARER, XOAUTH2), smtp_login:, smtp_password:\n"
    "or smtp_password_command: (else pass:, pass_command:), oauth_token_command:,\n"
    "smtp_auth_plaintext:.\n"
    "Exit codes: 0 done, 1 link failed, 2 refused, 3 items left, 4 local failure,\n"
    "5 another session works here.\n";

}  // namespace

int main(int argc, char** argv) {
  argc = take_quiet_option(argc, argv, argc - 1);
  bool check = false;  // -S: the set-up checked, nothing fetched or sent
  argc = take_flag(argc, argv, argc - 1, "-S", "--check", &check);
  int usage = check_command_line("zm_smtp", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  plat::DirLock lock;
  // A check writes nothing: it needs no lock (and runs beside a session).
  if (!check)
    if (ExitCode locked = take_directory_lock(lock, "zm_smtp")) return locked;
  if (!link_present("zm_smtp", 25)) return kExitLink;
  InheritedLink inherited;
  SmtpState s(inherited.link());
  s.check = check;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = smtp_session(s);
  s.message.close();
  if (e != ClientError::kNone) error_display(e, link_failure_cause(inherited.link()));
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  plat::con_summary("zm_smtp: " + std::to_string(s.sent.size()) + (s.sent.size() == 1 ? " mail" : " mails") +
                    " sent; exit code " + std::to_string(s.status.code()));
  return s.status.code();
}
