/*
 * Sleeps through the environment after flushing the console, and measures tick limits for loops
 * that poll.
 */
#include "platform/wait.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"

namespace plat {

void wait_input(int fd, int ms) {
  con_flush();
  env().wait_input(fd, ms);
}

void wait_output(int fd, int ms) {
  con_flush();
  env().wait_output(fd, ms);
}

void wait_tick(int fd) { wait_input(fd, ms_to_next_tick()); }

WaitLimit::WaitLimit(uint32_t limit_ticks, WaitKeys keys)
    : limit_(limit_ticks), keys_(keys), start_(ticks()) {}

void WaitLimit::restart() { start_ = ticks(); }

// Unsigned subtraction stays right when the count wraps: from 0xFFFFFFF0 to 0x10 is 32 ticks.
bool WaitLimit::timed_out() const { return limit_ != 0 && ticks() - start_ > limit_; }

bool WaitLimit::key_ends() {
  int key = key_peek();
  // Only peeked so far, so a key that does not count stays queued.
  if (key < 0 || (keys_ == WaitKeys::kCtrlC && key != kKeyCtrlC)) return false;
  key_take();
  return true;
}

}  // namespace plat
