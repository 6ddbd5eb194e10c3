// The text screen: output to standard output with a recorded cursor.
//
// Rows and columns are counted from 0. The cursor position is recorded from
// what is written. When standard output is not a terminal no escape sequence
// is written: a cursor move becomes blanks or a line end, so that a captured
// screen reads as plain text.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Writes bytes / one byte / a text. Output is buffered until con_flush (and
// flushed before every wait of the kit's own).
void con_write(const char* s, size_t n);
void con_putc(int c);
void con_puts(const std::string& s);
void con_flush();

// Moves the cursor to `col`, `row`.
void con_goto(int col, int row);
int con_col();
int con_row();
// Screen size: the terminal's, else 80 columns and 25 rows.
int con_rows();
int con_cols();
bool con_is_terminal();
// Erases from the cursor to the end of its line (terminals only).
void con_clear_eol();

// Cursor shape as the BIOS gives it: start and end scan line (the normal
// cursor is 6..7, a block 0..7). A start line of 0x20 or more hides it.
void con_set_cursor_shape(int start, int end);
void con_cursor_shape(int* start, int* end);

}  // namespace plat
