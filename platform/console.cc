#include "platform/console.h"

#include <string>

#include "platform/env.h"

namespace plat {

namespace {

struct Console {
  bool probed = false;
  bool tty = false;
  int rows = 25, cols = 80;
  int row = 0, col = 0;
  int shape_start = 6, shape_end = 7;
  std::string out;
};

Console& con() {
  static Console c;
  if (!c.probed) {
    c.probed = true;
    c.tty = env().screen_is_terminal();
    int rows, cols;
    if (c.tty && env().screen_size(&rows, &cols)) {
      c.rows = rows;
      c.cols = cols;
    }
  }
  return c;
}

void raw_out(Console& c, const std::string& s) {
  c.out += s;
  if (c.out.size() >= 4096) con_flush();
}

void track(Console& c, unsigned char ch) {
  switch (ch) {
    case '\r': c.col = 0; break;
    case '\n':
      c.col = 0;  // output processing turns LF into CR LF
      if (c.row < c.rows - 1) ++c.row;
      break;
    case '\b': if (c.col > 0) --c.col; break;
    case '\t': c.col = (c.col / 8 + 1) * 8; break;
    case 7: break;
    default:
      if (ch < 32) break;
      if (++c.col >= c.cols) {
        c.col = 0;
        if (c.row < c.rows - 1) ++c.row;
      }
  }
  if (c.col >= c.cols) c.col = c.cols - 1;
}

}  // namespace

void con_write(const char* s, size_t n) {
  Console& c = con();
  for (size_t i = 0; i < n; ++i) track(c, static_cast<unsigned char>(s[i]));
  c.out.append(s, n);
  if (c.out.size() >= 4096) con_flush();
}

void con_putc(int ch) {
  char b = static_cast<char>(ch);
  con_write(&b, 1);
}

void con_puts(const std::string& s) { con_write(s.data(), s.size()); }

void con_flush() {
  Console& c = con();
  if (c.out.empty()) return;
  env().screen_write(c.out.data(), c.out.size());
  c.out.clear();
}

void console_reset() {
  con_flush();
  con() = Console();
}

void con_goto(int col, int row) {
  Console& c = con();
  if (row < 0) row = 0;
  if (row >= c.rows) row = c.rows - 1;
  if (col < 0) col = 0;
  if (col >= c.cols) col = c.cols - 1;
  if (c.tty) {
    raw_out(c, "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
    c.row = row;
    c.col = col;
    return;
  }
  if (row == c.row && col >= c.col) {
    c.out.append(static_cast<size_t>(col - c.col), ' ');
  } else {
    c.out += '\n';
    c.out.append(static_cast<size_t>(col), ' ');
  }
  c.row = row;
  c.col = col;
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
