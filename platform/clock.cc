#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>

namespace plat {

int64_t monotonic_ms() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static double monotonic_seconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

uint32_t ticks() {
  return static_cast<uint32_t>(static_cast<uint64_t>(monotonic_seconds() * kTicksPerSecond));
}

int ms_to_next_tick() {
  double t = monotonic_seconds() * kTicksPerSecond;
  double next = std::floor(t) + 1.0;
  int ms = static_cast<int>(std::ceil((next - t) / kTicksPerSecond * 1000.0));
  return ms < 1 ? 1 : ms;
}

static LocalTime from_tm(const struct tm& t, long usec) {
  LocalTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.weekday = t.tm_wday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  r.hundredths = static_cast<int>(usec / 10000);
  return r;
}

LocalTime local_time() { return local_time_offset_days(0); }

LocalTime local_time_offset_days(int days) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm t;
  ::localtime_r(&tv.tv_sec, &t);
  if (days != 0) {
    // Step by calendar days at noon so that a change of summer time cannot
    // move the date twice or not at all.
    int h = t.tm_hour, m = t.tm_min, s = t.tm_sec;
    t.tm_mday += days;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    ::mktime(&t);
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
  }
  return from_tm(t, tv.tv_usec);
}

void sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace plat
