#include "news_ext/session.h"

#include <cstdlib>

#include "news_ext/exchange.h"
#include "news_ext/getfile.h"
#include "news_ext/log.h"
#include "news_ext/newsrc.h"
#include "news_ext/post.h"
#include "news_ext/secure.h"
#include "news_ext/settings.h"
#include "news_ext/step.h"
#include "news_ext/store.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/names.h"
#include "platform/text.h"
#include "platform/wait.h"

namespace nx {

namespace {

// A server that broke a bound (a line past the maximum) ended the link:
// the log says why. True when it did.
bool log_fault(State& s) {
  if (s.link.fault().empty()) return false;
  log_line(s, "!Error: %s\n", s.link.fault().c_str());
  return true;
}

// The check of the set-up (-S), once the session is secured and logged in:
// what the server offers (its CAPABILITIES), then QUIT. The exit code.
int check_setup(State& s, int greeting_code) {
  std::string line;
  send_cmd(s, "CAPABILITIES");
  int r = get_cmd(s, &line);
  if (plat::reply_code(line) == 101) {
    log_line(s, "The server offers:\n");
    while ((r = get_cmd(s, &line)) >= 0 && line != ".") log_line(s, "  %s\n", line.c_str());
  } else if (r >= 0) {
    log_line(s, "The server offers no list (CAPABILITIES: %s): not offered\n", line.c_str());
  }
  bool failed = r < 0 || log_fault(s);
  if (failed)
    log_line(s, "!Error: the link failed during the check\n");
  else
    log_line(s, "Check: the server greets with %d (%s)%s%s; nothing posted or fetched\n", greeting_code,
             greeting_code == 200 ? "posting allowed" : "no posting", s.tls.on ? " over TLS" : "",
             s.auth_user.empty() ? "" : ("; logged in as " + s.auth_user).c_str());
  quit(s);
  return failed ? kExitRefused : 0;
}

}  // namespace

int run(State& s) {
  s.start_ms = plat::monotonic_ms();
  plat::LocalTime now = plat::local_time();
  s.start_epoch = epoch_of(now);
  s.start_text = date_text(now);

  read_settings_from(s, s.cfg, true);
  open_log(s);
  log_line(s, "*** zm_nntpx  v1.1  April 95 ***\n\n");
  log_line(s, "Started: %s\n", s.start_text.c_str());
  read_timeout(s);
  std::string text;
  settings_text(s.cfg, &text);
  if (!read_secure_settings(s, s.cfg, text)) {
    close_log(s);
    return kExitSettings;
  }
  // Once TLS is asked for, a failure ends the run with nothing more sent.
  if (!start_implicit_tls(s)) {
    close_log(s);
    return kExitRefused;
  }
  std::string greeting;
  get_cmd(s, &greeting);
  log_line(s, "%s\n", greeting.c_str());
  int code = plat::reply_code(greeting);
  if (code != 200 && code != 201) {
    log_fault(s);
    quit(s);
    return kExitRefused;
  }
  if (!secure_session(s)) {
    close_log(s);
    return kExitRefused;
  }
  // A check reads no settings file but zm_tcp.cfg and writes nothing.
  if (s.check) return check_setup(s, code);
  for (const std::string& a : s.args) {
    if (plat::begins_nocase(a, "-p")) continue;
    s.cfg = a;
  }
  read_settings_from(s, s.cfg, false);
  // What a killed run left: its last step completed, its batch in progress
  // dropped.
  std::string what;
  if (!complete_unfinished_step(&what)) {
    log_line(s, "!Error: cannot complete the last run's '%s' (%s): nothing is fetched\n", kStepRecord,
             what.c_str());
    quit(s);
    return kExitRefused;
  }
  if (!s.history.open(s.settings.historyfile))
    log_line(s, "!Error could not open history file '%s'\n", s.settings.historyfile.c_str());
  drop_cut_entries(s);
  if (code == 200) post_outgoing(s);
  fetch_getfile(s);
  process_newsrc(s);
  bool broken = log_fault(s);
  quit(s);
  s.rules = KillRules();
  s.fetch_list.clear();
  return broken ? kExitRefused : 0;
}

namespace {

// The text of the settings file `file`, or false after logging that it
// cannot be read, once for each of `keys` keys looked up in it.
bool run_settings_text(State& s, const std::string& file, int keys, std::string* text) {
  if (settings_text(file, text)) return true;
  for (int i = 0; i < keys; ++i)
    log_line(s, "!Error opening '%s' in %s\n", file.c_str(), plat::directory_looked_in(file).c_str());
  return false;
}

}  // namespace

void read_settings_from(State& s, const std::string& file, bool frame_keys) {
  static const struct {
    const char* key;
    std::string Settings::*field;
  } kTexts[] = {{"newsrc", &Settings::newsrc},
                {"getfile", &Settings::getfile},
                {"newgroupsfile", &Settings::newgroupsfile},
                {"historyfile", &Settings::historyfile}};
  std::string text;
  if (frame_keys) {
    if (run_settings_text(s, file, 1, &text)) setting_in_text(text, "logfile", &s.settings.logfile);
    return;
  }
  if (run_settings_text(s, file, 9, &text))
    for (const auto& k : kTexts) setting_in_text(text, k.key, &(s.settings.*k.field));
  numbers_from_text(text, &s.settings);
}

void read_timeout(State& s) {
  std::string text, v;
  long seconds = 60;
  if (run_settings_text(s, s.cfg, 1, &text) && setting_in_text(text, "timeout", &v))
    seconds = plat::leading_number(v);
  s.settings.timeout = seconds;
  s.link.set_timeout_ticks(timeout_ticks(seconds));
  std::string line_max, warning;
  if (!text.empty()) setting_in_text(text, "maxLine", &line_max);
  s.link.set_line_max(plat::line_max_setting("maxLine:", line_max, &warning));
  if (!warning.empty()) log_line(s, "!Warning: %s\n", warning.substr(9).c_str());
}

void quit(State& s) {
  close_log(s);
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
