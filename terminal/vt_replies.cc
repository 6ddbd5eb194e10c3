/*
 * Matches received bytes against two requests: feed() keeps an open sequence in gathered_ between
 * calls until it completes a request, which yields a reply, or departs from both, which yields
 * text to show.
 */
#include "terminal/vt_replies.h"

namespace {

constexpr char kEsc = 27;
constexpr const char* kDeviceAttributes = "\x1b[?6c";  // a VT102

}  // namespace

std::string vt_cursor_report(CursorPos pos) {
  std::string col = pos.col == 1 ? "79" : std::to_string(pos.col);
  return std::string(1, kEsc) + "[" + std::to_string(pos.row) + ";" + col + "R";
}

bool VtReplies::feed(uint8_t b, bool escapes, CursorPos cursor, VtOutput* out) {
  out->reply.clear();
  out->show.clear();
  char c = static_cast<char>(b);
  if (gathered_.empty()) {
    if (b == 0) return true;
    if (c == kEsc && escapes) {
      gathered_ = c;
      return false;
    }
    out->show = c;
    return true;
  }
  gathered_ += c;
  // Past the ESC only these prefixes stay open: ESC [ 6 x is shown as four bytes.
  if (gathered_ == "\x1b[" || gathered_ == "\x1b[6") return false;
  if (gathered_ == "\x1b[c") {
    out->reply = kDeviceAttributes;
  } else if (gathered_ == "\x1b[6n") {
    out->reply = vt_cursor_report(cursor);
  } else {
    out->show = gathered_;
  }
  gathered_.clear();
  return true;
}

std::string VtReplies::abandon() {
  std::string s;
  // The swap also empties gathered_, which closes the sequence.
  s.swap(gathered_);
  return s;
}
