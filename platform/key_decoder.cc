#include "platform/key_decoder.h"
#include "platform/text.h"

#include <cctype>
#include <cstdlib>

namespace plat {

int alt_scan_code(uint8_t c) {
  static const uint8_t kScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  int l = std::tolower(c);
  if (l < 'a' || l > 'z') return 0;
  return kScan[l - 'a'];
}

int KeyDecoder::take() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::feed(uint8_t b) {
  if (seq_.empty()) {
    if (b == 27) {
      seq_.push_back(static_cast<char>(b));
      last_cr_ = false;
      return;
    }
    // Enter arrives as CR from a terminal and as LF from a pipe; CR LF is one Enter.
    if (b == '\n') {
      if (!last_cr_) push(kKeyEnter);
      last_cr_ = false;
      return;
    }
    last_cr_ = b == '\r';
    if (b == 127) {
      push(8);  // the terminal's backspace is the PC's
    } else if (b == 0) {
      push(kKeyExtended + 3);
    } else {
      push(b);
    }
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (seq_.size() == 2) {
    if (b == '[' || b == 'O') return;  // a sequence follows
    seq_.clear();
    if (int scan = alt_scan_code(b)) {
      push(kKeyExtended + scan);
    } else if (b >= '1' && b <= '9') {
      push(kKeyExtended + 120 + (b - '1'));
    } else if (b == '0') {
      push(kKeyExtended + 129);
    } else {
      push(kKeyEsc);
      feed(b);
    }
    return;
  }
  if (seq_[1] == 'O') {
    static const char kSs3[] = "ABCDHFPQRS";
    static const int kSs3Keys[] = {kKeyUp, kKeyDown, kKeyRight, kKeyLeft, kKeyHome, kKeyEnd,
                                   kKeyF1, kKeyF1 + 1, kKeyF1 + 2, kKeyF1 + 3};
    seq_.clear();
    for (int i = 0; kSs3[i]; ++i)
      if (kSs3[i] == b) {
        push(kSs3Keys[i]);
        return;
      }
    push(kKeyExtended + alt_scan_code('O'));
    feed(b);
    return;
  }
  // ESC [ ...: parameters, then a final byte from 0x40 to 0x7E. ESC [ [ A..E
  // are the Linux console's F1 to F5.
  if (seq_.size() == 3 && b == '[') return;
  if (seq_.size() == 4 && seq_[2] == '[') {
    if (b >= 'A' && b <= 'E') push(kKeyF1 + (b - 'A'));
    seq_.clear();
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    finish_csi();
    return;
  }
  if (seq_.size() > 16) seq_.clear();  // not a key: drop it
}

void KeyDecoder::finish_csi() {
  char final = seq_.back();
  std::string params = seq_.substr(2, seq_.size() - 3);
  seq_.clear();
  int n = static_cast<int>(leading_number(params, 99999));
  // ESC [ row ; col R is the terminal's cursor position report, an answer
  // that may come late: never a key.
  if (final == 'R' && params.find(';') != std::string::npos) return;
  switch (final) {
    case 'A': push(kKeyUp); return;
    case 'B': push(kKeyDown); return;
    case 'C': push(kKeyRight); return;
    case 'D': push(kKeyLeft); return;
    case 'H': push(kKeyHome); return;
    case 'F': push(kKeyEnd); return;
    case 'P': push(kKeyF1); return;
    case 'Q': push(kKeyF1 + 1); return;
    case 'R': push(kKeyF1 + 2); return;
    case 'S': push(kKeyF1 + 3); return;
    case '~': break;
    default: return;  // a sequence that is no key
  }
  switch (n) {
    case 1: case 7: push(kKeyHome); return;
    case 2: push(kKeyIns); return;
    case 3: push(kKeyDel); return;
    case 4: case 8: push(kKeyEnd); return;
    case 5: push(kKeyPgUp); return;
    case 6: push(kKeyPgDn); return;
    case 11: case 12: case 13: case 14: case 15: push(kKeyF1 + (n - 11)); return;
    case 17: case 18: case 19: case 20: case 21: push(kKeyF1 + 5 + (n - 17)); return;
    case 23: push(kKeyExtended + 133); return;
    case 24: push(kKeyExtended + 134); return;
    default: return;
  }
}

void KeyDecoder::flush() {
  if (seq_.empty()) return;
  std::string rest = seq_.substr(1);
  seq_.clear();
  if (rest.empty()) {
    push(kKeyEsc);
  } else if (rest == "O") {
    push(kKeyExtended + alt_scan_code('O'));
  } else {
    push(kKeyEsc);
    for (char c : rest) feed(static_cast<uint8_t>(c));
    flush();
  }
}

}  // namespace plat
