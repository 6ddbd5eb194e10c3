/*
 * Measures the run on the monotonic clock, splits text into words, shortens group names and
 * converts local time to a plain count of seconds and back.
 */
#include "news_ext/state.h"

#include <cctype>
#include <ctime>

namespace plat {
LocalTime local_time_from_tm(const struct tm& t, int hundredths);
}  // namespace plat

namespace nx {

int64_t seconds_running(const State& s) { return (plat::monotonic_ms() - s.start_ms) / 1000; }

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) w.push_back(s.substr(b, i - b));
  }
  return w;
}

int64_t epoch_of(const plat::LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // timegm applies no time zone, so the count is the local wall clock read as if it were UTC;
  // local_of must use gmtime_r to undo it. Hundredths are lost.
  return static_cast<int64_t>(timegm(&tm));
}

plat::LocalTime local_of(int64_t epoch) {
  time_t tt = static_cast<time_t>(epoch);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return plat::local_time_from_tm(tm, 0);
}

std::string abbreviation(const std::string& group) {
  std::string a;
  if (group.empty()) return a;
  a += group[0];
  // Stops before the last character, so group[i + 1] exists and a separator at the end adds
  // nothing.
  for (size_t i = 0; i + 1 < group.size(); ++i) {
    char c = group[i];
    if (c != '.' && c != '-' && c != '_') continue;
    if (c != '.') a += c;
    a += group[i + 1];
  }
  return a;
}

}  // namespace nx
