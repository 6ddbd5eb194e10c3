// zm_smtp [CONFIGURATION FILE]
//
// Delivers every spool/m????.out to the SMTP server at the other end of the
// network link, deletes the accepted files (unless "keepBuf:" is set), says
// QUIT and ends. Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is always 0.
#include <string>

#include "link/link.h"
#include "link/sys.h"
#include "mail_send/address.h"
#include "mail_send/sender.h"
#include "platform/file.h"
#include "spool/config.h"

namespace {

std::string setting(SmtpState& s, const char* key) {
  std::string v;
  if (!cfg_get(s.config_file, key, &v)) smtp_fail(s, ClientError::kProgram);
  return v;
}

void greet(SmtpState& s) {
  std::string line;
  if (!read_line(&line)) smtp_fail(s, ClientError::kDataLink);
  show(line);
  if (s.helo.empty()) return;
  if (!send_line("HELO " + s.helo)) smtp_fail(s, ClientError::kDataLink);
  do {
    if (!read_line(&line)) smtp_fail(s, ClientError::kDataLink);
    show(line);
  } while (reply_code(line) == 220);
  if (reply_code(line) != 250) smtp_fail(s, ClientError::kHelo);
}

}  // namespace

int main(int argc, char** argv) {
  SmtpState s;
  s.config_file = config_file_from_args(argc, argv);
  long timeout = cfg_number(setting(s, "timeout:"));
  if (timeout != 0) link_set_timeout(static_cast<uint16_t>(seconds_to_ticks(timeout)));
  s.keep_files = cfg_number(setting(s, "keepBuf:")) != 0;
  std::string user = setting(s, "user:");
  std::string pop_server = setting(s, "pop_server:");
  s.sender_from_header = cfg_number(setting(s, "$msg_from:")) != 0;
  s.keep_date_lines = cfg_number(setting(s, "$msg_date:")) != 0;
  s.sender = sender_address(user, pop_server);
  s.helo = setting(s, "HELO:");
  std::string mailer = setting(s, "x-mailer:");
  if (!mailer.empty()) s.mailer = mailer;

  greet(s);

  int status = 0;
  FindRecord rec;
  rec.pattern = "spool/m????.out";
  for (int32_t size = sys_find_first(rec, kFindNormalFiles); size > 0 && status >= 0;
       size = sys_find_next(rec)) {
    show("Sending: " + rec.name);
    status = send_message(s, "spool/" + rec.name);
    if (status == kAccepted)
      s.sent.push_back(rec.name);
    else
      show("\a!! MAIL NOT SENT !! Edit or delete spool\\" + rec.name);
  }
  if (!s.keep_files) {
    for (const std::string& name : s.sent) {
      std::string label = "Deleting:";
      label.resize(14, ' ');
      show(label + name);
      if (plat::remove_file("spool/" + name) != 0) smtp_fail(s, ClientError::kProgram);
    }
  }
  if (status < 0) smtp_fail(s, ClientError::kUnexpectedReply);
  closing_step("Quit...  \n");
  return 0;
}
