// The VT replies that the terminals give themselves: to ESC [ c (device
// attributes) ESC [ ? 6 c, and to ESC [ 6 n (cursor position report) the
// position. Every other byte, and every escape sequence that is neither, is
// shown as received. Pure: bytes in, the reply to send and the text to show
// out; waiting for the next byte of a sequence is the caller's.
#pragma once

#include <cstdint>
#include <string>

struct VtOutput {
  std::string reply;  // to send; when not empty nothing is shown
  std::string show;   // to write to the screen
};

// A cursor position, rows and columns counted from 1.
struct CursorPos {
  int row = 1, col = 1;
};

// ESC [ row ; col R, the numbers in decimal; a column of 1 is reported as 79.
std::string vt_cursor_report(CursorPos pos);

class VtReplies {
 public:
  // Takes one received byte. True when it completes what is to be done with
  // the bytes so far (`*out` says it); false while a sequence is open and
  // needs its next byte. Outside a sequence a byte 0 is dropped (nothing to
  // send or show) and ESC opens a sequence only when `escapes` is true
  // (binary mode off); inside one every byte counts. `cursor` is the
  // position a cursor position report gives.
  bool feed(uint8_t b, bool escapes, CursorPos cursor, VtOutput* out);
  bool in_sequence() const { return !gathered_.empty(); }
  // The wait for the next byte was given up: the bytes gathered so far, to
  // be shown; the sequence is closed.
  std::string abandon();

 private:
  std::string gathered_;  // ESC and what followed it, while a sequence is open
};
