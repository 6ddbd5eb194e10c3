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
    "  --help, -h, /?  shows this text\n"
    "Reads zm_tcp.cfg; sends spool/m????.out and deletes each one the server\n"
    "accepts (unless keepBuf: is set); holds zm.lck while it runs.\n"
    "Exit codes: 0 done, 1 link failed, 2 refused, 3 items left, 4 local failure,\n"
    "5 another session works here.\n";

}  // namespace

int main(int argc, char** argv) {
  int usage = check_command_line("zm_smtp", kUsage, argc - 1, argv);
  if (usage >= 0) return usage;
  plat::DirLock lock;
  if (ExitCode locked = take_directory_lock(lock, "zm_smtp")) return locked;
  if (!link_present("zm_smtp", 25)) return kExitLink;
  InheritedLink inherited;
  SmtpState s(inherited.link());
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = smtp_session(s);
  s.message.close();
  if (e != ClientError::kNone) error_display(s.net.link(), e);
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  return s.status.code();
}
