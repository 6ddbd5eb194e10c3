// zm_inbox [CONFIGURATION FILE]
//
// Fetches every message of the POP3 mailbox at the other end of the network
// link into spool/m????.msg (deleting it on the server once its file is
// complete, unless "keepMail:" is set), or writes a listing of the mailbox
// ("ListOnly:"). Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is one of client/exit_code.h: 0 when every
// message was fetched.
#include "client/exit_code.h"
#include "platform/console.h"
#include "mail_fetch/fetcher.h"
#include "spool/config.h"

int main(int argc, char** argv) {
  plat::DirLock lock;
  if (ExitCode locked = take_directory_lock(lock, "zm_inbox")) return locked;
  Pop3State s;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = pop3_session(s);
  s.file.close();
  if (e != ClientError::kNone) error_display(e);
  s.status.note(e);
  plat::con_flush();  // a session that ended without waiting shows its last lines
  return s.status.code();
}
