// The text screen: output to standard output with a recorded cursor.
//
// Rows and columns are counted from 0. Two modes:
//
// - Terminal (standard output is a terminal and TERM is not "dumb"): the
//   size comes from the terminal (again at every con_sync and after the
//   terminal was resized), the cursor position is asked of the terminal (its
//   cursor position report) before the first output and at every con_sync,
//   and in between the layer follows the cursor as the terminal moves it:
//   the line feed at the bottom row scrolls, and a character in the last
//   column leaves the cursor there until the next character wraps it. A move
//   within the current line does not depend on the recorded row.
// - Plain (a pipe, a file, TERM=dumb): one line per event, written as text.
//   No escape sequence, bell or carriage return is written (CR LF becomes LF,
//   a lone CR ends a line that holds text), a backspace takes back the
//   character before it while that is still unwritten, a cursor move
//   becomes blanks or a line end, and a counter (con_counter) shows only its
//   last value.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Writes bytes / one byte / a text. Output is buffered until con_flush (and
// flushed before every wait of the kit's own).
void con_write(const char* s, size_t n);
void con_putc(int c);
void con_puts(const std::string& s);

// Quiet output (the option -q, which sets ZM_QUIET=1 for the program and
// the programs it starts): ordinary output is dropped, and the last few
// lines of it are kept so that a failure can show what led to it. Errors
// and the one summary line of a program reach the screen.
bool con_quiet();
// Quiet: the kept lines reach the screen (before an error message).
void con_show_recent();
// While one lives, output reaches the screen even when quiet.
class ConLoud {
 public:
  ConLoud();
  ~ConLoud();
  ConLoud(const ConLoud&) = delete;
  ConLoud& operator=(const ConLoud&) = delete;
};
// The program's summary line: shown when quiet (on its own line), nothing
// otherwise (the ordinary output says it already).
void con_summary(const std::string& line);
void con_flush();

// A remote host's output, for a terminal of the kit. In host mode (between
// con_host_begin and con_host_end) a terminal gets the bytes unchanged, its
// output processing off (a line feed only moves down), and the layer's
// record of the cursor is taken from the terminal again at the end. Plain
// output takes them as con_write does.
void con_host_begin();
void con_write_host(const std::string& s);
void con_host_end();
// Asks the terminal where its cursor is, everything written so far flushed
// first; `row` and `col` from 0. False in plain output and when the
// terminal does not answer.
bool con_ask_cursor(int* row, int* col);

// Moves the cursor to `col`, `row`.
void con_goto(int col, int row);
// Moves the cursor to column `col` of the current line.
void con_column(int col);
int con_col();
int con_row();
// Screen size: the terminal's, else 80 columns and 25 rows.
int con_rows();
int con_cols();
bool con_is_terminal();
// Erases from the cursor to the end of its line (terminals only).
void con_clear_eol();

// A count that a terminal redraws in place: `text` at column `col` of the
// current line, the cursor behind it (with `back`, at `col` again, so that
// the next output writes over it). Plain output keeps only the latest text
// of a run of counts and writes it, after a blank when the line holds text
// from `col` on, before the next other output, at con_sync or at the end of
// the program. What follows goes on in the same line, as on a terminal;
// with `back` the count ends its line, and a line end that follows at once
// is not doubled.
void con_counter(int col, const std::string& text, bool back = false);

// Where the cursor is, to come back to after writing (a text that the next
// output writes over). The way back counts the lines the output moved down,
// not the rows, so that a scrolled screen comes back to the same line.
struct ConMark {
  long line = 0;  // line feeds and wraps written before the mark
  int col = 0;
};
ConMark con_mark();
void con_back_to(const ConMark& m);

// A text at column `col` of the bottom row, the cursor put back where it
// was; erased when output comes to that row, and not drawn while the cursor
// is on it (it would stand over the line being written). Plain output keeps
// the latest one and writes it on a line of its own at the end of the
// program.
void con_bottom_line(int col, const std::string& text);

// Takes the size and the cursor position from the terminal again, after a
// child program or output of its own moved the cursor behind the layer's
// back. Plain output: a held count is written (its line ends), and
// everything is flushed.
void con_sync();

// The end of the program's screen output: the last counter and bottom line
// of plain output are written, everything is flushed. Runs by itself at exit
// and when the environment changes.
void con_end();

// Cursor shape as the BIOS gives it: start and end scan line (the normal
// cursor is 6..7, a block 0..7). A start line of 0x20 or more hides it.
void con_set_cursor_shape(int start, int end);
void con_cursor_shape(int* start, int* end);

}  // namespace plat
