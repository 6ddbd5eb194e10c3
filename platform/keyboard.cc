/*
 * Hands key queries to env() and builds a timed wait on them by polling.
 */
#include "platform/keyboard.h"

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/wait.h"

namespace plat {

int key_peek() { return env().key_peek(); }
int key_take() { return env().key_take(); }
bool key_may_come() { return env().key_may_come(); }

int key_wait(int ms) {
  int64_t until = ms < 0 ? -1 : monotonic_ms() + ms;
  for (;;) {
    int k = key_take();
    if (k >= 0) return k;
    if (!key_may_come()) return -1;
    // Waits are cut to 200 ms so key_may_come is asked again; an idle 450 ms runs as about 200,
    // 200, 50.
    int left = 200;
    if (until >= 0) {
      int64_t rest = until - monotonic_ms();
      if (rest <= 0) return -1;
      if (rest < left) left = static_cast<int>(rest);
    }
    wait_input(-1, left);
  }
}

}  // namespace plat
