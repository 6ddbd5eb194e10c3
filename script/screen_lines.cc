#include "script/screen_lines.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr char kEsc = 27;
// Longer parameter strings than any terminal takes are cut, not kept.
constexpr size_t kMaxParams = 32;

void trim_right(std::string* t) {
  size_t end = t->find_last_not_of(' ');
  t->erase(end == std::string::npos ? 0 : end + 1);
}

size_t at_least_one(long n) { return n < 1 ? 1 : static_cast<size_t>(n); }

}  // namespace

long ScreenLines::param(size_t k, long fallback) const {
  size_t start = 0;
  for (size_t i = 0; i < k; ++i) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  size_t end = params_.find(';', start);
  std::string p = params_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (p.empty() || p.size() > 6 || p.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::atol(p.c_str());
}

void ScreenLines::put(char c) {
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
  done->push_back(line_);
  line_.clear();
  col_ = 0;
  if (row_ >= 0) ++row_;
}

void ScreenLines::csi(char final, std::vector<std::string>* done) {
  if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '=')) return;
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
            size_t upto = std::min(line_.size(), col_ + 1);
            std::fill(line_.begin(), line_.begin() + static_cast<long>(upto), ' ');
          } else {
            line_.clear();
          }
          break;
        default:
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
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    unsigned char u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText:
        if (c == kEsc) {
          state_ = State::kEscape;
        } else if (c == '\r') {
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
      case State::kEscape:
        state_ = State::kText;
        if (c == '[') {
          params_.clear();
          state_ = State::kCsi;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          state_ = State::kString;
        } else if (c == '7') {
          saved_col_ = col_;
        } else if (c == '8') {
          col_ = saved_col_;
        } else if (c == 'E' || c == 'D') {
          end_line(done);
        } else if (u >= 0x20 && u <= 0x2F) {
          state_ = State::kEscapeMore;
        }
        break;
      case State::kEscapeMore:
        if (u < 0x20 || u > 0x2F) state_ = State::kText;
        break;
      case State::kCsi:
        if (u >= 0x40 && u <= 0x7E) {
          csi(c, done);
          state_ = State::kText;
        } else if (u >= 0x20 && u <= 0x3F) {
          if (params_.size() < kMaxParams) params_ += c;
        } else if (c == kEsc) {
          state_ = State::kEscape;
        }
        break;
      case State::kString:
        if (c == '\a') state_ = State::kText;
        if (c == kEsc) state_ = State::kStringEscape;
        break;
      case State::kStringEscape:
        state_ = c == '\\' ? State::kText : State::kString;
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
