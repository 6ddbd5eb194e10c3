// Test tool: prints every key code that arrives on standard input, one a
// line, until the input has ended and no key is left.
#include <cstdio>

#include "platform/sys.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

int main() {
  for (;;) {
    int k = sys_key();
    if (k >= 0) {
      std::printf("%d\n", k);
      std::fflush(stdout);
      continue;
    }
    if (plat::key_fd() < 0 && plat::key_pending_ms() < 0) return 0;
    plat::sleep_ms(5);
  }
}
