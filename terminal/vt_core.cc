// How it works: a DEC-style state machine (ground, escape, control
// sequence, control string). Control bytes act wherever they come, also in
// the middle of a sequence, as on a VT100. While a sequence is open its
// bytes are held; when it ends they are shown, unless it was a query, which
// is answered (or taken in silently) and only its control bytes are shown.
// Control strings (OSC, DCS and the like) are held too: those that ask the
// terminal something (a color, a setting, a capability) are taken in, since
// the screen's own answer would come back as typed keys.
#include "terminal/vt_core.h"

#include <algorithm>

namespace {

constexpr uint8_t kEsc = 27, kEnq = 5, kCan = 24, kSub = 26, kBel = 7, kDel = 127;
constexpr const char* kDeviceAttributes = "\x1b[?6c";  // a VT102
constexpr const char* kStatusOk = "\x1b[0n";
// Reports of the terminal parameters: no parity, 8 bits, 38400 bit/s both
// ways, clock multiplier 1, no flags.
constexpr const char* kParametersUnsolicited = "\x1b[2;1;1;128;128;1;0x";
constexpr const char* kParametersSolicited = "\x1b[3;1;1;128;128;1;0x";
constexpr size_t kMaxParams = 64;   // longer parameter strings are no sequence a VT takes
constexpr size_t kMaxHeld = 512;    // bytes of one sequence held back at most
constexpr int kTabWidth = 8;

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

std::string vt_cursor_report(CursorPos pos) {
  return "\x1b[" + std::to_string(pos.row) + ";" + std::to_string(pos.col) + "R";
}

VtCore::VtCore(int rows, int cols) : rows_(std::max(1, rows)), cols_(std::max(1, cols)) { reset(); }

void VtCore::reset() {
  row_ = col_ = 0;
  wrap_pending_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  origin_ = false;
  autowrap_ = true;
  cursor_keys_app_ = false;
  newline_mode_ = false;
  saved_ = Saved();
  tabs_.assign(static_cast<size_t>(cols_), false);
  for (int c = kTabWidth; c < cols_; c += kTabWidth) tabs_[static_cast<size_t>(c)] = true;
}

void VtCore::resize(int rows, int cols) {
  rows = std::max(1, rows);
  cols = std::max(1, cols);
  tabs_.resize(static_cast<size_t>(cols), false);
  for (int c = (cols_ / kTabWidth + 1) * kTabWidth; c < cols; c += kTabWidth)
    tabs_[static_cast<size_t>(c)] = true;
  rows_ = rows;
  cols_ = cols;
  top_ = 0;
  bottom_ = rows_ - 1;
  row_ = std::min(row_, rows_ - 1);
  col_ = std::min(col_, cols_ - 1);
  saved_.row = std::min(saved_.row, rows_ - 1);
  saved_.col = std::min(saved_.col, cols_ - 1);
  wrap_pending_ = false;
}

CursorPos VtCore::cursor() const { return CursorPos{row_ - region_top() + 1, col_ + 1}; }

std::string VtCore::cursor_report(const CursorPos* screen) {
  if (!screen) return vt_cursor_report(cursor());
  row_ = clamp(region_top() + screen->row - 1, region_top(), region_bottom());
  if (screen->col - 1 != col_) {
    col_ = clamp(screen->col - 1, 0, cols_ - 1);
    wrap_pending_ = false;
  }
  return vt_cursor_report(*screen);
}

void VtCore::feed(uint8_t b, VtOutput* out) {
  if (followed_open_) {
    // A sequence that began in text already shown (binary mode) goes on as
    // it began: shown as it comes, never answered.
    char c = static_cast<char>(b);
    follow(std::string(1, c));
    if (b != 0) out->show += c;
    return;
  }
  step(b, out);
}

void VtCore::follow(const std::string& shown) {
  VtOutput ignored;
  for (char c : shown) step(static_cast<uint8_t>(c), &ignored);
  followed_open_ = holding();
}

std::string VtCore::abandon() {
  std::string s;
  if (!followed_open_) s.swap(held_);
  held_.clear();
  controls_.clear();
  followed_open_ = false;
  state_ = State::kGround;
  return s;
}

void VtCore::end_sequence(bool taken, VtOutput* out) {
  out->show += taken ? controls_ : held_;
  held_.clear();
  controls_.clear();
  state_ = State::kGround;
}

// ----- The cursor -----------------------------------------------------------

void VtCore::restore(bool with_modes) {
  col_ = std::min(saved_.col, cols_ - 1);
  wrap_pending_ = with_modes && saved_.wrap_pending;
  if (with_modes) origin_ = saved_.origin;
  // In origin mode the cursor never leaves the region.
  row_ = clamp(saved_.row, region_top(), region_bottom());
}

void VtCore::index() {
  wrap_pending_ = false;
  if (row_ == bottom_) return;  // the region scrolls
  if (row_ < rows_ - 1) ++row_;
}

void VtCore::reverse_index() {
  wrap_pending_ = false;
  if (row_ == top_) return;
  if (row_ > 0) --row_;
}

void VtCore::move_to_row(int row) {
  row_ = clamp(region_top() + row, region_top(), region_bottom());
  wrap_pending_ = false;
}

void VtCore::set_col(int col) {
  col_ = clamp(col, 0, cols_ - 1);
  wrap_pending_ = false;
}

void VtCore::tab_forward(int n) {
  for (int i = 0; i < n && col_ < cols_ - 1; ++i) {
    int c = col_ + 1;
    while (c < cols_ - 1 && !tabs_[static_cast<size_t>(c)]) ++c;
    col_ = c;
  }
  wrap_pending_ = false;
}

void VtCore::tab_back(int n) {
  for (int i = 0; i < n && col_ > 0; ++i) {
    int c = col_ - 1;
    while (c > 0 && !tabs_[static_cast<size_t>(c)]) --c;
    col_ = c;
  }
  wrap_pending_ = false;
}

void VtCore::printable() {
  if (wrap_pending_ && autowrap_) {
    col_ = 0;
    index();
  }
  wrap_pending_ = false;
  if (col_ >= cols_ - 1) {
    col_ = cols_ - 1;
    wrap_pending_ = autowrap_;
  } else {
    ++col_;
  }
}

void VtCore::control(uint8_t b, VtOutput* out) {
  switch (b) {
    case kEnq: out->reply += answerback_; return;
    case '\b':
      if (col_ > 0) --col_;
      wrap_pending_ = false;
      return;
    case '\t': tab_forward(1); return;
    case '\n': case '\v': case '\f':
      index();
      if (newline_mode_) col_ = 0;
      return;
    case '\r':
      col_ = 0;
      wrap_pending_ = false;
      return;
    default: return;
  }
}

// ----- Sequences ------------------------------------------------------------

int VtCore::param(size_t i, int fallback) const {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  size_t end = params_.find(';', start);
  std::string p = params_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (p.empty() || p[0] < '0' || p[0] > '9') return fallback;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') break;
    v = std::min(v * 10 + (c - '0'), 99999L);
  }
  return static_cast<int>(v);
}

void VtCore::escape_final(uint8_t b, VtOutput* out) {
  bool taken = false;
  if (intermediates_.empty()) {
    switch (b) {
      case '7': saved_ = Saved{row_, col_, origin_, wrap_pending_}; break;
      case '8': restore(true); break;
      case 'D': index(); break;
      case 'E': index(); col_ = 0; break;
      case 'M': reverse_index(); break;
      case 'H': tabs_[static_cast<size_t>(col_)] = true; break;
      case 'c': reset(); break;
      case 'Z': out->reply += kDeviceAttributes; taken = true; break;
      default: break;
    }
  } else if (intermediates_ == "#" && b == '8') {
    // The alignment pattern: margins and origin mode reset, cursor home.
    top_ = 0;
    bottom_ = rows_ - 1;
    origin_ = false;
    row_ = col_ = 0;
    wrap_pending_ = false;
  }
  end_sequence(taken, out);
}

void VtCore::set_mode(bool private_mode, int mode, bool on) {
  if (!private_mode) {
    if (mode == 20) newline_mode_ = on;
    return;
  }
  switch (mode) {
    case 1: cursor_keys_app_ = on; break;
    case 3:  // column mode: the screen is cleared, the margins go, cursor home
      top_ = 0;
      bottom_ = rows_ - 1;
      row_ = col_ = 0;
      wrap_pending_ = false;
      break;
    case 6:
      origin_ = on;
      row_ = region_top();
      col_ = 0;
      wrap_pending_ = false;
      break;
    case 7:
      autowrap_ = on;
      if (!on) wrap_pending_ = false;
      break;
    case 1048: case 1049:  // the cursor saved with the other screen
      if (on) {
        saved_ = Saved{row_, col_, origin_, wrap_pending_};
      } else {
        restore(true);
      }
      break;
    default: break;
  }
}

// Queries: answered or taken in silently; true when `b` ended one.
bool VtCore::csi_query(uint8_t b, VtOutput* out) {
  if (!intermediates_.empty()) return intermediates_ == "$" && b == 'p';  // mode requests
  if (b != 'c' && b != 'n' && b != 'x') return false;
  if (private_ == 0) {
    int p = param(0, 0);
    if (b == 'c' && p == 0) out->reply += kDeviceAttributes;
    if (b == 'n' && p == 5) out->reply += kStatusOk;
    if (b == 'n' && p == 6) out->wants_cursor = true;
    if (b == 'x' && p == 0) out->reply += kParametersUnsolicited;
    if (b == 'x' && p == 1) out->reply += kParametersSolicited;
    return true;
  }
  return private_ == '?' || private_ == '>' || private_ == '=';
}

void VtCore::csi_final(uint8_t b, VtOutput* out) {
  if (csi_query(b, out)) {
    end_sequence(true, out);
    return;
  }
  if (!intermediates_.empty()) {
    if (intermediates_ == "!" && b == 'p') {  // soft reset
      top_ = 0;
      bottom_ = rows_ - 1;
      origin_ = false;
      autowrap_ = true;
      cursor_keys_app_ = false;
      saved_ = Saved();
    }
    end_sequence(false, out);
    return;
  }
  if (b == 'h' || b == 'l') {
    for (size_t i = 0; i == 0 || param(i, -1) >= 0; ++i) set_mode(private_ == '?', param(i, 0), b == 'h');
    end_sequence(false, out);
    return;
  }
  if (private_ != 0) {
    end_sequence(false, out);
    return;
  }
  int n = std::max(1, param(0, 1));
  switch (b) {
    case 'A': case 'F': {
      int limit = row_ >= top_ ? top_ : 0;
      row_ = std::max(row_ - n, limit);
      wrap_pending_ = false;
      if (b == 'F') col_ = 0;
      break;
    }
    case 'B': case 'E': case 'e': {
      int limit = row_ <= bottom_ ? bottom_ : rows_ - 1;
      row_ = std::min(row_ + n, limit);
      wrap_pending_ = false;
      if (b == 'E') col_ = 0;
      break;
    }
    case 'C': case 'a': set_col(col_ + n); break;
    case 'D': set_col(col_ - n); break;
    case 'G': case '`': set_col(n - 1); break;
    case 'H': case 'f':
      move_to_row(n - 1);
      set_col(std::max(1, param(1, 1)) - 1);
      break;
    case 'd': move_to_row(n - 1); break;
    case 'I': tab_forward(n); break;
    case 'Z': tab_back(n); break;
    case 'r': {
      int top = std::max(1, param(0, 1));
      int bottom = param(1, rows_);
      if (bottom == 0 || bottom > rows_) bottom = rows_;
      if (top < bottom) {
        top_ = top - 1;
        bottom_ = bottom - 1;
        row_ = region_top();
        col_ = 0;
        wrap_pending_ = false;
      }
      break;
    }
    case 's': saved_ = Saved{row_, col_, origin_, wrap_pending_}; break;
    case 'u': restore(false); break;
    case 'L': case 'M':  // lines inserted or deleted: the cursor goes to the left margin
      if (row_ >= top_ && row_ <= bottom_) set_col(0);
      break;
    case 'J': case 'K': wrap_pending_ = false; break;
    case 'g': {
      int p = param(0, 0);
      if (p == 0) tabs_[static_cast<size_t>(col_)] = false;
      if (p == 3) std::fill(tabs_.begin(), tabs_.end(), false);
      break;
    }
    default: break;
  }
  end_sequence(false, out);
}

void VtCore::step(uint8_t b, VtOutput* out) {
  if (b == 0) return;  // a VT ignores NUL wherever it comes
  char c = static_cast<char>(b);
  if (state_ == State::kString || state_ == State::kStringEscape || state_ == State::kStringPass) {
    string_byte(b, out);
    return;
  }
  if (holding()) {
    // Control bytes act in the middle of a sequence too.
    if (b == kEsc) {
      out->show += held_;  // the open sequence is cut off: shown as it came
      held_.clear();
      controls_.clear();
      held_ = c;
      state_ = State::kEscape;
      return;
    }
    if (b == kCan || b == kSub) {
      held_ += c;
      end_sequence(false, out);
      return;
    }
    if (b < 0x20) {
      control(b, out);
      if (b != kEnq) {
        held_ += c;
        controls_ += c;
      }
      return;
    }
    if (held_.size() >= kMaxHeld) {
      // No VT sequence is this long: what is held is shown, the rest ignored.
      out->show += held_;
      held_.clear();
      state_ = State::kCsiIgnore;
    }
  }
  switch (state_) {
    case State::kGround:
      if (b == kEsc) {
        held_ = c;
        controls_.clear();
        intermediates_.clear();
        state_ = State::kEscape;
        return;
      }
      if (b < 0x20) {
        control(b, out);
        if (b != kEnq) out->show += c;
        return;
      }
      if (b != kDel && (b < 0x80 || b >= 0xC0)) printable();  // not a UTF-8 continuation byte
      out->show += c;
      return;
    case State::kEscape:
      held_ += c;
      if (b == '[') {
        params_.clear();
        private_ = 0;
        intermediates_.clear();
        state_ = State::kCsi;
      } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        string_kind_ = c;
        state_ = State::kString;
      } else if (b >= 0x20 && b <= 0x2F) {
        intermediates_ = c;
        state_ = State::kEscapeIntermediate;
      } else if (b >= 0x30 && b <= 0x7E) {
        escape_final(b, out);
      } else {
        end_sequence(false, out);
      }
      return;
    case State::kEscapeIntermediate:
      held_ += c;
      if (b >= 0x20 && b <= 0x2F) {
        intermediates_ += c;
      } else if (b >= 0x30 && b <= 0x7E) {
        escape_final(b, out);
      } else {
        end_sequence(false, out);
      }
      return;
    case State::kCsi:
      held_ += c;
      if (b >= 0x30 && b <= 0x3F) {
        if (!intermediates_.empty()) {
          state_ = State::kCsiIgnore;
        } else if (params_.empty() && private_ == 0 && (b == '<' || b == '=' || b == '>' || b == '?')) {
          private_ = c;
        } else if (params_.size() < kMaxParams) {
          params_ += c;
        } else {
          state_ = State::kCsiIgnore;
        }
      } else if (b >= 0x20 && b <= 0x2F) {
        intermediates_ += c;
      } else if (b >= 0x40 && b <= 0x7E) {
        csi_final(b, out);
      }
      return;
    case State::kCsiIgnore:
      held_ += c;
      if (b >= 0x40 && b <= 0x7E) end_sequence(false, out);
      return;
    case State::kString:
    case State::kStringEscape:
    case State::kStringPass:
      return;  // string_byte's
  }
}

// ----- Control strings --------------------------------------------------------

// OSC Ps ; ? asks for a color or the clipboard; DCS $ q and DCS + q for a
// setting and a capability.
bool VtCore::string_query() const {
  std::string text = held_.substr(2);
  if (string_kind_ == ']') return text.find(";?") != std::string::npos;
  if (string_kind_ == 'P') return text.compare(0, 2, "$q") == 0 || text.compare(0, 2, "+q") == 0;
  return false;
}

void VtCore::string_byte(uint8_t b, VtOutput* out) {
  char c = static_cast<char>(b);
  if (state_ == State::kStringPass) {
    // Too long to be a query: shown as it comes, to its end.
    if (b == kEsc) {
      held_ = c;
      state_ = State::kStringEscape;
      string_kind_ = 0;
      return;
    }
    out->show += c;
    if (b == kBel || b == kCan || b == kSub) state_ = State::kGround;
    return;
  }
  if (state_ == State::kStringEscape) {
    if (b == '\\') {  // ESC \ ends the string
      held_ += c;
      bool query = string_kind_ != 0 && string_query();
      out->show += query ? std::string() : held_;
      held_.clear();
      state_ = State::kGround;
      return;
    }
    // ESC and anything else: the string is cut off and a sequence begins.
    held_.pop_back();
    out->show += held_;
    held_ = static_cast<char>(kEsc);
    controls_.clear();
    intermediates_.clear();
    state_ = State::kEscape;
    step(b, out);
    return;
  }
  if (b == kEsc) {
    held_ += c;
    state_ = State::kStringEscape;
    return;
  }
  held_ += c;
  if (b == kBel || b == kCan || b == kSub) {
    bool query = b == kBel && string_query();
    out->show += query ? std::string() : held_;
    held_.clear();
    state_ = State::kGround;
    return;
  }
  if (held_.size() >= kMaxHeld) {
    out->show += held_;
    held_.clear();
    state_ = State::kStringPass;
  }
}
