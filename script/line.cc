#include "script/line.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "platform/names.h"
#include "platform/text.h"
#include "script/eval.h"
#include "script/frame.h"
#include "script/session_log.h"
#include "script/statements.h"
#include "script/values.h"

namespace {

constexpr int kKeyEsc = 27;
constexpr int kKeyAltT = 256 + 20;
// The most words WAIT looks at: the seconds and up to nine match words.
constexpr size_t kLastMatchWord = 10;

// Ticks since `start` as a signed count (the tick counter wraps).
long ticks_since(uint32_t start) { return static_cast<long>(static_cast<uint32_t>(sys_ticks() - start)); }

// One time step of WAIT: a key read without waiting, the countdown, and the
// remaining time (0 or less: the time is up).
long wait_step(Session& s, ScriptLine& line, uint32_t* start, long timeout) {
  int key = sys_key();
  long remaining = timeout - ticks_since(*start);
  if (s.countdown != 0 && std::labs(remaining - line.last_countdown) > 18) {
    std::string text = "    \b\b\b\b";
    std::string secs = plain_number(std::floor(static_cast<double>(remaining) / 18.2));
    for (size_t k = 0; k < secs.size() && 1 + k < text.size(); ++k) text[1 + k] = secs[k];
    if (plat::con_is_terminal()) {
      show_raw(s, text);
    } else {
      // Plain output shows the last count only; the log gets the same bytes.
      for (char c : text) log_stream_byte(s, c);
      plat::con_counter(plat::con_col(), text.substr(0, 4), true);
    }
    line.last_countdown = remaining;
  }
  if (key == kKeyAltT) {
    uint32_t t = sys_ticks();
    line.terminal(s);
    *start += sys_ticks() - t;  // the terminal's time does not count
  } else if (key == kKeyEsc) {
    fatal(s, 70);
  } else if (key >= 0) {
    line.typed(s, key >= 256 ? 0 : static_cast<uint8_t>(key));
  }
  return remaining;
}

void show_received(Session& s, ScriptLine& line, int b) {
  if (s.echo != 0 && (b != 0 || line.shows_zero())) sys_putc(b);
}

// Until the next tick at most: the countdown and the time limit are
// looked at every tick. A line that failed says why first, once.
void idle(Session& s, ScriptLine& line) {
  std::string why = line.take_fault();
  if (!why.empty()) show_message(s, why);
  line.wait(plat::ms_to_next_tick());
}

// The match test of one received byte; true when WAIT has succeeded.
// `seen` holds each match word's text at the last test: a text that has not
// changed can only be found at the end the new byte made, so a long line
// is searched once, not once a byte.
bool match_test(Session& s, const std::string& buffer, size_t last, bool* carrier_reached,
                std::vector<std::string>* seen) {
  if (seen->size() <= last) seen->resize(last + 1);
  for (size_t k = 2; k <= last; ++k) {
    if (upper_word(s, k) == "$CARRIER") {
      *carrier_reached = true;
      bool up = eval_condition(s, k);
      if (s.broken) return false;
      if (up) {
        set_variable(s, "$0", "OK");
        return true;
      }
      if (k + 2 >= last) return false;  // the operand is the last match word
      k += 2;                           // the operand is tested as a match text
    }
    size_t j = k;
    std::string text = plat::upper(eval_word(s, &j));
    if (s.broken) return false;
    size_t from = 0;
    if (text == (*seen)[k] && buffer.size() > text.size()) from = buffer.size() - text.size();
    (*seen)[k] = text;
    if (buffer.find(text, from) != std::string::npos) {
      set_variable(s, "$0", text);
      return true;
    }
  }
  return false;
}

}  // namespace

int ChannelLine::get() {
  unsigned char b;
  return channel_.read(&b, 1) == 1 ? b : -1;
}

void ChannelLine::put(uint8_t b) { channel_.write(&b, 1); }

void ChannelLine::wait(int ms) { plat::wait_input(channel_.wait_fd(), ms); }

long seconds_to_ticks(double seconds) { return std::lround(seconds * 18.2); }

void line_send(Session& s, ScriptLine& line, const std::string& text) {
  for (char c : text) {
    line.put(static_cast<uint8_t>(c));
    log_stream_byte(s, c);
  }
}

void line_wait(Session& s, ScriptLine& line) {
  if (!line.ready(s)) return;
  size_t last = 1;
  while (last < kLastMatchWord && !word_at(s, last + 1).empty()) ++last;
  size_t i = 1;
  long timeout = seconds_to_ticks(numeric_value(eval_word(s, &i)));
  if (s.broken) return;
  uint32_t start = sys_ticks();
  bool failed = false;
  if (last >= 2) {
    set_variable(s, "$0", "");
    std::string buffer;  // the current line, upper case
    std::vector<std::string> seen;
    bool carrier_reached = false;
    for (;;) {
      int b = line.get();
      long remaining = wait_step(s, line, &start, timeout);
      if (s.broken) return;
      if (b < 0) {
        if (remaining > 0) {
          idle(s, line);
          continue;
        }
        failed = !carrier_reached;
        break;
      }
      log_stream_byte(s, static_cast<char>(b));
      show_received(s, line, b);
      if (!buffer.empty() && buffer.back() == '\n') buffer.clear();
      if (buffer.size() >= static_cast<size_t>(plat::kDefaultLineMax)) {
        // A line without end is not gathered without end: WAIT fails.
        show_message(s, plat::line_too_long("line", plat::kDefaultLineMax, "WAIT"));
        failed = true;
        break;
      }
      buffer += static_cast<char>(std::toupper(b));
      if (buffer.size() == 1) seen.clear();  // a new line: every text is looked for afresh
      if (match_test(s, buffer, last, &carrier_reached, &seen)) break;
      if (s.broken) return;
      // The time limit holds while bytes keep arriving.
      if (remaining <= 0) {
        failed = !carrier_reached;
        break;
      }
    }
  } else {
    for (;;) {
      int b = line.get();
      long remaining = wait_step(s, line, &start, timeout);
      if (s.broken) return;
      if (b >= 0) {
        show_received(s, line, b);
        log_stream_byte(s, static_cast<char>(b));
      }
      if (remaining <= 0) break;  // also while bytes keep arriving
      if (b < 0) idle(s, line);
    }
  }
  if (s.log_state > 0) log_flush_stream(s);
  if (failed) on_failure(s);
}

std::string line_read_word(Session& s, ScriptLine& line, long ticks) {
  if (!line.ready(s)) return "";
  uint32_t start = sys_ticks();
  std::string word;
  while (ticks_since(start) < ticks) {
    int key = sys_key();
    if (key == kKeyEsc) {
      fatal(s, 71);
      return "";
    }
    int b = line.get();
    if (b < 0) {
      idle(s, line);
      continue;
    }
    show_received(s, line, b);
    log_stream_byte(s, static_cast<char>(b));
    if (b > 32 && word.size() >= static_cast<size_t>(plat::kDefaultLineMax)) {
      show_message(s, plat::line_too_long("line", plat::kDefaultLineMax, "$INPUT"));
      return "";
    }
    if (b > 32)
      word += static_cast<char>(b);
    else if (!word.empty())
      return word;
  }
  return "";  // the time ran out before the word ended (or began)
}

std::string line_input_word(Session& s, ScriptLine& line, size_t* i) {
  ++*i;
  long ticks = seconds_to_ticks(numeric_value(eval_word(s, i)));
  if (s.broken) return "";
  if (*i < s.words.size()) s.words[*i] = Word{};
  std::string word = line_read_word(s, line, ticks);
  if (s.broken) return "";
  log_flush_stream(s);
  if (word.empty()) on_failure(s);
  return word;
}

namespace {

void setting(Session& s, long* target) {
  size_t i = word_at(s, 1) == "=" ? 2 : 1;
  long v = whole_number(eval_expr(s, &i));
  if (!s.broken) *target = v;
}

}  // namespace

void st_echo(Session& s) { setting(s, &s.echo); }

void st_countdown(Session& s) {
  size_t i = setting_index(s);
  if (s.broken) return;
  long v = whole_number(eval_operand(s, &i));
  if (!s.broken) s.countdown = v;
}
