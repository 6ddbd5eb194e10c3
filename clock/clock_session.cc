#include "clock/clock_session.h"

#include <cctype>
#include <cstdlib>

#include "clock/clock_rules.h"
#include "client/exit_code.h"
#include "client/screen.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "platform/names.h"
#include "platform/system_clock.h"
#include "spool/config.h"

namespace {

struct Settings {
  uint16_t timeout_ticks = 0;  // 0: the wait ends only by a key
  std::string timeout;         // as written, for the message
  bool german = false;
  std::string tz;
};

Settings read_settings(Link& link, const std::string& file) {
  Settings s;
  std::string timeout, language, tz;
  bool opened = cfg_get(file, "timeout:", &timeout);
  if (!opened) {
    show("Cannot open " + file + " in " + plat::directory_looked_in(file) + ": no timeout, English day names, TZ from the environment");
  } else {
    cfg_get(file, "LANGUAGE:", &language);
    cfg_get(file, "TZ:", &tz);
  }
  std::string warning;
  if (unsigned ticks = cfg_timeout_ticks("timeout:", timeout, &warning)) {
    s.timeout_ticks = static_cast<uint16_t>(ticks);
    s.timeout = timeout;
    link_set_timeout(link, s.timeout_ticks);
  }
  if (!warning.empty()) show(warning);
  for (char& c : language) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.german = language == "GE";
  if (tz.empty()) {
    const char* env_tz = std::getenv("TZ");
    if (env_tz) tz = env_tz;
  }
  s.tz = tz;
  return s;
}

// Takes one byte: after every receive attempt the keyboard is looked at, and
// a waiting key (taken) ends the wait; so does the timeout, counted from the
// start of the wait for this byte, and a server that has closed.
int wait_for_byte(Link& link, const Settings& s, std::string* why) {
  plat::WaitLimit limit(s.timeout_ticks, plat::WaitKeys::kAnyKey);
  for (;;) {
    int b = link_getc(link);
    if (limit.key_ends()) {
      *why = "stopped by a key";
      return -1;
    }
    if (b >= 0) return b;
    if (limit.timed_out()) {
      *why = "no answer within timeout: " + s.timeout + " s";
      return -1;
    }
    if (link_peer_closed(link)) {
      *why = "the server closed the connection before the four bytes of the time";
      return -1;
    }
    link_wait_tick(link);
  }
}

// The line that says why the clock stays as it was (an error: shown when
// quiet too).
void not_set(const std::string& why) {
  plat::ConLoud loud;
  show("The clock was not set: " + why);
}

bool dry_run() {
  const char* dry = std::getenv(kClockDryRunVariable);
  return dry && *dry && std::string(dry) != "0";
}

int pass(Link& link, const std::string& config_file, const ClockSetter& set_clock) {
  Settings s = read_settings(link, config_file);
  show_column(1);
  show_text("Getting time from Server.....");
  unsigned char bytes[4];
  for (unsigned char& b : bytes) {
    std::string why;
    int got = wait_for_byte(link, s, &why);
    if (got < 0) {
      // The line stays as it is; the reason goes on the next one.
      show("");
      not_set(why);
      return kExitLink;
    }
    b = static_cast<unsigned char>(got);
  }
  uint32_t value = time_value(bytes);
  if (value == 0) {  // an answer of four zero bytes is not used
    show("");
    not_set("the server sent no time (four zero bytes)");
    return kExitRefused;
  }

  int64_t utc = seconds_since_1900(value);
  ClockTime t = clock_time(static_cast<double>(utc) - tz_offset_seconds(s.tz));
  std::string why;
  bool set = set_clock(utc - kSeconds1900To1970, &why);
  show_text(clock_date_text(t, s.german));
  show(clock_time_text(t));
  plat::con_summary("zm_clock: " + clock_date_text(t, s.german) + clock_time_text(t) +
                    (set ? "; the clock was set" : ""));
  if (set) return kExitOk;
  // Kept on purpose (the dry run) is no failure.
  if (dry_run()) {
    show("The clock was not set: " + why);
    return kExitOk;
  }
  not_set(why);
  return kExitLocal;
}

}  // namespace

int clock_session(Link& link, const std::string& config_file, const ClockSetter& set_clock) {
  int code = pass(link, config_file, set_clock);
  plat::con_flush();
  return code;
}

bool set_clock_unless_dry_run(int64_t unix_seconds, std::string* why) {
  if (dry_run()) {
    *why = std::string(kClockDryRunVariable) + " is set";
    return false;
  }
  return plat::set_system_clock(unix_seconds, why);
}
