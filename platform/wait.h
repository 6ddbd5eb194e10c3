// Waiting: the one sleep of the kit that ends early for input, and the rule
// of every wait for the other side of a line, a time limit in BIOS ticks
// and the key that ends it.
#pragma once

#include <cstdint>

namespace plat {

// Sleeps until a byte arrives on `fd` (ignored when -1), a key arrives, or
// `ms` milliseconds have passed, in the environment's way (env.h). Flushes
// the screen first. The one wait of the kit.
void wait_input(int fd, int ms);
// Sleeps until `fd` can take bytes, a key arrives, or `ms` milliseconds
// have passed, in the environment's way. Flushes the screen first.
void wait_output(int fd, int ms);
// wait_input until the next tick at most: a loop that looks at its limit
// once a tick wakes for nothing else.
void wait_tick(int fd);

// The keys that end a wait: Ctrl-C alone (the link's readers, the TLS
// handshake) or any key (the closing step, the clock's wait).
enum class WaitKeys { kCtrlC, kAnyKey };

// The limit of a wait: more than `limit_ticks` ticks since the start of the
// interval (0: no limit), or a key of `keys`. The interval starts when the
// limit is made and again at every restart (a byte, a line end, progress).
class WaitLimit {
 public:
  WaitLimit(uint32_t limit_ticks, WaitKeys keys);

  // A new interval from now.
  void restart();
  void set_limit(uint32_t limit_ticks) { limit_ = limit_ticks; }
  uint32_t limit() const { return limit_; }
  // Whether more than the limit has passed since the start of the interval.
  bool timed_out() const;
  // Whether the next key ends the wait; that key is then taken, any other
  // stays for the program.
  bool key_ends();
  // The test made before every attempt: false (stop) once the limit has
  // passed or a key ends the wait, the limit looked at first.
  bool go_on() { return !timed_out() && !key_ends(); }

 private:
  uint32_t limit_;
  WaitKeys keys_;
  uint32_t start_;
};

}  // namespace plat
