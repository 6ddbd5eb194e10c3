#include "platform/console.h"

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/escape_scanner.h"

namespace plat {

namespace {

// Where an escape sequence in the output stands.

// ZM_QUIET=1 in the environment: the program runs quiet (-q).
bool quiet_wanted() {
  const char* q = std::getenv("ZM_QUIET");
  return q && std::string(q) == "1";
}

// The lines kept of quiet output.
constexpr size_t kRecentLines = 2;

struct Console {
  bool probed = false;
  bool tty = false;
  bool reports = true;  // the terminal answers cursor position requests
  int rows = 25, cols = 80;
  int row = 0, col = 0;
  bool wrap_pending = false;  // a character stands in the last column
  long line = 0;              // line feeds and wraps written so far
  int shape_start = 6, shape_end = 7;
  EscapeScanner escape;
  std::string out;
  // Plain output.
  bool cr = false;           // a carriage return whose next byte decides
  bool counter_held = false;
  std::string counter;       // the latest count, not yet written
  int counter_col = 0;
  bool counter_back = false;  // the cursor goes back to its start: its line ends
  bool line_just_ended = false;  // by a counter: a line end now is not doubled
  std::string bottom;        // the latest bottom-row text
  // Terminal: a bottom-row text stands there, to be erased when the cursor
  // comes to that row.
  bool bottom_shown = false;
  // Quiet output: dropped unless loud; the latest lines kept.
  bool quiet = quiet_wanted();
  int loud = 0;
  std::string recent;
};

Console& state() {
  static Console c;
  return c;
}

void end_at_exit() { con_end(); }

void read_size(Console& c) {
  int rows, cols;
  if (env().screen_size(&rows, &cols) && rows > 0 && cols > 0) {
    c.rows = rows;
    c.cols = cols;
  }
  if (c.row >= c.rows) c.row = c.rows - 1;
  if (c.col >= c.cols) c.col = c.cols - 1;
}

void write_out(Console& c) {
  if (c.out.empty()) return;
  env().screen_write(c.out.data(), c.out.size());
  c.out.clear();
}

// Asks the terminal where its cursor is; a terminal that does not answer is
// not asked again, and the recorded position stays.
bool read_position(Console& c) {
  if (!c.reports) return false;
  write_out(c);
  int row, col;
  if (!env().screen_cursor(&row, &col)) {
    c.reports = false;
    return false;
  }
  if (row < 0 || row >= c.rows || col < 0 || col >= c.cols) return false;
  c.row = row;
  c.col = col;
  c.wrap_pending = false;
  return true;
}

Console& con() {
  static bool at_exit = false;
  Console& c = state();
  if (!c.probed) {
    c.probed = true;
    c.tty = env().screen_is_terminal();
    if (c.tty) {
      read_size(c);
      read_position(c);
    }
    if (!at_exit) {
      at_exit = true;
      std::atexit(end_at_exit);
    }
  } else if (c.tty && env().screen_resized()) {
    read_size(c);
  }
  return c;
}

void raw_out(Console& c, const std::string& s) {
  c.out += s;
  if (c.out.size() >= 4096) write_out(c);
}

// Follows an escape sequence; true while `ch` belongs to one.
bool in_escape(Console& c, unsigned char ch) { return c.escape.feed(ch) != EscapeScanner::Step::kText; }

// A character that takes a column: not a control, not the continuation of
// a UTF-8 sequence.
bool takes_column(unsigned char ch) { return ch >= 32 && ch != 127 && (ch < 0x80 || ch >= 0xC0); }

void line_feed(Console& c) {
  if (c.row < c.rows - 1) ++c.row;  // at the bottom row the screen scrolls
  ++c.line;
}

// The terminal's cursor after `ch`.
void track(Console& c, unsigned char ch) {
  switch (ch) {
    case '\r': c.col = 0; c.wrap_pending = false; return;
    case '\n':
      line_feed(c);
      c.col = 0;
      c.wrap_pending = false;
      return;
    case '\b':
      if (c.col > 0 && !c.wrap_pending) --c.col;
      c.wrap_pending = false;
      return;
    case '\t':
      c.col = (c.col / 8 + 1) * 8;
      if (c.col >= c.cols) c.col = c.cols - 1;
      c.wrap_pending = false;
      return;
    default: break;
  }
  if (!takes_column(ch)) return;
  if (c.wrap_pending) {
    c.col = 0;
    line_feed(c);
    c.wrap_pending = false;
  }
  if (c.col >= c.cols - 1) c.wrap_pending = true;
  else ++c.col;
}

void terminal_byte(Console& c, unsigned char ch) {
  if (in_escape(c, ch)) {
    c.out += static_cast<char>(ch);
    return;
  }
  // The line feed returns the carriage itself, whatever the terminal's
  // output processing does.
  if (ch == '\n' && (c.out.empty() || c.out.back() != '\r') && c.col != 0) c.out += '\r';
  long line = c.line;
  track(c, ch);
  c.out += static_cast<char>(ch);
  if (c.bottom_shown && c.line != line && c.row == c.rows - 1) {
    // Output reaches the bottom row: the rest of the text there goes.
    c.out += "\x1b[K";
    c.bottom_shown = false;
  }
}

// ----- Plain output ----------------------------------------------------------

void plain_line_end(Console& c) {
  c.out += '\n';
  c.col = 0;
  if (c.row < c.rows - 1) ++c.row;
  ++c.line;
}

void emit_counter(Console& c) {
  if (!c.counter_held) return;
  if (c.col > c.counter_col) {
    c.out += ' ';  // it stood over text of the line
    ++c.col;
  }
  c.out += c.counter;
  c.col += static_cast<int>(c.counter.size());
  c.counter_held = false;
  c.counter.clear();
  if (!c.counter_back) return;  // what follows goes on after it
  plain_line_end(c);
  c.line_just_ended = true;
}

// A carriage return not followed by a line feed: a line that holds text ends.
void settle_cr(Console& c) {
  if (!c.cr) return;
  c.cr = false;
  emit_counter(c);
  if (c.col > 0) plain_line_end(c);
}

void plain_byte(Console& c, unsigned char ch) {
  if (in_escape(c, ch)) return;
  if (ch == '\r') {
    c.cr = true;
    return;
  }
  if (ch == '\n') {
    c.cr = false;
    emit_counter(c);
    if (!c.line_just_ended) plain_line_end(c);
    c.line_just_ended = false;
    return;
  }
  // No bell and no other control; a carriage return before them still waits
  // for what follows.
  if (ch != '\t' && ch != '\b' && (ch < 32 || ch == 127)) return;
  settle_cr(c);
  if (ch == '\b') {
    // Takes back the character before, while it is still unwritten.
    if (c.col > 0 && !c.out.empty() && c.out.back() != '\n' && !c.counter_held) {
      c.out.pop_back();
      --c.col;
    }
    return;
  }
  emit_counter(c);
  c.line_just_ended = false;
  c.out += static_cast<char>(ch);
  if (ch == '\t') c.col = (c.col / 8 + 1) * 8;
  else if (takes_column(ch)) ++c.col;
}

// Plain output: to column `col` of line `row`: blanks on the same line,
// else a new line.
void plain_goto(Console& c, int col, int row) {
  settle_cr(c);
  emit_counter(c);
  if (row != c.row || col < c.col) {
    if (c.col > 0) plain_line_end(c);
    c.row = row;
  }
  if (col > c.col) {
    c.out.append(static_cast<size_t>(col - c.col), ' ');
    c.col = col;
    c.line_just_ended = false;
  }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void con_write(const char* s, size_t n) {
  if (state().quiet && state().loud == 0) {
    std::string& r = state().recent;
    r.append(s, n);
    // Keep the last lines (the one still open included), at most 4 KB.
    size_t ends = 0;
    for (size_t at = r.size(); at > 0; --at) {
      if (r[at - 1] == '\n' && at < r.size() && ++ends == kRecentLines) {
        r.erase(0, at);
        break;
      }
    }
    if (r.size() > 4096) r.erase(0, r.size() - 4096);
    return;
  }
  Console& c = con();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (c.tty) terminal_byte(c, ch);
    else plain_byte(c, ch);
  }
  if (c.out.size() >= 4096) write_out(c);
}

void con_host_begin() {
  Console& c = con();
  write_out(c);
  if (c.tty) env().screen_pass_through(true);
}

void con_write_host(const std::string& s) {
  Console& c = con();
  if (!c.tty || (c.quiet && c.loud == 0)) {
    con_write(s.data(), s.size());
    return;
  }
  c.out += s;  // where it leaves the cursor is the terminal's to say
  if (c.out.size() >= 4096) write_out(c);
}

void con_host_end() {
  Console& c = con();
  write_out(c);
  if (!c.tty) return;
  env().screen_pass_through(false);
  c.escape = EscapeScanner();
  read_size(c);
  read_position(c);
}

bool con_ask_cursor(int* row, int* col) {
  Console& c = con();
  if (!c.tty || !read_position(c)) return false;
  *row = c.row;
  *col = c.col;
  return true;
}

bool con_quiet() { return state().quiet; }

ConLoud::ConLoud() { ++state().loud; }
ConLoud::~ConLoud() { --state().loud; }

void con_show_recent() {
  Console& q = state();
  if (!q.quiet || q.recent.empty()) return;
  std::string r;
  r.swap(q.recent);
  ConLoud loud;
  con_write(r.data(), r.size());  // an open line is ended by what follows
  con_flush();
}

void con_summary(const std::string& line) {
  if (!state().quiet) return;
  ConLoud loud;
  if (con().col > 0) con_write("\n", 1);
  con_puts(line + "\n");
  con_flush();
}

void con_putc(int ch) {
  char b = static_cast<char>(ch);
  con_write(&b, 1);
}

void con_puts(const std::string& s) { con_write(s.data(), s.size()); }

void con_flush() {
  if (!state().probed) return;
  write_out(state());
}

void console_reset() { state() = Console(); }

void con_goto(int col, int row) {
  Console& c = con();
  row = clamp(row, 0, c.rows - 1);
  col = clamp(col, 0, c.cols - 1);
  if (!c.tty) {
    plain_goto(c, col, row);
    return;
  }
  raw_out(c, "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
  if (c.bottom_shown && row == c.rows - 1) {
    raw_out(c, "\x1b[2K");
    c.bottom_shown = false;
  }
  c.line += row - c.row;
  c.row = row;
  c.col = col;
  c.wrap_pending = false;
}

void con_column(int col) {
  Console& c = con();
  col = clamp(col, 0, c.cols - 1);
  if (!c.tty) {
    plain_goto(c, col, c.row);
    return;
  }
  if (col == c.col && !c.wrap_pending) return;
  std::string move = "\r";
  if (col > 0) move += "\x1b[" + std::to_string(col) + "C";
  raw_out(c, move);
  c.col = col;
  c.wrap_pending = false;
}

int con_col() { return con().col; }
int con_row() { return con().row; }
int con_rows() { return con().rows; }
int con_cols() { return con().cols; }
bool con_is_terminal() { return con().tty; }

void con_clear_eol() {
  Console& c = con();
  if (c.tty) raw_out(c, "\x1b[K");
}

void con_counter(int col, const std::string& text, bool back) {
  Console& c = con();
  if (c.tty) {
    con_column(col);
    con_puts(text);
    if (back) con_column(col);
    return;
  }
  c.cr = false;  // the count goes to the end of the line anyway
  c.counter_held = true;
  c.counter_col = col;
  c.counter_back = back;
  c.counter.clear();
  for (unsigned char ch : text)
    if (ch >= 32 && ch != 127) c.counter += static_cast<char>(ch);
  c.counter.erase(c.counter.find_last_not_of(' ') + 1);
  c.counter.erase(0, c.counter.find_first_not_of(' '));
}

ConMark con_mark() {
  Console& c = con();
  ConMark m;
  m.line = c.line;
  m.col = c.col;
  return m;
}

void con_back_to(const ConMark& m) {
  Console& c = con();
  if (!c.tty) return;
  long up = c.line - m.line;
  if (up < 0) up = 0;
  if (up > c.row) up = c.row;  // lines that left the screen: as high as it goes
  std::string move = "\r";
  if (up > 0) move += "\x1b[" + std::to_string(up) + "A";
  int col = clamp(m.col, 0, c.cols - 1);
  if (col > 0) move += "\x1b[" + std::to_string(col) + "C";
  raw_out(c, move);
  c.row -= static_cast<int>(up);
  c.line -= up;
  c.col = col;
  c.wrap_pending = false;
}

void con_bottom_line(int col, const std::string& text) {
  Console& c = con();
  if (!c.tty) {
    c.bottom = text;
    return;
  }
  // On the bottom row it would stand over the line being written.
  if (c.row >= c.rows - 1) return;
  col = clamp(col, 0, c.cols - 1);
  std::string shown = text.substr(0, static_cast<size_t>(c.cols - 1 - col));
  c.bottom_shown = true;
  // Saved and restored by the terminal itself: the recorded row may be stale.
  raw_out(c, "\x1b" "7\x1b[" + std::to_string(c.rows) + ";" + std::to_string(col + 1) + "H" +
                 shown + "\x1b[K\x1b" "8");
}

void con_sync() {
  Console& c = con();
  if (!c.tty) {
    // Before a child writes: the line with a count ends with it.
    settle_cr(c);
    emit_counter(c);
    write_out(c);
    return;
  }
  write_out(c);
  read_size(c);
  read_position(c);
}

void con_end() {
  Console& c = state();
  if (!c.probed) return;
  if (!c.tty) {
    settle_cr(c);
    if (c.counter_held) {
      emit_counter(c);
      if (c.col > 0) plain_line_end(c);  // the program's last line
    }
    if (!c.bottom.empty()) {
      if (c.col > 0) plain_line_end(c);
      c.out += c.bottom;
      plain_line_end(c);
      c.bottom.clear();
    }
  }
  write_out(c);
}

void con_set_cursor_shape(int start, int end) {
  Console& c = con();
  c.shape_start = start;
  c.shape_end = end;
  if (!c.tty) return;
  if (start >= 0x20) {
    raw_out(c, "\x1b[?25l");
  } else if (end - start >= 3) {
    raw_out(c, "\x1b[?25h\x1b[2 q");  // block while quoting
  } else {
    raw_out(c, "\x1b[?25h\x1b[0 q");
  }
}

void con_cursor_shape(int* start, int* end) {
  *start = con().shape_start;
  *end = con().shape_end;
}

}  // namespace plat
