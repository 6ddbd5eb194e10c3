// zm_inbox [CONFIGURATION FILE]
//
// Fetches every message of the POP3 mailbox at the other end of the network
// link into spool/m????.msg (deleting it on the server once its file is
// complete, unless "keepMail:" is set), or writes a listing of the mailbox
// ("ListOnly:"). Settings come from zm_tcp.cfg or the file named on the
// command line. The exit code is always 0.
#include <string>

#include "link/link.h"
#include "mail_fetch/fetcher.h"
#include "platform/file.h"
#include "spool/config.h"

namespace {

std::string setting(Pop3State& s, const char* key) {
  std::string v;
  if (!cfg_get(s.config_file, key, &v)) pop3_fail(s, ClientError::kProgram);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Pop3State s;
  s.config_file = config_file_from_args(argc, argv);
  long timeout = cfg_number(setting(s, "timeout:"));
  if (timeout != 0) link_set_timeout(static_cast<uint16_t>(seconds_to_ticks(timeout)));
  std::string user = setting(s, "user:");
  s.login = user.substr(0, user.find('@'));
  s.password = setting(s, "pass:");
  std::string pattern = setting(s, "infile:");
  if (!pattern.empty()) s.pattern = pattern;
  s.keep_mail = cfg_number(setting(s, "keepMail:")) != 0;
  s.list_file = setting(s, "ListOnly:");
  if (!s.password.empty() && plat::readable_by_others(s.config_file))
    show("Warning: " + s.config_file + " holds your password and can be read by other users"
         " (chmod 600 " + s.config_file + ")");

  std::string greeting;
  if (!read_line(&greeting)) pop3_fail(s, ClientError::kDataLink);
  show(greeting);
  if (greeting.compare(0, 3, "+OK") == 0 && !s.login.empty() && !s.password.empty())
    mailbox_dialogue(s);
  closing_step("\nQUIT... ");
  return 0;
}
