#include "clock/clock_session.h"

#include <cctype>
#include <cstdlib>

#include "clock/clock_rules.h"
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
int wait_for_byte(Link& link, const Settings& s) {
  plat::WaitLimit limit(s.timeout_ticks, plat::WaitKeys::kAnyKey);
  for (;;) {
    int b = link_getc(link);
    if (limit.key_ends()) return -1;
    if (b >= 0) return b;
    if (limit.timed_out()) return -1;
    if (link_peer_closed(link)) return -1;
    link_wait_tick(link);
  }
}

int pass(Link& link, const std::string& config_file, const ClockSetter& set_clock) {
  Settings s = read_settings(link, config_file);
  show_column(1);
  show_text("Getting time from Server.....");
  unsigned char bytes[4];
  for (unsigned char& b : bytes) {
    int got = wait_for_byte(link, s);
    if (got < 0) return 0;
    b = static_cast<unsigned char>(got);
  }
  uint32_t value = time_value(bytes);
  if (value == 0) return 0;  // an answer of four zero bytes is not used

  int64_t utc = seconds_since_1900(value);
  ClockTime t = clock_time(static_cast<double>(utc) - tz_offset_seconds(s.tz));
  std::string why;
  bool set = set_clock(utc - kSeconds1900To1970, &why);
  show_text(clock_date_text(t, s.german));
  show(clock_time_text(t));
  if (!set) show("The clock was not set: " + why);
  return 0;
}

}  // namespace

int clock_session(Link& link, const std::string& config_file, const ClockSetter& set_clock) {
  int code = pass(link, config_file, set_clock);
  plat::con_flush();
  return code;
}

bool set_clock_unless_dry_run(int64_t unix_seconds, std::string* why) {
  const char* dry = std::getenv(kClockDryRunVariable);
  if (dry && *dry && std::string(dry) != "0") {
    *why = std::string(kClockDryRunVariable) + " is set";
    return false;
  }
  return plat::set_system_clock(unix_seconds, why);
}
