#include "news_ext/session.h"

#include <cstdlib>

#include "news_ext/getfile.h"
#include "news_ext/log.h"
#include "news_ext/newsrc.h"
#include "news_ext/post.h"
#include "news_ext/settings.h"
#include "news_ext/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/netfd.h"
#include "platform/text.h"

namespace nx {

int send_cmd(State& s, const std::string& text) {
  int r = s.link.write(text + "\n");
  if (r < -8192) log_line(s, "!Error: timeout in send_cmd: 0x%s\n", hex4(r).c_str());
  return r;
}

int get_cmd(State& s, std::string* reply) {
  reply->clear();
  std::string line;
  int r = s.link.read_line(&line);
  if (r < 0) {
    if (r < -8192) log_line(s, "!Error: timeout in get_cmd: 0x%s\n", hex4(r).c_str());
    return r;
  }
  *reply = line;
  return r;
}

int run(State& s) {
  s.start_ms = plat::monotonic_ms();
  plat::LocalTime now = plat::local_time();
  s.start_epoch = epoch_of(now);
  s.start_text = date_text(now);

  read_settings_from(s, s.cfg, true);
  if (!s.settings.logfile.empty() && s.log.open(s.settings.logfile, plat::FileMode::kAppend) == 0)
    s.log.write(std::string(64, '-') + "\n");
  log_line(s, "*** zm_nntpx  v1.1  April 95 ***\n\n");
  log_line(s, "Started: %s\n", s.start_text.c_str());
  read_timeout(s);
  std::string greeting;
  get_cmd(s, &greeting);
  log_line(s, "%s\n", greeting.c_str());
  int code = plat::reply_code(greeting);
  if (code != 200 && code != 201) {
    quit(s);
    return kExitRefused;
  }
  for (const std::string& a : s.args) {
    if (starts_nocase(a, "-p")) continue;
    s.cfg = a;
  }
  read_settings_from(s, s.cfg, false);
  if (!s.history.open(s.settings.historyfile))
    log_line(s, "!Error could not open history file '%s'\n", s.settings.historyfile.c_str());
  drop_cut_entries(s);
  if (code == 200) post_outgoing(s);
  fetch_getfile(s);
  process_newsrc(s);
  quit(s);
  s.rules = KillRules();
  s.fetch_list.clear();
  return 0;
}

void quit(State& s) {
  s.log.close();
  s.history.close();
  log_line(s, "Quitting NNTP...\n");
  send_cmd(s, "QUIT");
  for (int i = 0; i < 5000; ++i) {
    if (plat::key_peek() >= 0) {
      plat::key_take();
      break;
    }
    int r = s.link.peek_read();
    if (r < -1) break;
    if (r == -1) plat::wait_input(s.link.wait_fd(), 1);
    show_running(i);
  }
  plat::con_puts("\n");
  plat::con_flush();
}

}  // namespace nx
