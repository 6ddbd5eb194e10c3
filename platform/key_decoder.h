// Turns the bytes a terminal (or a pipe) sends into PC key codes: a plain
// character 1 to 255, or 256 + scan code for an extended key (cursor keys,
// function keys, Alt plus a letter typed as ESC and the letter). No system
// calls: the caller feeds bytes and says when the wait for the rest of an
// escape sequence is over.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace plat {

constexpr int kKeyEsc = 27;
constexpr int kKeyCtrlC = 3;
constexpr int kKeyEnter = 13;
constexpr int kKeyExtended = 256;
constexpr int kKeyUp = 256 + 72;
constexpr int kKeyDown = 256 + 80;
constexpr int kKeyLeft = 256 + 75;
constexpr int kKeyRight = 256 + 77;
constexpr int kKeyHome = 256 + 71;
constexpr int kKeyEnd = 256 + 79;
constexpr int kKeyPgUp = 256 + 73;
constexpr int kKeyPgDn = 256 + 81;
constexpr int kKeyIns = 256 + 82;
constexpr int kKeyDel = 256 + 83;
constexpr int kKeyF1 = 256 + 59;
constexpr int kKeyAltX = 256 + 45;

class KeyDecoder {
 public:
  // Takes one byte from the input.
  void feed(uint8_t b);
  // The input has paused (or ended): an unfinished escape sequence is taken
  // as the keys it consists of (a lone ESC is the key ESC).
  void flush();
  // Whether an escape sequence is waiting for more bytes.
  bool incomplete() const { return !seq_.empty(); }
  bool has_key() const { return !keys_.empty(); }
  int peek() const { return keys_.empty() ? -1 : keys_.front(); }
  int take();

 private:
  void finish_csi();
  void push(int key) { keys_.push_back(key); }
  std::deque<int> keys_;
  std::string seq_;  // bytes of an unfinished escape sequence, ESC first
  bool last_cr_ = false;
};

// The PC scan code of a letter (a to z, either case), 0 for other bytes.
int alt_scan_code(uint8_t letter);

}  // namespace plat
