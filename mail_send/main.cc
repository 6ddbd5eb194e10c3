// zm_smtp [CONFIGURATION FILE]
//
// Delivers every spool/m????.out to the SMTP server at the other end of the
// network link, deleting each file as the server accepts it (unless
// "keepBuf:" is set), says QUIT and ends. Settings come from zm_tcp.cfg or
// the file named on the command line. The exit code is one of client/
// exit_code.h: 0 when every file was delivered.
#include "client/exit_code.h"
#include "platform/console.h"
#include "mail_send/sender.h"
#include "spool/config.h"

int main(int argc, char** argv) {
  plat::DirLock lock;
  if (ExitCode locked = take_directory_lock(lock, "zm_smtp")) return locked;
  SmtpState s;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = smtp_session(s);
  s.message.close();
  if (e != ClientError::kNone) error_display(e);
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  return s.status.code();
}
