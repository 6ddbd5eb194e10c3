/*
 * Sorts a terminal's byte stream, one byte at a time, into plain text and escape sequences. All
 * progress is kept in the object, so a sequence may arrive split over any number of calls. Read
 * final() and params() right after feed reports a finished sequence, since later sequences
 * overwrite them.
 */
#include "platform/escape_scanner.h"

namespace plat {

namespace {

constexpr unsigned char kEsc = 27;
// Longer parameter strings than any terminal takes are cut, not kept.
constexpr size_t kMaxParams = 32;

}  // namespace

EscapeScanner::Step EscapeScanner::feed(unsigned char ch) {
  switch (state_) {
    case State::kText:
      if (ch != kEsc) return Step::kText;
      state_ = State::kEscape;
      return Step::kInside;
    case State::kEscape:
      state_ = State::kText;
      if (ch == '[') {
        params_.clear();
        state_ = State::kControl;
      } else if (ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_') {
        state_ = State::kString;
      } else if (ch >= 0x20 && ch <= 0x2F) {
        state_ = State::kIntermediate;
      } else {
        final_ = static_cast<char>(ch);
        return Step::kEscape;
      }
      return Step::kInside;
    case State::kIntermediate:
      // The closing byte is swallowed too: ESC ( B gives kInside three times, and text resumes
      // after it.
      if (ch < 0x20 || ch > 0x2F) state_ = State::kText;
      return Step::kInside;
    case State::kControl:
      if (ch >= 0x40 && ch <= 0x7E) {
        state_ = State::kText;
        final_ = static_cast<char>(ch);
        return Step::kControl;
      }
      if (ch >= 0x20 && ch <= 0x3F) {
        // Bytes past the limit are dropped but still consumed, so the sequence ends at its final
        // byte as usual.
        if (params_.size() < kMaxParams) params_ += static_cast<char>(ch);
      } else if (ch == kEsc) {
        state_ = State::kEscape;
      }
      return Step::kInside;
    case State::kString:
      if (ch == 7) state_ = State::kText;
      else if (ch == kEsc) state_ = State::kStringEscape;
      return Step::kInside;
    case State::kStringEscape:
      state_ = ch == '\\' ? State::kText : State::kString;
      return Step::kInside;
  }
  return Step::kText;
}

}  // namespace plat
