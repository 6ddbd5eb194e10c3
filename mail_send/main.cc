// zm_smtp [CONFIGURATION FILE]
//
// Delivers every spool/m????.out to the SMTP server at the other end of the
// network link, deletes the accepted files (unless "keepBuf:" is set), says
// QUIT and ends. Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is always 0.
#include "mail_send/sender.h"
#include "spool/config.h"

int main(int argc, char** argv) {
  SmtpState s;
  s.config_file = config_file_from_args(argc, argv);
  ClientError e = read_settings(s);
  if (e == ClientError::kNone) e = smtp_session(s);
  s.message.close();
  if (e != ClientError::kNone) error_display(e);
  return 0;
}
