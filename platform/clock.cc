#include "platform/clock.h"

#include "platform/env.h"

namespace plat {

namespace {

// Ticks as a real number: seconds of the monotonic clock times the tick rate.
double tick_count() { return static_cast<double>(env().monotonic_ns()) / 1e9 * kTicksPerSecond; }

}  // namespace

int64_t monotonic_ms() { return env().monotonic_ns() / 1000000; }

uint32_t ticks() { return static_cast<uint32_t>(static_cast<uint64_t>(tick_count())); }

int ms_to_next_tick() {
  double t = tick_count();
  double next = static_cast<double>(static_cast<uint64_t>(t)) + 1.0;
  int ms = static_cast<int>((next - t) / kTicksPerSecond * 1000.0 + 0.999);
  return ms < 1 ? 1 : ms;
}

LocalTime local_time() { return env().local_time_offset_days(0); }
LocalTime local_time_offset_days(int days) { return env().local_time_offset_days(days); }
void sleep_ms(int ms) { env().sleep_ms(ms); }

}  // namespace plat
