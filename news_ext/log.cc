#include "news_ext/log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "news_ext/state.h"
#include "platform/console.h"
#include "platform/file.h"

namespace nx {

void log_line(State& s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, ap);
  va_end(ap);
  // A text ended by a lone CR is redrawn in place ("Sent: n/m\r").
  bool redrawn = text.size() > 1 && text.back() == '\r' &&
                 text.find_first_of("\r\n") == text.size() - 1;
  // Quiet (-q): the errors still reach the screen.
  std::unique_ptr<plat::ConLoud> loud;
  if (text.rfind("!Error", 0) == 0) loud = std::make_unique<plat::ConLoud>();
  if (redrawn && !plat::con_is_terminal())
    plat::con_counter(0, text.substr(0, text.size() - 1), true);
  else
    plat::con_puts(text);
  if (!s.log.is_open()) return;
  if (redrawn) {
    // The log is read as plain lines: a run of counts leaves its last value.
    s.log_count = text.substr(0, text.size() - 1);
    return;
  }
  if (!s.log_count.empty()) text = s.log_count + "\n" + text;
  s.log_count.clear();
  s.log.write(text);
  s.log.flush();
}

void open_log(State& s) {
  if (!s.settings.logfile.empty() && s.log.open(s.settings.logfile, plat::FileMode::kAppend) == 0)
    s.log.write(std::string(64, '-') + "\n");
}

void close_log(State& s) {
  if (s.log.is_open() && !s.log_count.empty()) s.log.write(s.log_count + "\n");
  s.log_count.clear();
  s.log.close();
}

std::string hex4(int status) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", static_cast<unsigned>(status) & 0xffff);
  return b;
}

// A running count at column 1 of the line, the cursor back at column 1 of
// a terminal; plain output keeps only the last one (plat::con_counter).
void show_running(long n) {
  if (plat::con_is_terminal()) plat::con_puts(std::to_string(n) + "\r");
  else plat::con_counter(0, std::to_string(n), true);
}

std::string date_text(const plat::LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[64];
  std::snprintf(b, sizeof b, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.weekday % 7],
                kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
  return b;
}

}  // namespace nx
