/*
 * Turns a terminal byte stream into plain text lines by keeping one row of cells and a cursor
 * column. The feed loop passes each byte to the escape scanner, whose answer sends it on as text,
 * as a short escape or as a finished control sequence for csi. The row, the column and the scanner
 * stay in the object between calls, so a line may arrive in pieces. After the last feed, finish
 * must be called to get the row still being written.
 */
#include "script/screen_lines.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Text of blanks only becomes empty, which leave_row and finish rely on to drop blank rows.
void trim_right(std::string* t) {
  size_t end = t->find_last_not_of(' ');
  t->erase(end == std::string::npos ? 0 : end + 1);
}

// A count or position of 0 counts as 1, so the 1-based positions below can lose one without
// wrapping.
size_t at_least_one(long n) { return n < 1 ? 1 : static_cast<size_t>(n); }

}  // namespace

// Counts k from 0: with "5;12", param(1, 1) starts after the semicolon and gives 12. A missing,
// empty, signed or over-long field gives the fallback.
long ScreenLines::param(size_t k, long fallback) const {
  const std::string& params = escape_.params();
  size_t start = 0;
  for (size_t i = 0; i < k; ++i) {
    start = params.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  size_t end = params.find(';', start);
  std::string p = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
  long v = fallback;
  if (p.empty() || p.size() > 6 || p[0] == '-' || p[0] == '+' ||
      plat::parse_number(p, 0, 999999, &v) != plat::NumberText::kNumber)
    return fallback;
  return v;
}

void ScreenLines::put(char c) {
  // Cursor moves may leave the column past the end; the gap is filled with blanks only once a
  // character lands there.
  if (col_ >= line_.size()) {
    line_.resize(col_, ' ');
    line_ += c;
  } else {
    line_[col_] = c;
  }
  ++col_;
}

void ScreenLines::end_line(std::vector<std::string>* done) {
  trim_right(&line_);
  // Pushed even when empty, so blank lines survive here, unlike in leave_row.
  done->push_back(line_);
  line_.clear();
  col_ = 0;
  if (row_ >= 0) ++row_;
}

void ScreenLines::csi(char final, std::vector<std::string>* done) {
  const std::string& params = escape_.params();
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) return;
  // A move to another row: what this row holds is a line of its own.
  auto leave_row = [&](long to_row) {
    trim_right(&line_);
    if (!line_.empty()) {
      done->push_back(line_);
      line_.clear();
    }
    row_ = to_row;
  };
  switch (final) {
    case 'C':
    case 'a':
      col_ += at_least_one(param(0, 1));
      break;
    case 'D':
      col_ -= std::min(col_, at_least_one(param(0, 1)));
      break;
    case 'G':
    case '`':
      col_ = at_least_one(param(0, 1)) - 1;
      break;
    case 'H':
    case 'f': {
      long row = static_cast<long>(at_least_one(param(0, 1)));
      // Placement on the row already known keeps the line open, so a status line redrawn there is
      // overwritten, not repeated.
      if (row != row_) leave_row(row);
      col_ = at_least_one(param(1, 1)) - 1;
      break;
    }
    case 'd': {
      long row = static_cast<long>(at_least_one(param(0, 1)));
      if (row != row_) leave_row(row);
      break;
    }
    case 'A':
    case 'F':
      // An unknown row stays unknown; a known one stops at 1: row 3 up 5 gives 1.
      leave_row(row_ >= 0 ? std::max(1L, row_ - static_cast<long>(at_least_one(param(0, 1)))) : -1);
      if (final == 'F') col_ = 0;
      break;
    case 'B':
    case 'E':
      leave_row(row_ >= 0 ? row_ + static_cast<long>(at_least_one(param(0, 1))) : -1);
      if (final == 'E') col_ = 0;
      break;
    case 'K':
    case 'J':
      switch (param(0, 0)) {
        case 0:
          if (col_ < line_.size()) line_.resize(col_);
          break;
        case 1:
          if (final == 'K') {
            // The cell under the cursor is erased too, hence the + 1.
            size_t upto = std::min(line_.size(), col_ + 1);
            std::fill(line_.begin(), line_.begin() + static_cast<long>(upto), ' ');
          } else {
            line_.clear();
          }
          break;
        default:
          // The column stays, so text written next is padded up to it.
          line_.clear();
          break;
      }
      break;
    case 'X':
      for (size_t i = col_, n = at_least_one(param(0, 1)); i < line_.size() && n > 0; ++i, --n)
        line_[i] = ' ';
      break;
    case 'P':
      if (col_ < line_.size()) line_.erase(col_, at_least_one(param(0, 1)));
      break;
    case '@':
      if (col_ < line_.size()) line_.insert(col_, at_least_one(param(0, 1)), ' ');
      break;
    case 's':
      saved_col_ = col_;
      break;
    case 'u':
      col_ = saved_col_;
      break;
    default:
      break;  // colours, modes, reports: nothing a reader sees as text
  }
}

void ScreenLines::feed(const char* data, size_t n, std::vector<std::string>* done) {
  using Step = plat::EscapeScanner::Step;
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    unsigned char u = static_cast<unsigned char>(c);
    switch (escape_.feed(u)) {
      case Step::kText:
        if (c == '\r') {
          // Nothing is erased: "100", a carriage return, then "99" reads "990".
          col_ = 0;
        } else if (c == '\n' || c == '\v' || c == '\f') {
          end_line(done);
        } else if (c == '\b') {
          if (col_ > 0) --col_;
        } else if (c == '\t') {
          col_ = (col_ / 8 + 1) * 8;
        } else if (u >= 0x20 && u != 0x7F) {
          put(c);
        }  // the bell and other control bytes show nothing
        break;
      case Step::kEscape:
        switch (escape_.final()) {
          case '7': saved_col_ = col_; break;
          case '8': col_ = saved_col_; break;
          case 'E':
          case 'D': end_line(done); break;
          default: break;
        }
        break;
      case Step::kControl:
        csi(escape_.final(), done);
        break;
      case Step::kInside:
        break;
    }
  }
}

bool ScreenLines::finish(std::string* last) {
  trim_right(&line_);
  if (line_.empty()) return false;
  *last = line_;
  line_.clear();
  col_ = 0;
  return true;
}
