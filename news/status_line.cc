/*
 * Draws the fetch's running totals and average rate on the bottom row, from NewsState's counters
 * and the monotonic clock.
 */
#include "news/status_line.h"

#include "client/screen.h"
#include "platform/clock.h"
#include "platform/console.h"

void status_line(NewsState& s) {
  long seconds = static_cast<long>((plat::monotonic_ms() - s.start_ms) / 1000);
  // The rate below divides by seconds.
  if (seconds <= 0) return;
  std::string text = "Art.:" + num(s.articles) + "/" + num(s.remaining) + " Bytes:" +
                     num(s.bytes) + " Time:" + num(seconds) + " (" + num(s.bytes / seconds) +
                     "/sec)";
  plat::con_bottom_line(14, text);
}
