// The BIOS tick clock and the local date and time.
#pragma once

#include <cstdint>

namespace plat {

constexpr double kTicksPerSecond = 18.2065;

// Ticks since an arbitrary start, counted from the monotonic clock; there is
// no midnight wrap.
uint32_t ticks();
// Milliseconds of the monotonic clock.
int64_t monotonic_ms();
// Milliseconds until the tick count next changes (at least 1).
int ms_to_next_tick();

struct LocalTime {
  int year, month, day;          // 1980.., 1..12, 1..31
  int weekday;                   // 0 Sunday .. 6 Saturday
  int hour, minute, second;      // 0..23, 0..59, 0..59
  int hundredths;                // 0..99
};
// The local date and time of the system.
LocalTime local_time();
// The local date `days` days from today (negative: before), time of day unchanged.
LocalTime local_time_offset_days(int days);

void sleep_ms(int ms);

}  // namespace plat
