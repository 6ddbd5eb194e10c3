// The plain lines that a program's screen output leaves, for the log.
//
// Bytes meant for a terminal go in; lines as a reader of the screen would
// read them come out: escape sequences, bells and other control bytes are
// dropped, CR LF (or LF alone) ends a line, and a line rewritten in place
// (a counter after a carriage return, backspaces, cursor moves along the
// line, erasing to its end) is kept as it finally reads. A move to another
// row ends the line that was being written. Lines are never cut.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/escape_scanner.h"

class ScreenLines {
 public:
  // Takes the next bytes; each line they finish is added to `done`,
  // without its line end and without trailing blanks.
  void feed(const char* data, size_t n, std::vector<std::string>* done);
  // The unfinished last line, when it holds anything; true then.
  bool finish(std::string* last);

 private:
  void put(char c);
  void end_line(std::vector<std::string>* done);
  void csi(char final, std::vector<std::string>* done);
  long param(size_t k, long fallback) const;

  plat::EscapeScanner escape_;
  std::string line_;
  size_t col_ = 0;
  size_t saved_col_ = 0;
  long row_ = -1;  // the row a cursor placement named last; -1 unknown
};
