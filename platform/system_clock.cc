/*
 * Sets the realtime clock to a whole second and turns a refusal into text.
 */
#include "platform/system_clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace plat {

bool set_system_clock(int64_t unix_seconds, std::string* why) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(unix_seconds);
  ts.tv_nsec = 0;
  if (::clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
  // Saved first, because the calls below may change errno.
  int e = errno;
  *why = std::strerror(e);
  if (e == EPERM) *why += " (setting the clock needs root or the capability CAP_SYS_TIME)";
  return false;
}

}  // namespace plat
