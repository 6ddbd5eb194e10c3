/*
 * Writes the clients' output through the platform console, whose columns start at 0 while callers
 * count from 1.
 */
#include "client/screen.h"

#include "platform/clock.h"
#include "platform/console.h"

void show(const std::string& line) {
  plat::con_puts(line);
  plat::con_puts("\n");
}

void show_text(const std::string& text) { plat::con_puts(text); }

void show_column(int col) { plat::con_column(col - 1); }

void show_count(int col, const std::string& text) { plat::con_counter(col - 1, text); }

void Progress::add(long n) {
  total_ += n;
  // Counts added within the tick of the last drawing stay unseen until a later call draws.
  if (plat::ticks() != shown_at_) show_now();
}

void Progress::add_and_show(long n) {
  total_ += n;
  show_now();
}

void Progress::show_now() {
  shown_at_ = plat::ticks();
  show_count(column_, label_ + std::to_string(total_) + suffix_);
}
