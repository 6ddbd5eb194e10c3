// zm_inbox [CONFIGURATION FILE]
//
// Fetches every message of the POP3 mailbox at the other end of the network
// link into spool/m????.msg (deleting it on the server once its file is
// complete, unless "keepMail:" is set), or writes a listing of the mailbox
// ("ListOnly:"). Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is always 0.
#include "mail_fetch/fetcher.h"
#include "spool/config.h"

int main(int argc, char** argv) {
  Pop3State s;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = pop3_session(s);
  s.file.close();  // what was written stays
  if (e != ClientError::kNone) error_display(e);
  return 0;
}
